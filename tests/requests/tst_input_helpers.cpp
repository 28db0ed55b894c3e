#include "device/device_operations.h"
#include "requests/hardware_version.h"
#include "requests/key_file.h"
#include "requests/serial_number.h"

#include "fifo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <limits>

namespace {

// What the test puts at the key path before reading: a file with the row's content, nothing at
// all, or a directory of that name.
enum class KeyPath { File, Missing, Directory };

// Serves both as the expected text of a row and as the mark by which the test chooses a prefix
// comparison over an exact one.
constexpr char CANNOT_READ[] = "Cannot read key file: ";

} // namespace

// Lets addColumn and QFETCH carry the enum as a column type. The macro specializes a Qt template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(KeyPath)

class TestInputHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_key_file_keeps_the_text_as_written_data();
    void read_key_file_keeps_the_text_as_written();
    void parse_serial_number_reads_decimal_digits_data();
    void parse_serial_number_reads_decimal_digits();
    void next_serial_number_text_is_plain_decimal_data();
    void next_serial_number_text_is_plain_decimal();
    void a_fifo_as_key_file_is_refused_without_waiting();
    void keys_and_versions_fit_what_the_library_takes_data();
    void keys_and_versions_fit_what_the_library_takes();
    void a_locked_key_passes_the_rules_a_decoded_one_does_data();
    void a_locked_key_passes_the_rules_a_decoded_one_does();
};

void TestInputHelpers::read_key_file_keeps_the_text_as_written_data()
{
    QTest::addColumn<KeyPath>("path_kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    // Exact, or for CANNOT_READ the start of the message, the reason following.
    QTest::addColumn<QString>("error");

    const KeyPath file = KeyPath::File;
    const QString utf8_error = QStringLiteral("Key file is not valid UTF-8");
    const QString cannot_read = QString::fromLatin1(CANNOT_READ);

    QTest::newRow("a key without line break is read as it is")
        << file << QByteArray("0123abcd") << QStringLiteral("0123abcd") << QString();
    // CR LF counts as one line end, so the eight bytes become six characters.
    QTest::newRow("CR LF line ends and a final line break give one final LF")
        << file << QByteArray("ab\r\ncd\r\n") << QStringLiteral("ab\ncd\n") << QString();
    QTest::newRow("a lone CR becomes LF")
        << file << QByteArray("ab\rcd\r") << QStringLiteral("ab\ncd\n") << QString();
    // Only CR followed by LF is a pair. In the reverse order both bytes count alone, which leaves
    // an empty line between ab and cd.
    QTest::newRow("LF then CR is two line breaks")
        << file << QByteArray("ab\n\rcd") << QStringLiteral("ab\n\ncd") << QString();
    QTest::newRow("blanks and tabs around the key are kept")
        << file << QByteArray("  key \t\n\n") << QStringLiteral("  key \t\n\n") << QString();
    QTest::newRow("a byte-order mark stays as the first character")
        << file << QByteArray("\xef\xbb\xbfkey") << (QChar(0xfeff) + QStringLiteral("key"))
        << QString();
    QTest::newRow("letters beyond ASCII are decoded")
        << file << QByteArray("Schl\xc3\xbcssel \xe9\x8d\xb5") << QStringLiteral("Schlüssel 鍵")
        << QString();
    QTest::newRow("an empty file gives an empty key")
        << file << QByteArray("") << QString() << QString();
    QTest::newRow("a byte that is never UTF-8 is refused")
        << file << QByteArray("ke\xffy") << QString() << utf8_error;
    QTest::newRow("a Latin-1 file is refused")
        << file << QByteArray("caf\xe9") << QString() << utf8_error;
    // The byte e6 announces a character of three bytes, but the file ends after the second.
    QTest::newRow("a file cut off inside a character is refused")
        << file << QByteArray("ab\xe6\x97") << QString() << utf8_error;
    // These two bytes would spell a slash, which UTF-8 must write as the single byte 2f.
    QTest::newRow("an overlong encoding is refused")
        << file << QByteArray("\xc0\xaf") << QString() << utf8_error;
    // The three bytes would decode to U+D800, half of a UTF-16 pair and no character of its own.
    QTest::newRow("an encoded surrogate is refused")
        << file << QByteArray("\xed\xa0\x80") << QString() << utf8_error;
    // The explicit length of 5 keeps the bytes after the NUL. Without it QByteArray would stop
    // there and the row would test the harmless key ab.
    QTest::newRow("a NUL inside would cut the key short, so it is refused")
        << file << QByteArray("ab\0cd", 5) << QString()
        << QStringLiteral("Key file contains a NUL character");
    // This row and the next pin the limit from both sides: one byte over MAX_KEY_FILE_SIZE is
    // refused, exactly that size is read.
    QTest::newRow("a file larger than any key cannot be read")
        << file << QByteArray(MAX_KEY_FILE_SIZE + 1, 'k') << QString() << cannot_read;
    QTest::newRow("a file of the largest size is read")
        << file << QByteArray(MAX_KEY_FILE_SIZE, 'k')
        << QString(MAX_KEY_FILE_SIZE, QLatin1Char('k')) << QString();
    QTest::newRow("a missing file cannot be read")
        << KeyPath::Missing << QByteArray() << QString() << cannot_read;
    QTest::newRow("a directory cannot be read")
        << KeyPath::Directory << QByteArray() << QString() << cannot_read;
}

void TestInputHelpers::read_key_file_keeps_the_text_as_written()
{
    QFETCH(KeyPath, path_kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, error);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("key.txt"));
    if (path_kind == KeyPath::File) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // A short write would leave other content than the row describes. The file object ends
        // with this block, which flushes and closes the file before it is read.
        QCOMPARE(out.write(content), content.size());
    }
    if (path_kind == KeyPath::Directory)
        QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("key.txt")));

    Problem problem;
    const std::optional<QString> result = read_key_file(path, &problem);
    // value_or turns a refusal into an empty string, so here an empty file and a refused one look
    // alike. The last comparison of this method tells them apart.
    QCOMPARE(result.value_or(QString()), key);
    if (error == QLatin1String(CANNOT_READ)) {
        QVERIFY2(problem.message.startsWith(error), qPrintable(problem.message));
        // A message that is just the prefix would pass the check above, so it must also be longer
        // than the prefix.
        QVERIFY2(problem.message.size() > error.size(), "the reason is missing");
    } else {
        QCOMPARE(problem.message, error);
    }
    // A key must come back exactly when no error is expected, even if that key is empty.
    QCOMPARE(bool(result), error.isEmpty());
}

