#include "record/record_format.h"

#include "record/record_columns.h"
#include "text/text_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

QStringList fields_of(const RecordRow &row)
{
    QStringList fields;
    for (const RecordColumn &column : record_column_list())
        fields << field_text(row, column);
    return fields;
}

// The fields of row for a spreadsheet: text made inert, numbers as they are.
QStringList csv_fields_of(const RecordRow &row)
{
    QStringList fields;
    for (const RecordColumn &column : record_column_list()) {
        const QString text = field_text(row, column);
        fields << (column.kind == RecordColumn::Kind::Number ? text : inert_csv_text(text));
    }
    return fields;
}

} // namespace

QString inert_csv_text(const QString &text)
{
    // What a spreadsheet reads as the start of a formula (OWASP's list for
    // CSV injection): a bench name or a port of "=HYPERLINK(...)" would run.
    static const QString FORMULA_STARTS = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && FORMULA_STARTS.contains(text.at(0)))
        return QLatin1Char('\'') + text;
    return text;
}

QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray format_rows_as_table(const QVector<RecordRow> &rows)
{
    QList<QStringList> lines {QStringList(record_columns().toList())};
    for (const RecordRow &row : rows)
        lines.append(fields_of(row));
    return format_table(lines);
}

QByteArray format_rows_as_csv(const QVector<RecordRow> &rows)
{
    QString text;
    const auto add_line = [&text](const QStringList &fields) {
        QStringList quoted;
        for (const QString &field : fields)
            quoted << csv_field(field);
        text += quoted.join(QLatin1Char(',')) + QLatin1String("\r\n");
    };
    add_line(QStringList(record_columns().toList()));
    for (const RecordRow &row : rows)
        add_line(csv_fields_of(row));
    return text.toUtf8();
}

QByteArray format_rows_as_json(const QVector<RecordRow> &rows)
{
    QJsonArray array;
    for (const RecordRow &row : rows) {
        QJsonObject object;
        for (const RecordColumn &column : record_column_list())
            object.insert(QLatin1String(column.name), field_json(row, column));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
