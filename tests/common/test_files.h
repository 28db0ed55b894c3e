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

// The system's words for a file that is not there, as QFile gives them: on
// Windows the text of ERROR_FILE_NOT_FOUND in the system's language (Wine
// words it its own way).
inline QString missing_file_reason()
{
#ifdef Q_OS_WIN
    return qt_error_string(2); // ERROR_FILE_NOT_FOUND
#else
    return QStringLiteral("No such file or directory");
#endif
}

// The whole of the file at path; empty when it cannot be read, which is
// also told as a warning, so that a failed comparison with what the file
// should hold says why.
inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot read %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return QByteArray();
    }
    return file.readAll();
}

// write_file for a key file, which tolvik-cli reads only while no one but its
// owner may read or write it.
inline bool write_key_file(const QString &path, const QByteArray &bytes)
{
    return write_file(path, bytes)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace test_files