void TestInputHelpers::parse_serial_number_reads_decimal_digits_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<bool>("has_value");
    QTest::addColumn<quint64>("value");

    QTest::newRow("plain digits spell their number")
        << QStringLiteral("12345") << true << quint64(12345);
    QTest::newRow("leading zeros are ignored") << QStringLiteral("007") << true << quint64(7);
    QTest::newRow("a single zero is zero") << QStringLiteral("0") << true << quint64(0);
    // The escapes are the Arabic-Indic digits 1, 2 and 3, which must add up by decimal place to
    // 123 just as ASCII digits do.
    QTest::newRow("Arabic-Indic digits count with their values")
        << QStringLiteral("\u0661\u0662\u0663") << true << quint64(123);
    QTest::newRow("Devanagari digits count with their values")
        << QStringLiteral("\u0967\u0966") << true << quint64(10);
    QTest::newRow("digits of two scripts mixed still count")
        << QStringLiteral("4\u0662") << true << quint64(42);
    QTest::newRow("the largest number the device takes is read")
        << QStringLiteral("4294967295") << true << MAX_SERIAL_NUMBER;
    // The value is 2 to the power of 32, one more than 32 bits hold. The parser limits itself to
    // quint64 and leaves the device's range to its caller.
    QTest::newRow("one beyond the device's range is still read, for the caller to refuse")
        << QStringLiteral("4294967296") << true << quint64(4294967296);
    QTest::newRow("the largest quint64 is read")
        << QStringLiteral("18446744073709551615") << true << std::numeric_limits<quint64>::max();
    // This is 2 to the power of 64. It has 20 digits like the largest quint64, so counting digits
    // cannot tell the two apart, and wrapping would give 0.
    QTest::newRow("one beyond quint64 gives no value")
        << QStringLiteral("18446744073709551616") << false << quint64(0);
    QTest::newRow("a 30-digit number gives no value, never a wrapped one")
        << QStringLiteral("123456789012345678901234567890") << false << quint64(0);
    // Overflow has to be judged by value, not by length: these 32 digits still spell 42.
    QTest::newRow("thirty leading zeros do not make a small number too large")
        << (QString(30, QLatin1Char('0')) + QStringLiteral("42")) << true << quint64(42);
    QTest::newRow("empty text gives no value") << QString() << false << quint64(0);
    QTest::newRow("a blank gives no value") << QStringLiteral(" 1") << false << quint64(0);
    QTest::newRow("a plus sign gives no value") << QStringLiteral("+1") << false << quint64(0);
    QTest::newRow("a minus sign gives no value") << QStringLiteral("-1") << false << quint64(0);
    QTest::newRow("a hexadecimal letter gives no value")
        << QStringLiteral("1a") << false << quint64(0);
    // Unicode gives U+00B2 the digit value 2 but does not class it as a decimal digit, so the text
    // must not be read as 12.
    QTest::newRow("a superscript two is no decimal digit")
        << QStringLiteral("1\u00b2") << false << quint64(0);
}

