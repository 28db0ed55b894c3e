#include "text/text_table.h"

#include "logs/log_text.h"

#include <QVector>

#include <algorithm>

QByteArray format_table(const QList<QStringList> &lines)
{
    // Fields are stored text (a bench's name, a version, a port): a control
    // character in one would move the cursor, recolour the terminal or break
    // the line, so they are shown as the log shows them.
    QList<QStringList> shown;
    for (const QStringList &line : lines) {
        QStringList escaped;
        for (const QString &field : line)
            escaped << escape_control_characters(field);
        shown << escaped;
    }
    QVector<int> widths;
    for (const QStringList &line : shown) {
        if (widths.size() < line.size())
            widths.resize(line.size());
        for (int i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], int(line.at(i).size()));
    }
    QString text;
    for (const QStringList &line : shown) {
        QString out;
        for (int i = 0; i < line.size(); ++i) {
            if (i > 0)
                out += QLatin1String("  ");
            out += line.at(i).leftJustified(widths[i]);
        }
        // No blanks trailing after the last column.
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        text += out + QLatin1Char('\n');
    }
    return text.toUtf8();
}
