#pragma once

#include "record/production_record.h"

#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>
#include <variant>

// The row's columns, written out once: reading a row from either back end,
// every printed form and both back ends' SELECTs take their columns, and the
// order of them, from record_column_list(). RecordRow stays a plain struct;
// each column names the member it fills.
struct RecordColumn
{
    // Number for the members that are numbers, which print and go into JSON
    // as numbers. A time is text in a SQLite record and a timestamp on a
    // server; either reads back as record_time_now() writes it.
    enum class Kind { Number, Text, Time };
    using Field = std::variant<qint64 RecordRow::*, std::optional<quint64> RecordRow::*,
                               std::optional<qint64> RecordRow::*, QString RecordRow::*>;

    const char *name = nullptr;
    Kind kind = Kind::Text;
    Field field;
};

// In the order of RecordRow's members; record_columns() holds their names.
const QVector<RecordColumn> &record_column_list();

// The column's value in row as printed: a number in decimal, an absent value
// empty.
QString field_text(const RecordRow &row, const RecordColumn &column);

// The column's value in row as JSON: a number as a number, an absent value or
// empty text null.
QJsonValue field_json(const RecordRow &row, const RecordColumn &column);

// Sets the column's member of *row from a value read from either back end; a
// null value leaves an optional member empty.
void set_field(RecordRow *row, const RecordColumn &column, const QVariant &value);
