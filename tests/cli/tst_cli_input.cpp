// tolvik-cli's input rules, by table, for both systems' port names.

#include "cli/cli_input.h"
#include "requests/hardware_version.h"
#include "requests/key_file.h"
#include "requests/port_entry.h"
#include "requests/serial_number.h"

#include "test_files.h"

#include <QTemporaryDir>
#include <QtTest>

class TestCliInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void port_names_follow_the_port_selectors_rule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("system");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("a USB adapter on Linux") << "/dev/ttyUSB0"
                                                << "linux" << true;
        QTest::newRow("an ACM device on Linux") << "/dev/ttyACM12"
                                                << "linux" << true;
        QTest::newRow("a built-in port on Linux") << "/dev/ttyS3"
                                                  << "linux" << true;
        QTest::newRow("another kind of terminal on Linux") << "/dev/ttyAMA0"
                                                           << "linux" << false;
        QTest::newRow("a Windows name on Linux") << "COM3"
                                                 << "linux" << false;
        QTest::newRow("a trailing blank on Linux") << "/dev/ttyUSB0 "
                                                   << "linux" << false;
        QTest::newRow("a COM port on Windows") << "COM3"
                                               << "windows" << true;
        QTest::newRow("a lower-case com on Windows") << "com3"
                                                     << "windows" << false;
        QTest::newRow("COM without a number on Windows") << "COM"
                                                         << "windows" << false;
        QTest::newRow("a device path on Windows") << "/dev/ttyUSB0"
                                                  << "windows" << false;
        QTest::newRow("nothing at all") << ""
                                        << "linux" << false;
    }

    void port_names_follow_the_port_selectors_rule()
    {
        QFETCH(QString, text);
        QFETCH(QString, system);
        QFETCH(bool, acceptable);
        QCOMPARE(port_name_acceptable(text, system), acceptable);
    }

    void hardware_versions_have_three_numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("three numbers") << "1.0.3" << true;
        QTest::newRow("leading zeros pass as typed") << "01.002.3" << true;
        QTest::newRow("two numbers") << "1.2" << false;
        QTest::newRow("four numbers") << "1.2.3.4" << false;
        QTest::newRow("a letter") << "1.2.a" << false;
        QTest::newRow("nothing") << "" << false;
    }

    void hardware_versions_have_three_numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, acceptable);
        QCOMPARE(check_hardware_version(text, nullptr), acceptable);
    }

    void serial_numbers_are_digits_that_fit_32_bits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<quint64>("number");
        QTest::newRow("leading zeros count for nothing") << "007"
                                                         << "" << quint64(7);
        QTest::newRow("the largest number") << "4294967295"
                                            << "" << quint64(4294967295u);
        QTest::newRow("one beyond the largest")
            << "4294967296"
            << "Serial number must not exceed 4294967295" << quint64(0);
        QTest::newRow("beyond 64 bits") << "99999999999999999999999"
                                        << "Serial number must not exceed 4294967295" << quint64(0);
        QTest::newRow("a sign") << "-1"
                                << "You must specify serial number" << quint64(0);
        QTest::newRow("nothing") << ""
                                 << "You must specify serial number" << quint64(0);
    }

    void serial_numbers_are_digits_that_fit_32_bits()
    {
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        QFETCH(quint64, number);
        Problem problem;
        const std::optional<quint64> value = check_serial_number(text, &problem);
        QCOMPARE(problem.message, refusal);
        QCOMPARE(value, refusal.isEmpty() ? std::optional<quint64>(number) : std::nullopt);
    }

    void a_key_file_follows_the_windows_rules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("warning");
        QTest::newRow("CR LF line ends become LF and the last one stays")
            << QByteArray("ab\r\ncd\r\n") << "ab\ncd\n"
            << "";
        QTest::newRow("an empty file is no key") << QByteArray() << ""
                                                 << "You must specify key";
        QTest::newRow("blanks are a key") << QByteArray("   ") << "   "
                                          << "";
        QTest::newRow("a key longer than the window's field is refused")
            << QByteArray(MAX_KEY_LENGTH + 1, 'k') << ""
            << "Key file is too long: the key may have at most 32767 characters";
    }

    void a_key_file_follows_the_windows_rules()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        QVERIFY(test_files::write_file(dir.filePath("key.txt"), content));
        Problem problem;
        const std::optional<QString> input = read_key_from_file(dir.filePath("key.txt"), &problem);
        QCOMPARE(input.value_or(QString()), key);
        QCOMPARE(problem.message, warning);
    }
};

QTEST_GUILESS_MAIN(TestCliInput)
#include "tst_cli_input.moc"
