#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace test_files {

// Writes bytes to path, replacing whatever was there; false when any byte
// did not reach the file.
inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace test_files
