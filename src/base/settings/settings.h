#pragma once

#include <QPair>
#include <QString>
#include <QVector>
#include <QtGlobal>

// The settings file "config.ini" in the program directory. It keeps one value
// between runs: "dirname", the directory in which the file dialogs open.
// Interface thread only; nothing locks the file, and the last instance of the
// program to save wins.

constexpr char CONFIG_NAME[] = "config.ini";
constexpr char MAIN_SECTION[] = "MAIN";
constexpr char DIRNAME_KEY[] = "dirname";

// Far beyond any settings file this program or a person writes; a larger file
// is no settings file.
constexpr qint64 MAX_CONFIG_FILE_SIZE = 1024 * 1024;

// Named text values in a fixed order.
using Params = QVector<QPair<QString, QString>>;

// The directory that holds the running executable: absolute, normalised, with
// native separators. Read from the executable's own path, so it is known even
// before the application object exists.
QString get_dir_name();

// Always exactly one entry, "dirname": the stored value when the file holds one
// that names an existing entry (a plain file too; a relative value is tested
// against the working directory and returned as written), else program_dir.
// A missing, undecodable or malformed file counts as holding nothing, and so
// does anything but a regular file of at most MAX_CONFIG_FILE_SIZE bytes (a
// FIFO or a link to a device is refused without waiting on it).
// Never fails, never blocks and reports nothing.
Params get_params(const QString &program_dir = get_dir_name());

// Replaces the settings file whole by a fresh one holding params, in the
// platform's encoding (settings_encoding.h). Returns false, and leaves the old
// file exactly as it was, when a value cannot be represented in that encoding,
// when "config.ini" (or what it links to) exists but is no regular file, or
// when the new file cannot be written; the file is swapped in only once it is
// complete. On POSIX systems the new file keeps the owner (where the system
// permits), the group and the permission bits of the file it replaces.
bool save_params(const Params &params, const QString &program_dir = get_dir_name());

// The text save_params writes: the "[MAIN]" header, "key = value" for each
// entry, an empty line; every line ended by line_end. A line break inside a
// value becomes line_end plus one tab, so it reads back as a continuation.
// Nothing is escaped.
QString settings_text(const Params &params, const QString &line_end);

// "\r\n" on Windows, "\n" elsewhere.
QString native_line_end();
