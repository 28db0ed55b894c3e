#pragma once

#include <QString>
#include <QStringList>

// tolvik-station's command line: `tolvik-station [--engineer] [--runs DIR]
// [FILE]` (without FILE, one is asked for in a dialog), besides Qt's own options (-platform, -style
// and the like), which go on to the application object. --help and --version are answered before
// anything else, without a display.
struct StationArguments
{
    enum class Request { Run, Help, Version, Usage };
    Request request = Request::Run;
    QString station_file; // empty: none given
    bool engineer = false;
    QString runs_folder; // empty: the user's data folder
    QString error; // for Usage: what is wrong, one line
};

// arguments without the program's name.
StationArguments parse_station_arguments(const QStringList &arguments);
QString station_usage_text();

// The worker's program, tolvik-cli, beside the station's own executable in
// program_dir (the build tree and an installation alike).
QString worker_program_path(const QString &program_dir, const QString &system);

// The station's start-up and event loop; the exit status: 0 once the window
// has closed, 1 when the station cannot start (the reason on standard
// error), 2 for a command line it does not take.
int run_station(int argc, char **argv);
