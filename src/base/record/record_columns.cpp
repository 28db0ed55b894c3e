/*
 * Ties each column's name and kind to a pointer to the RecordRow member behind it, in one table.
 * The text, JSON and setting functions go through that pointer with std::visit, so none of them
 * names a member itself. The list of names is derived from the same table and so keeps its order.
 */
#include "record/record_columns.h"

#include <type_traits>

namespace {

template<typename Member, typename Value> constexpr bool is = std::is_same_v<Member, Value>;

// The column's member of row; a null QVariant for an absent number.
QVariant value_of(const RecordRow &row, const RecordColumn &column)
{
    // The lambda is compiled once for each member type the variant can hold. The if constexpr
    // chain drops the branches that would not compile for that type, such as *value on a QString.
    return std::visit(
        [&row](auto member) -> QVariant {
            // A reference, so its type must be decayed before the comparisons; otherwise a QString
            // would match no branch and be treated as an optional.
            const auto &value = row.*member;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (is<Value, QString>)
                return value;
            else if constexpr (is<Value, qint64>)
                return qlonglong(value);
            else if (!value)
                return QVariant();
            else
                return QVariant::fromValue(*value);
        },
        column.field);
}

} // namespace

const QVector<RecordColumn> &record_column_list()
{
    using Kind = RecordColumn::Kind;
    // Built on the first call and shared afterwards. A member added to RecordRow is neither
    // printed nor put into JSON until it has an entry here.
    static const QVector<RecordColumn> columns {
        {"id", Kind::Number, &RecordRow::id},
        {"started_utc", Kind::Time, &RecordRow::started_utc},
        {"finished_utc", Kind::Time, &RecordRow::finished_utc},
        {"bench", Kind::Text, &RecordRow::bench},
        {"port", Kind::Text, &RecordRow::port},
        {"operation", Kind::Text, &RecordRow::operation},
        {"serial_number", Kind::Number, &RecordRow::serial_number},
        {"hardware_version", Kind::Text, &RecordRow::hardware_version},
        {"firmware_size", Kind::Number, &RecordRow::firmware_size},
        {"firmware_sha256", Kind::Text, &RecordRow::firmware_sha256},
        {"result_code", Kind::Number, &RecordRow::result_code},
        {"outcome", Kind::Text, &RecordRow::outcome},
        {"resolved_utc", Kind::Time, &RecordRow::resolved_utc},
        {"resolved_user", Kind::Text, &RecordRow::resolved_user},
        {"resolved_host", Kind::Text, &RecordRow::resolved_host},
        {"station_run", Kind::Text, &RecordRow::station_run},
    };
    return columns;
}

const QVector<QString> &record_columns()
{
    static const QVector<QString> names = [] {
        QVector<QString> list;
        for (const RecordColumn &column : record_column_list())
            list.append(QLatin1String(column.name));
        return list;
    }();
    return names;
}

QString field_text(const RecordRow &row, const RecordColumn &column)
{
    const QVariant value = value_of(row, column);
    // An absent number gives empty text, while a stored 0 gives "0".
    return value.isNull() ? QString() : value.toString();
}

QJsonValue field_json(const RecordRow &row, const RecordColumn &column)
{
    const QVariant value = value_of(row, column);
    if (column.kind == RecordColumn::Kind::Number)
        return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toDouble());
    const QString text = value.toString();
    // Empty text stands for no value, so a row without a station run gets null, not "".
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

void set_field(RecordRow *row, const RecordColumn &column, const QVariant &value)
{
    std::visit(
        [row, &value](auto member) {
            auto &field = row->*member;
            using Value = std::decay_t<decltype(field)>;
            // Only the optional members can stay empty: a null value becomes empty text in a
            // QString and 0 in a plain qint64.
            if constexpr (is<Value, QString>)
                field = value.toString();
            else if constexpr (is<Value, qint64>)
                field = value.toLongLong();
            else if (value.isNull())
                field = std::nullopt;
            else
                field = typename Value::value_type(value.toLongLong());
        },
        column.field);
}
