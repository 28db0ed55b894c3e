#include "cli/command.h"

#include "cli/exit_status.h"
#include "cli/standard_output.h"
#include "record/server/server_location.h"

#include <cstdio>

namespace {

// As wide as the rest of the help: lines of at most 79 characters, broken
// between words; the description's own line breaks are kept.
QString wrapped(const QString &text)
{
    constexpr int WIDTH = 79;
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!line.isEmpty() && line.size() + 1 + word.size() > WIDTH) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

Command::Command(const QString &name, const char *description, const char *positional,
                 const char *positional_description, const QList<QCommandLineOption> &options)
    : _name(name),
      _description(QString::fromUtf8(description)),
      _positional(QString::fromLatin1(positional)),
      _positional_description(QString::fromUtf8(positional_description)),
      _options(options)
{ }

void Command::set_word(const char *word)
{
    _word = QString::fromLatin1(word);
}

bool Command::check(const CommandLine &, Problem *) const
{
    return true;
}

int Command::execute(const QStringList &arguments) const
{
    QCommandLineParser parser;
    parser.setApplicationDescription(wrapped(_description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The command's name is the first positional argument, but no argument
    // to describe: the usage line names it (help()).
    if (!_positional.isEmpty())
        parser.addPositionalArgument(_positional, _positional_description);
    // Not addHelpOption: its --help-all would offer Qt's own options.
    const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("show this help"));
    parser.addOption(help_option);
    parser.addOptions(_options);

    if (!parser.parse(arguments))
        return usage_error(parser, parser.errorText());
    if (parser.isSet(help_option))
        return write_out(help(parser).toUtf8());
    for (const QCommandLineOption &option : _options)
        if (parser.values(option).size() > 1)
            return usage_error(
                parser, QStringLiteral("--%1 given more than once").arg(option.names().first()));

    // The first positional argument is the command itself, then its word.
    QStringList positional = parser.positionalArguments().mid(1);
    if (!_word.isEmpty()) {
        if (positional.value(0) != _word)
            return usage_error(
                parser, QStringLiteral("%1 takes the word %2 first: %1 %2").arg(_name, _word));
        positional.removeFirst();
    }
    const int wanted = _positional.isEmpty() ? 0 : 1;
    if (positional.size() != wanted)
        return usage_error(
            parser,
            wanted ? QStringLiteral("%1 %2 is missing or given twice").arg(_name, _positional)
                   : QStringLiteral("Unexpected argument: %1").arg(positional.value(0)));

    // A record's URI with a password in it is refused before anything else:
    // the command line has already shown it to every user of the computer.
    QStringList locations;
    for (const QCommandLineOption &option : _options)
        if (option.valueName() == QLatin1String("RECORD"))
            locations << parser.value(option);
    if (_positional == QLatin1String("RECORD"))
        locations << positional.first();
    Problem problem;
    for (const QString &location : locations)
        if (!check_no_secret_in_location(location, &problem))
            return usage_error(parser, problem.message);

    const CommandLine line(parser, positional.value(0));
    if (!check(line, &problem))
        return usage_error(parser, problem.message);
    return run(line);
}

// Qt's help, under a usage line that names the program, not the path it was
// started by, and puts the command first, where it must go.
QString Command::help(const QCommandLineParser &parser) const
{
    const QString qt_help = parser.helpText();
    QString usage = QStringLiteral("Usage: %1 %2 [options]")
                        .arg(QLatin1String(PROGRAM),
                             _word.isEmpty() ? _name : _name + QLatin1Char(' ') + _word);
    if (!_positional.isEmpty())
        usage += QLatin1Char(' ') + _positional;
    return usage + qt_help.mid(qt_help.indexOf(QLatin1Char('\n')));
}

int Command::usage_error(const QCommandLineParser &parser, const QString &message) const
{
    return write_usage_error(message, help(parser));
}

QCommandLineOption value_option(const char *name, const char *description, const char *value)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description),
                              QString::fromLatin1(value));
}

QCommandLineOption flag_option(const char *name, const char *description)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description));
}

int write_out(const QByteArray &bytes)
{
    return write_standard_output(bytes) ? exit_status::ACCEPTED : exit_status::OUTPUT_FAILED;
}

int write_usage_error(const QString &message, const QString &usage)
{
    const QByteArray bytes =
        QStringLiteral("%1: %2\n").arg(QLatin1String(PROGRAM), message).toUtf8() + usage.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    return exit_status::USAGE;
}
