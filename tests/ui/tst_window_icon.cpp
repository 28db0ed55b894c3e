// The window icon, decoded without Qt's image reader: the same pixels as Qt
// decodes, and the same outcome for a missing or unreadable file.

#include "ui/window_icon.h"

#include "test_files.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An image with every kind of pixel the decoder must get right: opaque,
// transparent and half transparent, in each colour channel.
QImage sample_image()
{
    QImage image(37, 21, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 12, (x * y) % 256, (x * 29 + y * 3) % 256));
    }
    return image;
}

// A PNG whose header claims width by height pixels, with one byte of image
// data: what a file made to exhaust memory looks like.
QByteArray png_claiming(quint32 width, quint32 height)
{
    const auto crc = [](const QByteArray &bytes) {
        quint32 c = 0xFFFFFFFFu;
        for (const char byte : bytes) {
            c ^= static_cast<quint8>(byte);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    const auto be32 = [](quint32 v) {
        QByteArray out(4, Qt::Uninitialized);
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<char>(v >> (24 - 8 * i));
        return out;
    };
    const auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        return be32(static_cast<quint32>(data.size())) + type + data + be32(crc(type + data));
    };
    const QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header)
        + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))
        + chunk("IEND", QByteArray());
}

} // namespace

class TestWindowIcon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void a_png_gives_the_pixels_that_qt_decodes();
    void the_installed_icon_is_read();
    void a_file_of_another_format_is_still_read_as_qt_reads_it();
    void a_missing_or_unreadable_file_gives_no_icon_data();
    void a_missing_or_unreadable_file_gives_no_icon();
};

void TestWindowIcon::a_png_gives_the_pixels_that_qt_decodes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("icon.png");
    QVERIFY(sample_image().save(path, "PNG"));

    const QIcon icon = read_window_icon(path);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize> {QSize(37, 21)});
    const QImage ours = icon.pixmap(QSize(37, 21)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage qts = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(ours.size(), qts.size());
    for (int y = 0; y < qts.height(); ++y) {
        for (int x = 0; x < qts.width(); ++x)
            QCOMPARE(qUnpremultiply(qPremultiply(ours.pixel(x, y))),
                     qUnpremultiply(qPremultiply(qts.pixel(x, y))));
    }
}

void TestWindowIcon::the_installed_icon_is_read()
{
    const QIcon icon = read_window_icon(QStringLiteral(TOLVIK_SOURCE_DIR "/gui/icon.png"));
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(),
             QList<QSize> {QImage(TOLVIK_SOURCE_DIR "/gui/icon.png").size()});
}

void TestWindowIcon::a_file_of_another_format_is_still_read_as_qt_reads_it()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("icon.png");
    QVERIFY(sample_image().save(path, "BMP"));
    const QIcon icon = read_window_icon(path);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize> {QSize(37, 21)});
}

void TestWindowIcon::a_missing_or_unreadable_file_gives_no_icon_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::newRow("no file at all") << QByteArray() << false;
    QTest::newRow("an empty file") << QByteArray() << true;
    QTest::newRow("text that is no image") << QByteArray("not an icon\n") << true;
    QTest::newRow("a PNG signature with nothing behind it")
        << QByteArray("\x89PNG\r\n\x1a\n", 8) << true;
    QTest::newRow("a PNG that claims 20000 by 20000 pixels") << png_claiming(20000, 20000) << true;
}

void TestWindowIcon::a_missing_or_unreadable_file_gives_no_icon()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString path = dir.filePath("icon.png");
    if (exists)
        QVERIFY(test_files::write_file(path, content));
    QVERIFY(read_window_icon(path).isNull());
}

QTEST_MAIN(TestWindowIcon)
#include "tst_window_icon.moc"