void TestInputHelpers::parse_serial_number_reads_decimal_digits()
{
    QFETCH(QString, digits);
    QFETCH(bool, has_value);
    QFETCH(quint64, value);

    const std::optional<quint64> parsed = parse_serial_number(digits);
    QCOMPARE(parsed.has_value(), has_value);
    // An empty optional must not be dereferenced, so the value column counts only in rows that
    // expect a number.
    if (has_value)
        QCOMPARE(*parsed, value);
}

void TestInputHelpers::next_serial_number_text_is_plain_decimal_data()
{
    QTest::addColumn<quint64>("number");
    QTest::addColumn<QString>("expected");

    QTest::newRow("seven advances to 8") << quint64(7) << QStringLiteral("8");
    QTest::newRow("zero advances to 1") << quint64(0) << QStringLiteral("1");
    QTest::newRow("a carry adds a digit") << quint64(999) << QStringLiteral("1000");
    // Both nines turn to zero and the 2 in front takes the carry, while the leading 1 stays as it
    // is.
    QTest::newRow("a carry stops at the first digit below nine")
        << quint64(1299) << QStringLiteral("1300");
    QTest::newRow("the device's largest number advances past 32 bits")
        << MAX_SERIAL_NUMBER << QStringLiteral("4294967296");
    // The result is 2 to the power of 64, which quint64 cannot hold. Adding 1 to the number first
    // would wrap to 0, which is why the function gives text.
    QTest::newRow("the largest quint64 advances without wrapping")
        << std::numeric_limits<quint64>::max() << QStringLiteral("18446744073709551616");
}

void TestInputHelpers::next_serial_number_text_is_plain_decimal()
{
    QFETCH(quint64, number);
    QFETCH(QString, expected);

    QCOMPARE(next_serial_number_text(number), expected);
}

void TestInputHelpers::a_fifo_as_key_file_is_refused_without_waiting()
{
    if (!test_files::have_fifos())
        QSKIP(test_files::NO_FIFOS);
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("key.txt"));
    QVERIFY(test_files::make_fifo(path));
    Problem problem;
    std::optional<QString> key;
    // The lambda stores the result and the problem through references, so both can be checked once
    // the call is known to have returned.
    QVERIFY(test_files::returns_without_a_writer(
        path, [&key, &problem, &path] { key = read_key_file(path, &problem); }));
    QVERIFY(!key);
    QCOMPARE(problem.message, QStringLiteral("Cannot read key file: not a regular file"));
}

void TestInputHelpers::keys_and_versions_fit_what_the_library_takes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("refusal");
    const QString key_refusal = QStringLiteral("Key must not exceed 4000 bytes in UTF-8");
    const QString version_refusal =
        QStringLiteral("Hardware version must not exceed 255 bytes in UTF-8");
    const QString key = QStringLiteral("k3y");
    const QString version = QStringLiteral("1.2.3");
    QTest::newRow("an empty key is none") << QString() << version << "You must specify key";
    QTest::newRow("a key of blanks is a key") << QStringLiteral("  ") << version << "";
    QTest::newRow("4000 bytes of key pass") << QString(4000, QLatin1Char('k')) << version << "";
    QTest::newRow("4001 bytes of key do not")
        << QString(4001, QLatin1Char('k')) << version << key_refusal;
    // The limit counts UTF-8 bytes, not characters: 2000 times two bytes is exactly 4000.
    QTest::newRow("2000 letters of two bytes pass") << QString(2000, QChar(0xe9)) << version << "";
    QTest::newRow("2001 letters of two bytes do not")
        << QString(2001, QChar(0xe9)) << version << key_refusal;
    // U+1F511, four bytes of UTF-8 from two UTF-16 units.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x94\x91");
    // 1000 times four bytes is 4000, although the QString holds 2000 units. Counting units or
    // characters would let far longer keys pass.
    QTest::newRow("1000 characters beyond the first plane pass")
        << emoji.repeated(1000) << version << "";
    QTest::newRow("one more does not") << emoji.repeated(1000) + "k" << version << key_refusal;
    QTest::newRow("a version of two groups is none") << key << "1.2"
                                                     << "You must specify version";
    // The prefix "1.2." takes 4 bytes, so 251 more digits reach 255 and the next row's 252 reach
    // 256.
    QTest::newRow("255 bytes of version pass")
        << key << "1.2." + QString(251, QLatin1Char('3')) << "";
    QTest::newRow("256 bytes of version do not")
        << key << "1.2." + QString(252, QLatin1Char('3')) << version_refusal;
    // The two digits and two dots in front take 6 bytes and the 125 digits after them 250. That
    // makes 256 bytes from just 129 characters.
    QTest::newRow("Arabic-Indic digits count two bytes each")
        << key << QString::fromUtf8("\u0661.\u0662.") + QString(125, QChar(0x0663))
        << version_refusal;
}

