#pragma once

#include "problem.h"

#include <QByteArray>
#include <QString>

class QTextDocument;
class QWidget;

// The line break of a text file on system (lower-case system name):
// CR LF on Windows, LF elsewhere.
QString text_line_break(const QString &system);

// The log view's lines as a plain UTF-8 text file: every paragraph as it shows,
// each followed by line_break. Nothing at all for an empty view.
QByteArray log_file_bytes(const QTextDocument *log, const QString &line_break);

// Writes bytes to path through a temporary file that replaces path only once
// every byte is on disk, so a failure leaves whatever was there before, and
// never a part of the new file. False, with *problem (FileError, the
// system's words alone), when that failed.
bool write_file_atomically(const QString &path, const QByteArray &bytes, Problem *problem);

// Where "Save log..." first offers to save: the user's documents folder
// where there is one, else the home folder. Never the program's folder,
// which may be gone when the program ends (the demo's is).
QString default_log_directory();

// "Save log...": asks for a file in a dialog that opens in directory, writes
// the log there and tells the user in a message box when that failed.
// Returns the path written, or an empty text.
QString save_log_with_dialog(QWidget *parent, const QTextDocument *log, const QString &directory,
                             const QString &system);
