#pragma once

#include "problem.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

// One of tolvik-cli's commands as a unit: its name, its words for --help, its
// options, the checks of them that parsing cannot make, and its run. The
// commands are found through cli/command_table.h; a new command is a class of
// its own in cli/commands/ and one row of that table.

constexpr char PROGRAM[] = "tolvik-cli";

// The arguments of one command as parsed, for its checks and its run.
class CommandLine
{
public:
    CommandLine(const QCommandLineParser &parser, const QString &positional)
        : _parser(parser), _positional(positional)
    { }

    bool is_set(const char *option) const { return _parser.isSet(QString::fromLatin1(option)); }
    QString value(const char *option) const { return _parser.value(QString::fromLatin1(option)); }
    // The command's FILE or RECORD; empty for a command that takes none.
    const QString &positional() const { return _positional; }

private:
    const QCommandLineParser &_parser;
    QString _positional;
};

class Command
{
public:
    virtual ~Command() = default;
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    const QString &name() const { return _name; }

    // Runs the command with the program's arguments (the program, then this
    // command's name, then its own): --help, the checks that every command
    // makes (no repeated option, the positional argument, no password in a
    // record's URI), then check() and run(). Returns the exit status
    // (cli/exit_status.h); usage errors print the command's help.
    int execute(const QStringList &arguments) const;

protected:
    // positional is "FILE", "RECORD" or empty for none.
    Command(const QString &name, const char *description, const char *positional,
            const char *positional_description, const QList<QCommandLineOption> &options);

    // A command of several actions is named by its name and a word
    // ("station check"); the word must follow the name.
    void set_word(const char *word);

    // The checks that only this command knows, between its options: false
    // with *problem's message for the usage error. Passes by default.
    virtual bool check(const CommandLine &line, Problem *problem) const;
    // The work, once every check has passed. Returns the exit status.
    virtual int run(const CommandLine &line) const = 0;

private:
    QString help(const QCommandLineParser &parser) const;
    int usage_error(const QCommandLineParser &parser, const QString &message) const;

    QString _name;
    QString _word;
    QString _description;
    QString _positional;
    QString _positional_description;
    QList<QCommandLineOption> _options;
};

QCommandLineOption value_option(const char *name, const char *description, const char *value);
QCommandLineOption flag_option(const char *name, const char *description);

// Writes to standard output; returns ACCEPTED, or OUTPUT_FAILED when not all
// of bytes could be written.
int write_out(const QByteArray &bytes);
// "tolvik-cli: message", then usage, on standard error. Returns USAGE.
int write_usage_error(const QString &message, const QString &usage);
