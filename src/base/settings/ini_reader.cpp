#include "settings/ini_reader.h"

#include <QStringList>

namespace {

QStringList split_lines(const QString &text)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normalised.split(QLatin1Char('\n'));
}

int indent_of(const QString &line)
{
    int indent = 0;
    while (indent < line.size() && line.at(indent).isSpace())
        ++indent;
    return indent;
}

std::optional<IniData> fault_at_line(int number, const char *what, Problem *problem)
{
    report(problem,
           Problem::failure(Problem::Kind::Malformed,
                            QStringLiteral("line %1: %2").arg(number).arg(QLatin1String(what))));
    return std::nullopt;
}

} // namespace

std::optional<QString> IniData::value(const QString &section, const QString &key) const
{
    for (const IniSection &candidate : sections) {
        if (candidate.name != section)
            continue;
        for (const auto &entry : candidate.entries) {
            if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
                return entry.second;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<IniData> read_ini(const QString &text, Problem *problem)
{
    IniData result;
    IniSection *section = nullptr;
    // The entry whose value later, deeper indented lines continue, if any.
    QString *open_value = nullptr;
    int open_indent = 0;
    // Blank lines seen inside an open value; they count only if the value goes on.
    int pending_blank_lines = 0;

    const QStringList lines = split_lines(text);
    for (int index = 0; index < lines.size(); ++index) {
        const int number = index + 1;
        const QString &line = lines.at(index);
        const QString stripped = line.trimmed();

        if (stripped.isEmpty()) {
            if (open_value)
                ++pending_blank_lines;
            continue;
        }
        if (stripped.startsWith(QLatin1Char('#')) || stripped.startsWith(QLatin1Char(';')))
            continue;

        const int indent = indent_of(line);
        if (open_value && indent > open_indent) {
            for (; pending_blank_lines > 0; --pending_blank_lines)
                open_value->append(QLatin1Char('\n'));
            open_value->append(QLatin1Char('\n'));
            open_value->append(stripped);
            continue;
        }
        open_value = nullptr;
        pending_blank_lines = 0;

        const int close = stripped.lastIndexOf(QLatin1Char(']'));
        if (stripped.startsWith(QLatin1Char('[')) && close > 0) {
            const QString name = stripped.mid(1, close - 1);
            for (const IniSection &existing : qAsConst(result.sections)) {
                if (existing.name == name)
                    return fault_at_line(number, "section opened twice", problem);
            }
            result.sections.append(IniSection {name, {}});
            section = &result.sections.last();
            continue;
        }

        if (!section)
            return fault_at_line(number, "text before the first section header", problem);

        int delimiter = -1;
        for (int i = 0; i < stripped.size(); ++i) {
            if (stripped.at(i) == QLatin1Char('=') || stripped.at(i) == QLatin1Char(':')) {
                delimiter = i;
                break;
            }
        }
        const QString key = delimiter < 0 ? QString() : stripped.left(delimiter).trimmed();
        if (key.isEmpty())
            return fault_at_line(number, "neither a header, a key line nor a comment", problem);
        for (const auto &entry : qAsConst(section->entries)) {
            if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
                return fault_at_line(number, "key given twice in one section", problem);
        }
        section->entries.append({key, stripped.mid(delimiter + 1).trimmed()});
        open_value = &section->entries.last().second;
        open_indent = indent;
    }
    return result;
}
