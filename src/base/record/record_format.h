#pragma once

#include "record/production_record.h"

#include <QByteArray>
#include <QVector>

// The record's rows as text for a person or a spreadsheet, columns in the
// order of record_columns(); an absent value is empty (null in JSON).

// Aligned columns under a header line, each line ended by a line feed.
QByteArray format_rows_as_table(const QVector<RecordRow> &rows);

// RFC 4180: a header line, CR LF after every line, a field quoted when it
// holds a comma, a double quote, CR or LF, with its quotes doubled. A text
// field that a spreadsheet would run as a formula is made inert
// (inert_csv_text); numbers, a negative result code too, stay numbers.
QByteArray format_rows_as_csv(const QVector<RecordRow> &rows);

// A JSON array of objects keyed by column name; numbers as numbers.
QByteArray format_rows_as_json(const QVector<RecordRow> &rows);

// One field as RFC 4180 wants it.
QString csv_field(const QString &text);

// A text field as spreadsheets expect it to be made inert: one that begins
// with =, +, -, @, a tab or a CR gets a single quote before it, which the
// spreadsheet shows as text and does not run. Other text is kept.
QString inert_csv_text(const QString &text);
