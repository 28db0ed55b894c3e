#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// Lines of fields as aligned columns, the header first, for tolvik-cli's
// printed tables: each column as wide as its widest field, two blanks between
// columns, no blanks after a line's last field, each line ended by a line
// feed; UTF-8. Control characters in a field are written as escapes, as in
// the log (logs/log_text.h), so that no field drives the terminal or breaks
// its line.
QByteArray format_table(const QList<QStringList> &lines);
