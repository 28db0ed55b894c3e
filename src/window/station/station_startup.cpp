/*
 * Takes the station program from its command line to its event loop and gives back the exit code.
 * The arguments are parsed before any Qt application object exists, so help, version and usage
 * errors need no display. After that come logging, the display check, the application object, the
 * station file and the worker program, and a failure in the checks ends the start with a logged
 * problem. Only when all of them pass is the window built from the file and the gathered options.
 */
#include "station/station_startup.h"

#include "app/command_line.h"
#include "app/windows_console.h"
#include "logs/logger.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "station/station_window.h"
#include "ui/window_icon.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Exit codes of run_station(). 0 stands for help, version, a cancelled file dialog and an ordinary
// close.
constexpr int STARTUP_FAILED = 1;
constexpr int USAGE = 2;

// Qt's own options that take a value (QGuiApplication and QApplication).
bool qt_option_takes_value(const QString &option)
{
    // The parser must step over these options' values: in "-style fusion bench.station", "fusion"
    // would otherwise count as a second station file. Only the exact spelling matches, so
    // "-style=fusion", which carries its value itself, skips nothing.
    static const QStringList with_value {
        "-platform",    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
        "-qwindowicon", "-qwindowtitle",       "-session",       "-style",  "-stylesheet",
        "-display",     "-geometry",           "-title",         "-name",   "-qmljsdebugger"};
    return with_value.contains(option);
}

} // namespace

// Reads the arguments from left to right and returns at the first one that settles the request.
// "--help --bogus" therefore asks for help, while "--bogus --help" is a usage error.
StationArguments parse_station_arguments(const QStringList &arguments)
{
    StationArguments parsed;
    // Works on parsed by reference and returns a copy, so that an error can be returned in one
    // statement.
    const auto usage = [&parsed](const QString &error) {
        parsed.request = StationArguments::Request::Usage;
        parsed.error = error;
        return parsed;
    };
    QStringList files;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            parsed.request = StationArguments::Request::Help;
            return parsed;
        }
        if (argument == QLatin1String("--version")) {
            parsed.request = StationArguments::Request::Version;
            return parsed;
        }
        if (argument == QLatin1String("--engineer")) {
            parsed.engineer = true;
        } else if (argument == QLatin1String("--runs")) {
            // The next argument is taken as the folder whatever it looks like, even if it starts
            // with dashes.
            if (i + 1 >= arguments.size())
                return usage(QStringLiteral("--runs needs a folder"));
            parsed.runs_folder = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--runs="))) {
            // 7 is the length of "--runs=": "--runs=out" gives "out".
            parsed.runs_folder = argument.mid(7);
            if (parsed.runs_folder.isEmpty())
                return usage(QStringLiteral("--runs needs a folder"));
        } else if (argument.startsWith(QLatin1String("--"))) {
            // Any other double-dash option ends here, so Qt's own options are accepted with a
            // single dash only.
            return usage(QStringLiteral("unknown option %1").arg(argument));
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // Qt's, for the application object.
            if (qt_option_takes_value(argument))
                ++i;
        } else {
            // A lone "-" arrives here too and is taken as a file name.
            files << argument;
        }
    }
    if (files.size() > 1)
        return usage(QStringLiteral("one station file only, not %1").arg(files.size()));
    // value(0) gives an empty string when no file was named, which run_station() takes as the sign
    // to ask for one.
    parsed.station_file = files.value(0);
    return parsed;
}

QString station_usage_text()
{
    return QStringLiteral(
        "Usage: tolvik-station [--engineer] [--runs DIR] [FILE] [Qt options]\n"
        "The station window for a bench of sockets: a tile per socket of the station file\n"
        "FILE (asked for when none is given), each writing its device through a worker\n"
        "(tolvik-cli worker).\n"
        "  --engineer   offer to settle the rows an earlier run left reserved\n"
        "  --runs DIR   where each run's table (a CSV file) goes\n"
        "  --help       this text\n"
        "  --version    the version\n"
        "See docs/station.md.\n");
}

// The worker is looked for beside the station program. The system comes in as a parameter, so
// either file name can be had on any platform.
QString worker_program_path(const QString &program_dir, const QString &system)
{
    return QDir(program_dir)
        .filePath(system == QLatin1String("windows") ? QStringLiteral("tolvik-cli.exe")
                                                     : QStringLiteral("tolvik-cli"));
}

