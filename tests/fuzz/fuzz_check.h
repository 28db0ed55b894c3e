#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// An oracle's verdict: a broken rule aborts the run, so libFuzzer keeps the
// input as a crash and the run fails like any sanitizer report.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: rule broken: %s\n  (%s)\n", __FILE__, __LINE__, what,     \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// Text for a report: every character outside printable ASCII as \uXXXX.
inline QByteArray printable(const QString &text)
{
    QByteArray out;
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        if (u >= 0x20 && u < 0x7F && u != '\\')
            out += char(u);
        else
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')).toLatin1();
    }
    return out;
}

// FUZZ_CHECK for two texts that must be equal, printing both when they are not.
#define FUZZ_CHECK_EQUAL(actual, expected, what)                                                   \
    do {                                                                                           \
        const QString fuzz_actual_ = (actual);                                                     \
        const QString fuzz_expected_ = (expected);                                                 \
        if (fuzz_actual_ != fuzz_expected_) {                                                      \
            std::fprintf(stderr,                                                                   \
                         "%s:%d: rule broken: %s\n  actual:   \"%s\"\n  expected: \"%s\"\n",       \
                         __FILE__, __LINE__, what, printable(fuzz_actual_).constData(),            \
                         printable(fuzz_expected_).constData());                                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
