#pragma once

#include <QByteArray>
#include <QString>

#include <QtGlobal>

// Reading the key from a text file picked in the key dialog.

// Far beyond any key; a larger file is no key file.
constexpr qint64 MAX_KEY_FILE_SIZE = 1024 * 1024;

// Either the key or why there is none.
struct KeyFileText
{
    QString key;
    // Empty when key holds the file's text; otherwise the message for the log.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// The whole file as strict UTF-8, with CR LF and a lone CR turned into LF and
// nothing else changed: no trimming, a final line break kept, a leading
// byte-order mark kept as U+FEFF. A file that cannot be read gives
// "Cannot read key file: <reason>", one that is not valid UTF-8 gives
// "Key file is not valid UTF-8", one holding a NUL "Key file contains a NUL
// character"; the key is then empty. Pipes, devices and files larger than
// MAX_KEY_FILE_SIZE cannot be read. Any thread.
KeyFileText read_key_file(const QString &path);

// The same rules for bytes read elsewhere (standard input): strict UTF-8, no
// NUL, line ends made LF. Wipes bytes before returning. Any thread.
KeyFileText decode_key_text(QByteArray &bytes);
