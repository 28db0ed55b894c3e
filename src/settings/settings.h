#pragma once

#include <QPair>
#include <QString>
#include <QVector>

// The settings file "config.ini" in the program directory. It keeps one value
// between runs: "dirname", the directory in which the file dialogs open.
// Interface thread only; nothing locks the file.

constexpr char CONFIG_NAME[] = "config.ini";

// Named text values in a fixed order.
using Params = QVector<QPair<QString, QString>>;

// The directory that holds the running executable: absolute, normalised, with
// native separators. Read from the executable's own path, so it is known even
// before the application object exists.
QString get_dir_name();

// Always exactly one entry, "dirname": the stored value when the file holds one
// that names an existing entry, else the program directory. Never fails.
Params get_params(const QString &program_dir = get_dir_name());

// Replaces the settings file by a fresh one holding params. Returns false, and
// leaves the old file as it was, when the text cannot be encoded or written.
bool save_params(const Params &params, const QString &program_dir = get_dir_name());
