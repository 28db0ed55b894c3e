// What the window's command line answers by itself, and how it tells ahead
// of Qt whether a window can be shown: the platforms Qt will try, by table
// for each system, and the one line said when none of them has a display.

#include "app/command_line.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void only_help_and_version_are_answered_data();
    void only_help_and_version_are_answered();
    void the_platforms_are_those_qt_tries_data();
    void the_platforms_are_those_qt_tries();
    void a_missing_display_is_said_data();
    void a_missing_display_is_said();
    void a_missing_platform_plugin_is_said_data();
    void a_missing_platform_plugin_is_said();
};

void TestCommandLine::only_help_and_version_are_answered_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("request");
    QTest::newRow("nothing") << QStringList() << int(CommandLineRequest::Run);
    QTest::newRow("Qt's own options") << QStringList {"-platform", "offscreen", "-style", "fusion"}
                                      << int(CommandLineRequest::Run);
    QTest::newRow("--help") << QStringList {"--help"} << int(CommandLineRequest::Help);
    QTest::newRow("-h") << QStringList {"-h"} << int(CommandLineRequest::Help);
    QTest::newRow("--version") << QStringList {"--version"} << int(CommandLineRequest::Version);
    QTest::newRow("a file named like an option is not one")
        << QStringList {"--helpful"} << int(CommandLineRequest::Run);
}

void TestCommandLine::only_help_and_version_are_answered()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, request);
    QCOMPARE(int(command_line_request(arguments)), request);
}

void TestCommandLine::the_platforms_are_those_qt_tries_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QStringList>("platforms");
    QTest::newRow("Linux by default")
        << "linux" << QStringList() << QString() << QStringList {"xcb"};
    QTest::newRow("FreeBSD by default")
        << "freebsd" << QStringList() << QString() << QStringList {"xcb"};
    QTest::newRow("Windows by default")
        << "windows" << QStringList() << QString() << QStringList {"windows"};
    QTest::newRow("the variable") << "linux" << QStringList() << "offscreen"
                                  << QStringList {"offscreen"};
    QTest::newRow("the variable's list, options cut off")
        << "linux" << QStringList() << "wayland:foo=1;xcb" << QStringList {"wayland", "xcb"};
    QTest::newRow("the argument over the variable")
        << "linux" << QStringList {"-platform", "minimal"} << "xcb" << QStringList {"minimal"};
}

void TestCommandLine::the_platforms_are_those_qt_tries()
{
    QFETCH(QString, system);
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    QFETCH(QStringList, platforms);
    const DisplaySettings settings {system, variable, QString(), QString()};
    QCOMPARE(requested_platforms(arguments, settings), platforms);
}

void TestCommandLine::a_missing_display_is_said_data()
{
    QTest::addColumn<QStringList>("platforms");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland_display");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("said");
    QTest::newRow("a display that answers")
        << QStringList {"xcb"} << ":0" << QString() << true << QString();
    QTest::newRow("no display set")
        << QStringList {"xcb"} << QString() << QString() << true << "and DISPLAY is not set;";
    QTest::newRow("a display that does not answer")
        << QStringList {"xcb"} << ":7" << QString() << false
        << "and the X display :7 cannot be reached;";
    QTest::newRow("neither of two")
        << QStringList {"wayland", "xcb"} << QString() << "wayland-9" << false
        << "and the Wayland display wayland-9 cannot be reached, and DISPLAY is not set;";
    QTest::newRow("one of two") << QStringList {"wayland", "xcb"} << ":0" << QString() << true
                                << QString();
    QTest::newRow("a platform needing no display")
        << QStringList {"offscreen"} << QString() << QString() << false << QString();
    QTest::newRow("Windows' own") << QStringList {"windows"} << QString() << QString() << false
                                  << QString();
}

void TestCommandLine::a_missing_display_is_said()
{
    QFETCH(QStringList, platforms);
    QFETCH(QString, display);
    QFETCH(QString, wayland_display);
    QFETCH(bool, answers);
    QFETCH(QString, said);
    const DisplaySettings settings {QStringLiteral("linux"), QString(), display, wayland_display};
    QStringList asked;
    Problem why;
    const bool shown = check_display(
        platforms, settings,
        [&asked, answers](const QString &platform) {
            asked << platform;
            return answers;
        },
        &why);
    const QString &problem = why.message;
    if (said.isEmpty()) {
        QVERIFY(shown);
        QCOMPARE(problem, QString());
        return;
    }
    QVERIFY(!shown);
    QVERIFY2(problem.startsWith(QStringLiteral("tolvik needs a graphical display, ")),
             qPrintable(problem));
    QVERIFY2(problem.contains(said), qPrintable(problem));
    QVERIFY(!problem.contains(QLatin1Char('\n')));
    // An unset DISPLAY is not worth a connection.
    if (display.isEmpty())
        QVERIFY(!asked.contains(QStringLiteral("xcb")));
}

void TestCommandLine::a_missing_platform_plugin_is_said_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QStringList>("platforms");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("said");
    QTest::newRow("Windows: the installation's own folder")
        << "windows" << QStringList {"windows"} << QStringList {"C:/tolvik/platforms/qwindows.dll"}
        << "";
    QTest::newRow("Windows: the folder of QT_PLUGIN_PATH")
        << "windows" << QStringList {"offscreen"}
        << QStringList {"D:/qt/plugins/platforms/qoffscreen.dll"} << "";
    QTest::newRow("Windows: platforms\\ gone from the installation")
        << "windows" << QStringList {"windows"} << QStringList()
        << "tolvik cannot open its window: Qt's plug-in for the platform \"windows\" "
           "(qwindows.dll) is not in C:\\tolvik\\platforms; install tolvik again";
    QTest::newRow("Windows: another platform's plug-in does not serve")
        << "windows" << QStringList {"windows"}
        << QStringList {"C:/tolvik/platforms/qoffscreen.dll"}
        << "tolvik cannot open its window: Qt's plug-in for the platform \"windows\" "
           "(qwindows.dll) is not in C:\\tolvik\\platforms; install tolvik again";
    QTest::newRow("Linux: the second of the variable's list")
        << "linux" << QStringList {"wayland", "xcb"}
        << QStringList {"D:/qt/plugins/platforms/libqxcb.so"} << "";
    QTest::newRow("Linux: none of them")
        << "linux" << QStringList {"xcb"} << QStringList()
        << "tolvik cannot open its window: Qt's plug-in for the platform \"xcb\" "
           "(libqxcb.so) is not in C:/tolvik/platforms; install tolvik again";
}

void TestCommandLine::a_missing_platform_plugin_is_said()
{
    QFETCH(QString, system);
    QFETCH(QStringList, platforms);
    QFETCH(QStringList, present);
    QFETCH(QString, said);
    const QStringList dirs {"", "C:/tolvik/platforms", "D:/qt/plugins/platforms"};
    Problem problem;
    const bool found = check_platform_plugin(
        platforms, system, dirs, "C:/tolvik/platforms",
        [&present](const QString &path) { return present.contains(path); }, &problem);
    QCOMPARE(found, said.isEmpty());
    QCOMPARE(problem.message, said);
    if (!found)
        QCOMPARE(problem.kind, Problem::Kind::Unavailable);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
