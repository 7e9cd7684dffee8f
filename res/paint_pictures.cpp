// Paints the program's pictures: the emblem (a letter in flight on a yellow ground whose
// yellow is the transparent colour), the strip along the main window's left edge and the
// program icon in the sizes of the desktop's icon theme. The emblem, the about box's
// picture and the strip come twice: as laid out, and drawn for screens of twice the
// density ("@2x"), where Qt would otherwise scale the small bitmaps up. Run by hand after
// a change: paint_pictures <folder> (the res/ folder).
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kGround(255, 255, 0);  // transparent in the emblem

void paintLetter(QPainter& p, const QRectF& box)
{
    // Speed lines behind the letter.
    p.setPen(QPen(QColor(70, 110, 190), box.height() * 0.06, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const double y = box.top() + box.height() * (0.35 + 0.15 * i);
        p.drawLine(QPointF(box.left(), y), QPointF(box.left() + box.width() * (0.22 - 0.05 * i), y));
    }
    // The envelope, tilted as if it flies up and to the right.
    p.save();
    p.translate(box.center() + QPointF(box.width() * 0.1, 0));
    p.rotate(-15);
    const QRectF env(-box.width() * 0.33, -box.height() * 0.22, box.width() * 0.66, box.height() * 0.44);
    p.setPen(QPen(QColor(40, 40, 60), box.width() / 32.0));
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(env);
    QPainterPath flap;
    flap.moveTo(env.topLeft());
    flap.lineTo(env.center().x(), env.center().y() + env.height() * 0.1);
    flap.lineTo(env.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
    p.restore();
}

// The emblem, `shown` pixels wide on screen, drawn with `scale` pixels to each of them.
// Without smoothing, so that no pixel blends with the transparent yellow.
QImage emblem(double shown, int scale)
{
    const int size = qRound(shown * scale);
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(kGround);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The design is the 32-pixel one; larger pictures are that design drawn larger.
    p.scale(size / 32.0, size / 32.0);
    paintLetter(p, QRectF(1, 1, 30, 30));
    return image;
}

QImage strip(int scale)
{
    QImage image(37 * scale, 225 * scale, QImage::Format_RGB32);
    QPainter p(&image);
    p.scale(scale, scale);
    QLinearGradient fade(0, 0, 0, 225);
    fade.setColorAt(0, QColor(60, 90, 170));
    fade.setColorAt(1, QColor(200, 215, 240));
    p.fillRect(QRect(0, 0, 37, 225), fade);
    // A hairline at 1x; as thick again where the pixels are half the size.
    p.setPen(QPen(QColor(255, 255, 255, 90), scale == 1 ? 0 : 1));
    for (int y = 12; y < 225; y += 24)
        p.drawLine(6, y, 30, y - 6);
    return image;
}

QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setBrush(kGround);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    paintLetter(p, QRectF(4, 4, 56, 56));
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = emblem(32, 1).save(folder + "/emblem.png")
        && emblem(32, 2).save(folder + "/emblem@2x.png")
        && emblem(133, 2).save(folder + "/about@2x.png")
        && strip(1).save(folder + "/strip.png")
        && strip(2).save(folder + "/strip@2x.png");
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok = ok && icon(size).save(QString("%1/icons/penwick-%2.png").arg(folder).arg(size));
    return ok ? 0 : 1;
}