void TestInputHelpers::keys_and_versions_fit_what_the_library_takes()
{
    QFETCH(QString, key);
    QFETCH(QString, version);
    QFETCH(QString, refusal);
    Problem problem;
    // A refused key ends the expression before the version is looked at, so the message is then
    // the key's. Rows that test the version therefore need a key that passes.
    const bool passed = check_key(key, &problem) && check_hardware_version(version, &problem);
    QCOMPARE(problem.message, refusal);
    QCOMPARE(passed, refusal.isEmpty());
    if (!passed)
        QCOMPARE(problem.level, Problem::Level::Warning);
}

QTEST_GUILESS_MAIN(TestInputHelpers)
#include "tst_input_helpers.moc"

// tolvik-cli checks the key where it was read, as bytes; the window decodes
// it first. Both must take and refuse the same keys with the same words.
void TestInputHelpers::a_locked_key_passes_the_rules_a_decoded_one_does_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain text") << QByteArray("key");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("a final LF kept") << QByteArray("key\n");
    QTest::newRow("CR LF and a lone CR become LF") << QByteArray("a\r\nb\rc\r");
    QTest::newRow("a byte-order mark kept") << QByteArray("\xEF\xBB\xBFkey");
    QTest::newRow("two-, three- and four-byte characters")
        << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91");
    QTest::newRow("the last code point") << QByteArray("\xF4\x8F\xBF\xBF");
    QTest::newRow("past the last code point") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("an overlong slash") << QByteArray("\xC0\xAF");
    QTest::newRow("an overlong three-byte form") << QByteArray("\xE0\x80\xAF");
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("a lone continuation byte") << QByteArray("a\x80");
    QTest::newRow("a sequence cut short") << QByteArray("a\xE2\x82");
    QTest::newRow("a non-character") << QByteArray("\xEF\xBF\xBE");
    QTest::newRow("a NUL") << QByteArray("a\0b", 3);
    QTest::newRow("the largest key") << QByteArray(MAX_KEY_SIZE, 'k');
    QTest::newRow("a byte more") << QByteArray(MAX_KEY_SIZE + 1, 'k');
    QTest::newRow("the largest key in CR LF lines") << QByteArray("k\r\n").repeated(2000);
    QTest::newRow("the largest key in three-byte characters")
        << QByteArray("\xE2\x82\xAC").repeated(1333) + "k";
}

void TestInputHelpers::a_locked_key_passes_the_rules_a_decoded_one_does()
{
    QFETCH(QByteArray, bytes);
    Problem decoded_problem;
    std::optional<QString> decoded =
        decode_key_bytes(bytes.constData(), bytes.size(), &decoded_problem);
    if (decoded && !check_key(*decoded, &decoded_problem))
        decoded.reset();

    LockedText locked(std::size_t(bytes.size()));
    QVERIFY(locked.data());
    std::memcpy(locked.data(), bytes.constData(), std::size_t(bytes.size()));
    locked.set_size(std::size_t(bytes.size()));
    Problem locked_problem;
    const bool taken = check_key_text(locked, &locked_problem);

    QCOMPARE(locked_problem.message, decoded_problem.message);
    QCOMPARE(taken, decoded.has_value());
    if (taken) {
        QCOMPARE(QByteArray(locked.data(), int(locked.size())), decoded->toUtf8());
        QCOMPARE(locked.data()[locked.size()], '\0');
    }
}
