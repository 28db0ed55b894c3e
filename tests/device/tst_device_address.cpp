#include "device/device_address.h"
#include "device/serial_ports.h"
#include "url_messages.h"

#include <QtTest>

class TestDeviceAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_messages_have_their_exact_shape()
    {
        const QString windows =
            validate_url(QString(), QStringLiteral("win64"), [] { return QStringList(); });
        QCOMPARE(windows, url_messages::WINDOWS);
        QCOMPARE(windows.size(), 44);
        QVERIFY(!windows.contains(QLatin1Char('\n')));

        const QString linux =
            validate_url(QString(), QStringLiteral("linux"), [] { return QStringList(); });
        QCOMPARE(linux, url_messages::LINUX);
        QCOMPARE(linux.size(), 99);
        QCOMPARE(linux.count(QLatin1Char('\n')), 4);
        QVERIFY(linux.endsWith(QLatin1Char('\n')));
    }

    void validate_url_answers_by_form_and_presence_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("ports_listed");

        const QString arabic_indic_three = QString(QChar(0x0663));
        // MATHEMATICAL BOLD DIGIT ONE, a decimal digit written as two UTF-16 units.
        const char32_t bold_one_code = 0x1D7CF;
        const QString bold_one = QString::fromUcs4(&bold_one_code, 1);
        const QString win = QStringLiteral("win64");
        const QString linux = QStringLiteral("linux");
        const QString windows_com3 = QStringLiteral(R"(com:\\.\COM3)");

        QTest::newRow("on Windows a listed COM3 is good")
            << win << windows_com3 << QStringList {"COM1", "COM3"} << QString() << true;
        QTest::newRow("a 32-bit Windows build follows the Windows rules")
            << QStringLiteral("win32") << windows_com3 << QStringList {"COM3"} << QString() << true;
        QTest::newRow("on Windows an unlisted COM3 is not available")
            << win << windows_com3 << QStringList {"COM1"} << QStringLiteral("Not available port")
            << true;
        QTest::newRow("on Windows COM03 is not COM3, numbers compare as text")
            << win << QStringLiteral(R"(com:\\.\COM03)") << QStringList {"COM3"}
            << QStringLiteral("Not available port") << true;
        QTest::newRow("on Windows a port listed in other letter case does not match")
            << win << windows_com3 << QStringList {"com3"} << QStringLiteral("Not available port")
            << true;
        QTest::newRow("on Windows a lower-case com3 is malformed")
            << win << QStringLiteral(R"(com:\\.\com3)") << QStringList {"com3"}
            << url_messages::WINDOWS << false;
        QTest::newRow("on Windows the Linux prefix is malformed")
            << win << QStringLiteral("com://COM3") << QStringList {"COM3"} << url_messages::WINDOWS
            << false;
        QTest::newRow("on Windows COM without a number is malformed")
            << win << QStringLiteral(R"(com:\\.\COM)") << QStringList {"COM"}
            << url_messages::WINDOWS << false;
        QTest::newRow("on Windows a line break after the number is malformed")
            << win << windows_com3 + QLatin1Char('\n') << QStringList {"COM3"}
            << url_messages::WINDOWS << false;
        QTest::newRow("on Windows the empty text is malformed")
            << win << QString() << QStringList {"COM3"} << url_messages::WINDOWS << false;
        QTest::newRow("on Windows an Arabic-Indic digit passes the form but names no port")
            << win << QStringLiteral(R"(com:\\.\COM)") + arabic_indic_three << QStringList {"COM3"}
            << QStringLiteral("Not available port") << true;
        QTest::newRow("on Windows a listed port with an Arabic-Indic digit is good")
            << win << QStringLiteral(R"(com:\\.\COM)") + arabic_indic_three
            << QStringList {QStringLiteral("COM") + arabic_indic_three} << QString() << true;
        QTest::newRow("on Windows a digit beyond the first plane passes the form but names no port")
            << win << QStringLiteral(R"(com:\\.\COM)") + bold_one << QStringList {"COM1"}
            << QStringLiteral("Not available port") << true;
        QTest::newRow("on Windows a listed port with a digit beyond the first plane is good")
            << win << QStringLiteral(R"(com:\\.\COM)") + bold_one
            << QStringList {QStringLiteral("COM") + bold_one} << QString() << true;
        QTest::newRow("on Windows half a character beyond the first plane is malformed")
            << win << QStringLiteral(R"(com:\\.\COM)") + bold_one.left(1)
            << QStringList {QStringLiteral("COM") + bold_one.left(1)} << url_messages::WINDOWS
            << false;

        QTest::newRow("on Linux a listed ttyUSB0 is good")
            << linux << QStringLiteral("com:///dev/ttyUSB0") << QStringList {"/dev/ttyUSB0"}
            << QString() << true;
        QTest::newRow("on Linux a listed ttyACM12 is good")
            << linux << QStringLiteral("com:///dev/ttyACM12")
            << QStringList {"/dev/ttyS0", "/dev/ttyACM12"} << QString() << true;
        QTest::newRow("on Linux a listed port with a digit beyond the first plane is good")
            << linux << QStringLiteral("com:///dev/ttyS") + bold_one
            << QStringList {QStringLiteral("/dev/ttyS") + bold_one} << QString() << true;
        QTest::newRow("on Linux an unlisted ttyS0 is not available")
            << linux << QStringLiteral("com:///dev/ttyS0") << QStringList {"/dev/ttyUSB0"}
            << QStringLiteral("Not available port") << true;
        QTest::newRow("on Linux ttyAMA0 is malformed even when it is present")
            << linux << QStringLiteral("com:///dev/ttyAMA0") << QStringList {"/dev/ttyAMA0"}
            << url_messages::LINUX << false;
        QTest::newRow("on Linux a Windows URL is malformed")
            << linux << windows_com3 << QStringList {"COM3"} << url_messages::LINUX << false;
        QTest::newRow("on Linux two slashes before dev are malformed")
            << linux << QStringLiteral("com://dev/ttyUSB0") << QStringList {"dev/ttyUSB0"}
            << url_messages::LINUX << false;
        QTest::newRow("on Linux a lower-case usb is malformed")
            << linux << QStringLiteral("com:///dev/ttyusb0") << QStringList {"/dev/ttyusb0"}
            << url_messages::LINUX << false;
        QTest::newRow("on Linux the empty text is malformed")
            << linux << QString() << QStringList {"/dev/ttyUSB0"} << url_messages::LINUX << false;

        QTest::newRow("on another platform a good Windows URL gets unknown system")
            << QStringLiteral("darwin") << windows_com3 << QStringList {"COM3"}
            << QStringLiteral("Unknown operating system") << false;
        QTest::newRow("on FreeBSD a good Linux URL gets unknown system")
            << QStringLiteral("freebsd") << QStringLiteral("com:///dev/ttyUSB0")
            << QStringList {"/dev/ttyUSB0"} << QStringLiteral("Unknown operating system") << false;
        QTest::newRow("on another platform the empty text gets unknown system")
            << QStringLiteral("darwin") << QString() << QStringList()
            << QStringLiteral("Unknown operating system") << false;
    }

    void validate_url_answers_by_form_and_presence()
    {
        QFETCH(QString, platform);
        QFETCH(QString, url);
        QFETCH(QStringList, present);
        QFETCH(QString, answer);
        QFETCH(bool, ports_listed);

        int listings = 0;
        const QString result = validate_url(url, platform, [&] {
            ++listings;
            return present;
        });
        QCOMPARE(result, answer);
        QCOMPARE(listings, ports_listed ? 1 : 0);
    }

    void the_port_list_is_asked_afresh_at_every_call()
    {
        QStringList present {QStringLiteral("/dev/ttyUSB0")};
        const PortEnumerator ports = [&] { return present; };
        const QString url = QStringLiteral("com:///dev/ttyUSB0");

        QCOMPARE(validate_url(url, QStringLiteral("linux"), ports), QString());
        present.clear(); // the adapter was pulled out
        QCOMPARE(validate_url(url, QStringLiteral("linux"), ports),
                 QStringLiteral("Not available port"));
    }

    void by_default_the_build_platform_and_the_enumerator_decide()
    {
#if defined(Q_OS_LINUX)
        set_port_enumerator([] { return QStringList {QStringLiteral("/dev/ttyACM0")}; });
        QCOMPARE(validate_url(QStringLiteral("com:///dev/ttyACM0")), QString());
        QCOMPARE(validate_url(QStringLiteral("com:///dev/ttyACM1")),
                 QStringLiteral("Not available port"));
        set_port_enumerator(nullptr);
#else
        QSKIP("The build platform here is not Linux");
#endif
    }

    void make_device_url_prefixes_acceptable_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("acceptable");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("url");

        QTest::newRow("on Windows COM3 gets the Windows prefix")
            << QStringLiteral("COM3") << true << QStringLiteral("windows")
            << QStringLiteral(R"(com:\\.\COM3)");
        QTest::newRow("on Linux a device path gets the Linux prefix")
            << QStringLiteral("/dev/ttyUSB0") << true << QStringLiteral("linux")
            << QStringLiteral("com:///dev/ttyUSB0");
        QTest::newRow("on FreeBSD a device path gets the Linux prefix")
            << QStringLiteral("/dev/ttyS1") << true << QStringLiteral("freebsd")
            << QStringLiteral("com:///dev/ttyS1");
        QTest::newRow("the text goes in unchanged, spaces and letter case kept")
            << QStringLiteral(" com3 ") << true << QStringLiteral("windows")
            << QStringLiteral(R"(com:\\.\ com3 )");
        QTest::newRow("text the selector does not accept yields nothing")
            << QStringLiteral("COM") << false << QStringLiteral("windows") << QString();
        QTest::newRow("empty text the selector does not accept yields nothing")
            << QString() << false << QStringLiteral("linux") << QString();
    }

    void make_device_url_prefixes_acceptable_text()
    {
        QFETCH(QString, text);
        QFETCH(bool, acceptable);
        QFETCH(QString, system);
        QFETCH(QString, url);
        QCOMPARE(make_device_url(text, acceptable, system), url);
    }
};

QTEST_GUILESS_MAIN(TestDeviceAddress)
#include "tst_device_address.moc"