int run_station(int argc, char **argv)
{
    // A window program on Windows: --help, --version and the log reach the
    // console it was started from.
    use_parent_console();
    // The program's own name, argv[0], is left out, as the parser would take it for a station
    // file.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const StationArguments parsed = parse_station_arguments(arguments);
    switch (parsed.request) {
    case StationArguments::Request::Help:
        std::fputs(station_usage_text().toLocal8Bit().constData(), stdout);
        return 0;
    case StationArguments::Request::Version:
        std::fputs(QStringLiteral("tolvik-station %1\n")
                       .arg(QLatin1String(VERSION))
                       .toLocal8Bit()
                       .constData(),
                   stdout);
        return 0;
    case StationArguments::Request::Usage:
        std::fputs(QStringLiteral("tolvik-station: %1\n%2")
                       .arg(parsed.error, station_usage_text())
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return USAGE;
    case StationArguments::Request::Run:
        break;
    }
    // Comes after the requests that only print and return, and before the first log_problem()
    // below.
    setup_logging();
    Problem problem;

    DisplayProbe probe;
    // Must come before the application object: QApplication ends the whole process when it cannot
    // load a platform plugin, and no problem could be logged then. The probe is released only once
    // the application exists.
    if (!check_window_can_start(arguments, get_dir_name(), probe, &problem)) {
        log_problem(problem);
        return STARTUP_FAILED;
    }
    // Gets the full argv, Qt's options included, which the parser above only stepped over.
    // QApplication keeps references to argc and argv, so both must live as long as it does.
    QApplication application(argc, argv);
    probe.release();

    // Started from the menu, with no file: the engineer's shortcut or a file
    // manager names one; else it is asked for.
    QString station_file = parsed.station_file;
    if (station_file.isEmpty()) {
        station_file = QFileDialog::getOpenFileName(
            nullptr, QStringLiteral("Open a station file"), QDir::homePath(),
            QStringLiteral("Station files (*.station *.ini);;All files (*)"));
        // Cancelling the dialog is the operator's choice and not a failure, hence 0.
        if (station_file.isEmpty())
            return 0;
    }
    // Said on standard error and, for a station started from the desktop,
    // in a box: a station that cannot run its job has nothing else to show.
    // (Not on a screen no one sees, where the box would wait for ever.)
    const auto refuse = [](const Problem &refusal) {
        log_problem(refusal);
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
            QMessageBox::critical(nullptr, QStringLiteral("The station cannot start"),
                                  refusal.message);
        return STARTUP_FAILED;
    };
    // Read before any window is made, so a file that cannot be used ends in refuse() with the
    // reason that was put into problem.
    const std::optional<StationFile> file = read_station_file(station_file, &problem);
    if (!file)
        return refuse(problem);

    StationOptions options;
    // Made absolute, so that the path no longer depends on the current folder.
    options.station_file = QFileInfo(station_file).absoluteFilePath();
    options.worker_program =
        worker_program_path(QCoreApplication::applicationDirPath(), options.system);
    // isExecutable() is false for a file that does not exist as well, so this one test covers both
    // cases. Checking here reports it once at the start instead of at each socket's launch.
    if (!QFileInfo(options.worker_program).isExecutable())
        return refuse(Problem::failure(
            Problem::Kind::NotFound,
            QStringLiteral("The worker %1 is missing: tolvik-station runs tolvik-cli from its "
                           "own folder")
                .arg(QDir::toNativeSeparators(options.worker_program))));
    options.host = QSysInfo::machineHostName();
    // Without --runs the tables go to "runs" under the user's local application data. A relative
    // folder is resolved against the current one: "--runs out" given in /home/op means
    // /home/op/out.
    options.runs_folder = parsed.runs_folder.isEmpty()
        ? QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
              .filePath(QStringLiteral("runs"))
        : QFileInfo(parsed.runs_folder).absoluteFilePath();
    options.engineer = parsed.engineer;

    // Declared after the application object and so destroyed before it, as Qt requires of widgets.
    StationWindow window(*file, options);
    const QString icon_path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("gui/icon.png"));
    const QIcon icon = make_window_icon(read_icon_image(icon_path), icon_path);
    // With no usable image the window keeps its default icon; that does not stop the start.
    if (!icon.isNull())
        window.setWindowIcon(icon);
    window.show();
    window.begin();
    // The loop runs until the application quits, by default when its last window closes. Its
    // return value is not used, so the exit code is 0 however it ended.
    QApplication::exec();
    return 0;
}
