#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The window's icon from the PNG file at path; a null icon when the file is
// missing or unreadable. Decoded with libpng directly where the build has it:
// Qt's image reader first asks every image format plugin installed whether it
// reads PNG, which costs more at start-up than decoding the icon itself.
QIcon read_window_icon(const QString &path);

// The two halves of read_window_icon, so that the decoding can run beside
// other start-up work. read_icon_image may run on any thread; it gives a null
// image when the file is missing or is no PNG. make_window_icon runs on the
// interface thread; for a null image it tries whatever else Qt can make of
// the file at path.
QImage read_icon_image(const QString &path);
QIcon make_window_icon(const QImage &image, const QString &path);
