#include "requests/serial_number.h"

#include <QRegExp>

#include <limits>

std::optional<quint64> check_serial_number(const QString &text, Problem *problem)
{
    if (!QRegExp(QLatin1String(SERIAL_NUMBER_PATTERN)).exactMatch(text)) {
        report(problem,
               Problem::input(Problem::Kind::Malformed,
                              QStringLiteral("You must specify serial number")));
        return std::nullopt;
    }
    // The field takes any count of digits, the device an unsigned 32-bit
    // number: a larger one is refused here rather than cut short on the way.
    const std::optional<quint64> number = parse_serial_number(text);
    if (!number || *number > MAX_SERIAL_NUMBER) {
        report(problem,
               Problem::input(
                   Problem::Kind::TooLarge,
                   QStringLiteral("Serial number must not exceed %1").arg(MAX_SERIAL_NUMBER)));
        return std::nullopt;
    }
    return number;
}

std::optional<quint64> parse_serial_number(const QString &digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    quint64 value = 0;
    for (const QChar ch : digits) {
        // isDigit is the decimal-digit category, the same test as the field's
        // validator; digitValue alone would also admit superscripts and the like.
        const int digit = ch.isDigit() ? ch.digitValue() : -1;
        if (digit < 0)
            return std::nullopt;
        if (value > (max - quint64(digit)) / 10)
            return std::nullopt;
        value = value * 10 + quint64(digit);
    }
    return value;
}

QString next_serial_number_text(quint64 n)
{
    // Incremented as text, so the largest quint64 advances instead of wrapping.
    QString text = QString::number(n);
    int i = text.size() - 1;
    for (; i >= 0 && text.at(i) == QLatin1Char('9'); --i)
        text[i] = QLatin1Char('0');
    if (i < 0)
        text.prepend(QLatin1Char('1'));
    else
        text[i] = QChar(text.at(i).unicode() + 1);
    return text;
}
