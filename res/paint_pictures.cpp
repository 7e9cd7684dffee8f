// Paints the program's pictures: the emblem (a letter in flight on a yellow ground whose
// yellow is the transparent colour), the strip along the main window's left edge and the
// program icon. Run by hand after a change: paint_pictures <folder>.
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

QImage emblem(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(kGround);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    paintLetter(p, QRectF(1, 1, size - 2, size - 2));
    return image;
}

QImage strip()
{
    QImage image(37, 225, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient fade(0, 0, 0, 225);
    fade.setColorAt(0, QColor(60, 90, 170));
    fade.setColorAt(1, QColor(200, 215, 240));
    p.fillRect(image.rect(), fade);
    p.setPen(QColor(255, 255, 255, 90));
    for (int y = 12; y < 225; y += 24)
        p.drawLine(6, y, 30, y - 6);
    return image;
}

QImage icon()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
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
    const bool ok = emblem(32).save(folder + "/emblem.png")
        && strip().save(folder + "/strip.png")
        && icon().save(folder + "/icon.png");
    return ok ? 0 : 1;
}
