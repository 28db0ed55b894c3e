#pragma once

#include <QString>

// Reading the key from a text file picked in the key dialog.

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
// "Key file is not valid UTF-8"; the key is then empty. Any thread.
KeyFileText read_key_file(const QString &path);
