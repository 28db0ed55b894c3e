#include "ui/window_icon.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QSysInfo>

#ifdef TOLVIK_HAVE_LIBPNG
#include <png.h>
#endif

#include <cstring>

namespace {

#ifdef TOLVIK_HAVE_LIBPNG
// No window icon is larger: a file that claims more is refused before any
// memory is taken for its pixels.
constexpr unsigned MAX_ICON_SIDE = 1024;

bool is_png(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8));
}

// Straight into the layout a pixmap keeps (premultiplied 32-bit ARGB in
// native byte order), so that making the pixmap copies nothing.
QImage decode_png(const QByteArray &bytes)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.constData(),
                                          static_cast<size_t>(bytes.size())))
        return QImage();
    if (image.width > MAX_ICON_SIDE || image.height > MAX_ICON_SIDE) {
        png_image_free(&image);
        return QImage();
    }
    image.format =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    QImage decoded(static_cast<int>(image.width), static_cast<int>(image.height),
                   QImage::Format_ARGB32);
    if (decoded.isNull()
        || !png_image_finish_read(&image, nullptr, decoded.bits(), decoded.bytesPerLine(),
                                  nullptr)) {
        png_image_free(&image);
        return QImage();
    }
    for (int y = 0; y < decoded.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(decoded.scanLine(y));
        for (int x = 0; x < decoded.width(); ++x)
            row[x] = qPremultiply(row[x]);
    }
    decoded.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return decoded;
}
#else
QImage decode_png(const QByteArray &)
{
    return QImage();
}
#endif

} // namespace

QImage read_icon_image(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return decode_png(file.readAll());
}

QIcon make_window_icon(const QImage &image, const QString &path)
{
    if (!image.isNull())
        return QIcon(QPixmap::fromImage(image));
        // Not a PNG after all: whatever Qt can make of it, as before. A PNG that
        // libpng refused (broken, or too large for an icon) stays refused.
#ifdef TOLVIK_HAVE_LIBPNG
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || is_png(file.read(8)))
        return QIcon();
#endif
    const QPixmap other(path);
    return other.isNull() ? QIcon() : QIcon(other);
}

QIcon read_window_icon(const QString &path)
{
    return make_window_icon(read_icon_image(path), path);
}
