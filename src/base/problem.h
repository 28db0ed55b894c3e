#pragma once

#include <QString>

// Why a request was not done, in the words the user sees. The checks of the
// user's input and the production record report the same way, as Qt's own
// parsers do (QJsonDocument::fromJson): the function returns its value, true
// or an object, and on failure no value, false or null with *problem set,
// when the caller passed a place for it (nullptr when it does not care why).
struct Problem
{
    // How the front ends log it: a missing or malformed input is a warning; an
    // input that names something unusable, and a failed file, an error.
    enum class Level { Warning, Error };

    QString message;
    Level level = Level::Error;
    // The rules forbid the request and nothing changed; false when a file
    // could not be read or written.
    bool refused = false;

    static Problem warning(const QString &message) { return {message, Level::Warning, true}; }
    static Problem refusal(const QString &message) { return {message, Level::Error, true}; }
    static Problem failure(const QString &message) { return {message, Level::Error, false}; }
};

// Puts problem into *to when the caller asked for it. Returns false, so that
// a check can end with "return report(problem, ...);".
inline bool report(Problem *to, const Problem &problem)
{
    if (to)
        *to = problem;
    return false;
}
