// The serial number helpers against 128-bit arithmetic: parse_serial_number
// gives the value that the digits spell exactly when the field's validator
// takes the text and the value fits 64 bits, and next_serial_number_text
// gives n + 1 in plain ASCII digits, the largest 64-bit number included.
//
// The input is the field's text in UTF-8; its first eight bytes are also a
// 64-bit number to advance.

#include "fuzz_check.h"
#include "requests/serial_number.h"

#include <QRegExp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace {

using u128 = unsigned __int128;

QString decimal(u128 n)
{
    QString text;
    do {
        text.prepend(QChar(ushort('0' + unsigned(n % 10))));
        n /= 10;
    } while (n != 0);
    return text;
}

void check_advance(quint64 n)
{
    const QString next = next_serial_number_text(n);
    FUZZ_CHECK_EQUAL(next, decimal(u128(n) + 1), "the advance is n + 1 in ASCII decimal");
    if (n < std::numeric_limits<quint64>::max()) {
        const std::optional<quint64> again = parse_serial_number(next);
        FUZZ_CHECK(again && *again == n + 1, "the advanced text reads back as n + 1");
    } else {
        FUZZ_CHECK(!parse_serial_number(next), "the advance past 64 bits reads as no number");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    constexpr u128 MAX64 = std::numeric_limits<quint64>::max();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    // The value digit by digit, in UTF-16 units as the validator sees them;
    // once past 64 bits it stays just past them, so 128 bits never overflow.
    u128 value = 0;
    bool only_digits = !text.isEmpty();
    for (const QChar ch : text) {
        if (ch.category() != QChar::Number_DecimalDigit) {
            only_digits = false;
            break;
        }
        FUZZ_CHECK(ch.digitValue() >= 0 && ch.digitValue() <= 9, "a decimal digit is 0 to 9");
        value = std::min(value * 10 + u128(ch.digitValue()), MAX64 + 1);
    }

    const std::optional<quint64> parsed = parse_serial_number(text);
    FUZZ_CHECK(parsed.has_value() == (only_digits && value <= MAX64),
               "a number comes back exactly for decimal digits that fit 64 bits");
    if (parsed)
        FUZZ_CHECK(u128(*parsed) == value, "the number is the value the digits spell");

    const bool acceptable = QRegExp(QStringLiteral("\\d+")).exactMatch(text);
    FUZZ_CHECK(acceptable == only_digits,
               "the parser and the field's validator agree on what a digit is");

    if (parsed)
        check_advance(*parsed);
    quint64 raw = 0;
    std::memcpy(&raw, data, std::min(size, sizeof raw));
    check_advance(raw);
    return 0;
}
