#pragma once

#include "problem.h"

#include <QPair>
#include <QString>
#include <QVector>

#include <optional>

// A reader for the small INI dialect of the settings file, written by hand
// because the general-purpose readers at hand rewrite values (escapes, "%"
// substitution) or cut inline "#" and ";" off them.
//
// The dialect: "#" or ";" as the first non-blank character makes a comment
// line; there are no end-of-line comments. "[name]" opens a section, names
// compared exactly. "key = value" or "key: value", split at the first "=" or
// ":", blanks around key and value dropped, keys compared without letter case.
// A line indented deeper than its key line continues the value after a line
// break; blank lines between continuation lines stand for empty lines of the
// value. Line ends may be CR LF, LF or a lone CR.

struct IniSection
{
    QString name;
    // Keys as written, values with their line breaks, in file order.
    QVector<QPair<QString, QString>> entries;
};

struct IniData
{
    QVector<IniSection> sections;

    // The value of key (any letter case) in the section named exactly section.
    std::optional<QString> value(const QString &section, const QString &key) const;
};

// Parses decoded text. Any fault makes the whole text count as unreadable: no
// value, with *problem (Malformed) saying why, with the line number ("line 3:
// key given twice in one section"). Pure; safe on any thread.
std::optional<IniData> read_ini(const QString &text, Problem *problem);
