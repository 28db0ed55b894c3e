#pragma once

#include "problem.h"
#include "secrets/secret_memory.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <QtGlobal>

#include <optional>

// The key: read from a text file (picked in the key dialog, or named to
// tolvik-cli), or typed, and the checks it passes before it is sent. Every
// problem with it is a warning. No message ever holds the key. Any thread.

// Far beyond any key; a larger file is no key file.
constexpr qint64 MAX_KEY_FILE_SIZE = 1024 * 1024;
// The largest key the window's key field holds, in UTF-16 code units.
constexpr int MAX_KEY_LENGTH = 32767;

// The whole file as strict UTF-8, with CR LF and a lone CR turned into LF and
// nothing else changed: no trimming, a final line break kept, a leading
// byte-order mark kept as U+FEFF. A file that cannot be read gives
// "Cannot read key file: <reason>", one that is not valid UTF-8 gives
// "Key file is not valid UTF-8", one holding a NUL "Key file contains a NUL
// character". The file is opened without waiting on it: pipes, devices and
// files larger than MAX_KEY_FILE_SIZE cannot be read.
std::optional<QString> read_key_file(const QString &path, Problem *problem);

// Opens the key file at path for reading without waiting on it
// (files/regular_file.h). False, with "Cannot read key file: <reason>" of the
// kind that the opener found (NotFound, Folder, NotRegular, FileError), when
// it is no regular file that can be read.
bool open_key_file(QFile &file, const QString &path, Problem *problem);

// The same rules for bytes read elsewhere (standard input): strict UTF-8, no
// NUL, line ends made LF. Wipes bytes before returning.
std::optional<QString> decode_key_text(QByteArray &bytes, Problem *problem);

// The same for size bytes at bytes, which stay the caller's to wipe (a locked
// buffer, secrets/secret_memory.h); no copy of them is made.
std::optional<QString> decode_key_bytes(const char *bytes, int size, Problem *problem);

// False, with "Key file is too long: the key may have at most <max_length>
// characters", for a key that a field of max_length characters would cut short.
bool check_key_fits(const QString &key, int max_length, Problem *problem);

// Before a key write or an identity write: false, with "You must specify key"
// for an empty key (a key of blanks passes), or "Key must not exceed 4000
// bytes in UTF-8" for one longer than the device library takes.
bool check_key(const QString &key, Problem *problem);

// The same rules, all at once, for a key read as bytes into locked memory
// (tolvik-cli): strict UTF-8, no NUL, line ends made LF in place, then
// check_key's, with the same messages. The key never leaves key's memory: no
// QString or other copy of it is made. False, with *problem set, when refused.
bool check_key_text(LockedText &key, Problem *problem);
