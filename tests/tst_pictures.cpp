// The pictures as the windows show them, at the density of the screen: run once as laid
// out, and once with every window at twice the density (QT_SCALE_FACTOR=2), where each
// picture must be the one drawn for it, not the small bitmap scaled up.
#include "penwick_fixture.h"

#include <QImage>
#include <QPixmap>

namespace {

qreal density()
{
    return qGuiApp->devicePixelRatio();
}

// The picture file in res/ that the screen's density calls for.
QImage pictureFile(const QString& name1x, const QString& name2x)
{
    return QImage(QStringLiteral(RES_DIR "/") + (qRound(density()) >= 2 ? name2x : name1x))
        .convertToFormat(QImage::Format_RGB32);
}

// Compares a picture as loaded (transparent where the file has its ground colour, when
// `transparent`) with the file's pixels.
bool samePixels(const QImage& shown, const QImage& file, bool transparent)
{
    if (shown.size() != file.size())
        return false;
    const QRgb ground = file.pixel(0, file.height() - 1);
    for (int y = 0; y < file.height(); ++y)
        for (int x = 0; x < file.width(); ++x) {
            const QRgb want = file.pixel(x, y);
            const QRgb got = shown.pixel(x, y);
            if (transparent && want == ground ? qAlpha(got) != 0 : (got | 0xff000000) != want)
                return false;
        }
    return true;
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT

    std::unique_ptr<PenwickFixture> f;

private slots:
    void init() { f = std::make_unique<PenwickFixture>(); }
    void cleanup() { f.reset(); }

    void picturesAreDrawnForTheScreen_data()
    {
        QTest::addColumn<int>("window");  // 1 to 4, as the forms are numbered
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("file1x");
        QTest::addColumn<QString>("file2x");
        QTest::addColumn<bool>("transparent");
        QTest::newRow("main window's emblem") << 1 << "Image1" << "emblem.png" << "emblem@2x.png" << true;
        QTest::newRow("main window's strip") << 1 << "Image2" << "strip.png" << "strip@2x.png" << false;
        QTest::newRow("Add Entry's emblem") << 2 << "Image1" << "emblem.png" << "emblem@2x.png" << true;
        QTest::newRow("Find Person's emblem") << 3 << "Image1" << "emblem.png" << "emblem@2x.png" << true;
        QTest::newRow("about box's picture") << 4 << "Image1" << "emblem.png" << "about@2x.png" << true;
    }
    void picturesAreDrawnForTheScreen()
    {
        QFETCH(int, window);
        QFETCH(QString, control);
        QFETCH(QString, file1x);
        QFETCH(QString, file2x);
        QFETCH(bool, transparent);
        const QList<TForm*> forms{the_form, addentry, findentry, about_book};
        const auto* image = forms[window - 1]->findChild<TImage*>(control);
        QVERIFY(image);
        const QPixmap picture = image->pixmap();
        QCOMPARE(picture.devicePixelRatio(), qreal(qRound(density())));
        const QImage file = pictureFile(file1x, file2x);
        QVERIFY(!file.isNull());
        QVERIFY(samePixels(picture.toImage(), file, transparent));
    }

    // The window's icon, as start-up loads it.
    void programIconIsDrawnForTheScreen()
    {
        const QImage icon = LoadPicture(QStringLiteral(":/res/icon.png"));
        QCOMPARE(icon.devicePixelRatio(), qreal(qRound(density())));
        const QImage file(QStringLiteral(RES_DIR "/icons/penwick-") + (qRound(density()) >= 2 ? "128" : "64") + ".png");
        QVERIFY(!file.isNull());
        QImage pixels = icon.convertToFormat(QImage::Format_ARGB32);
        pixels.setDevicePixelRatio(1);
        QCOMPARE(pixels, file.convertToFormat(QImage::Format_ARGB32));
    }

    // At twice the density the about box's picture fills its place pixel for pixel.
    void aboutPictureIsShownAsDrawn()
    {
        if (qRound(density()) < 2)
            QSKIP("as laid out, the about box shows the emblem scaled up");
        about_book->show();
        const QImage shown = about_book->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = pictureFile("", "about@2x.png");
        QCOMPARE(shown.size(), drawn.size());
        const QRgb ground = drawn.pixel(0, drawn.height() - 1);
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                differing += drawn.pixel(x, y) != ground && shown.pixel(x, y) != drawn.pixel(x, y);
        QCOMPARE(differing, 0);
        about_book->hide();
    }
};

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
