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
    // Not a PNG after all: whatever Qt can make of it, as before.
    const QPixmap other(path);
    return other.isNull() ? QIcon() : QIcon(other);
}

QIcon read_window_icon(const QString &path)
{
    return make_window_icon(read_icon_image(path), path);
}
