#pragma once

#include <QIcon>
#include <QString>

// The window's icon from the PNG file at path; a null icon when the file is
// missing or unreadable. Decoded with libpng directly where the build has it:
// Qt's image reader first asks every image format plugin installed whether it
// reads PNG, which costs more at start-up than decoding the icon itself.
QIcon read_window_icon(const QString &path);
