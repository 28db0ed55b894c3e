#pragma once

#include <QString>

// Why a request was not done. Every unit reports the same way, as Qt's own
// parsers do (QJsonDocument::fromJson): the function returns its value, true
// or an object, and on failure no value, false or null with *problem set,
// when the caller passed a place for it (nullptr when it does not care why).
//
// The message is complete, in the words the user sees. A caller that words a
// problem its own way (a short note beside a field, the key on standard input
// rather than in a file) chooses by kind and takes the system's own words from
// reason; it never edits message.
struct Problem
{
    // What went wrong.
    enum class Kind {
        // The user's input.
        Missing, // not given: an empty field, an absent option
        Malformed, // not in its form: a version, a serial number, a port's name, an INI line
        NotUtf8, // bytes that are no valid UTF-8 text
        NulCharacter, // text with a NUL inside, where the device library would cut it short
        TooLong, // more characters than its field holds
        TooLarge, // more than the device, its library or the record takes: bytes, a number
        Exposed, // would show a secret to others: a key file others may read, a password in
        // a record's URI, a key typed on a terminal
        // Files and streams.
        NotFound, // nothing at the path
        Folder, // a folder where a file belongs
        NotRegular, // a FIFO, a device or a socket where a regular file belongs
        FileError, // could not be opened, read or written: the system's words in reason
        Cancelled, // stopped on request before the end
        // The device, the display, the production record.
        Unavailable, // the port, the device library or the display cannot be used
        Damaged, // a file whose content is broken, or of a version this program does not know
        Forbidden, // the rules of the production record, or of a station's job, forbid the
        // request; nothing changed
        Failed, // the production record's database or server failed the request
    };

    // How the front ends log it, the one rule for every unit:
    // - Warning: the user's input is missing or refused by its own rules, and
    //   nothing was tried; the user corrects the input and asks again. The key
    //   is input wherever it comes from (its field, its file, standard input),
    //   so every problem in getting it is a warning.
    // - Error: what the request uses failed or cannot be used: the firmware
    //   file, the device, its port or its library, the display, the production
    //   record (its file, its server, its rules), the program's own files.
    enum class Level { Warning, Error };

    Kind kind = Kind::Failed;
    QString message;
    Level level = Level::Error;
    // The system's own words for the cause (the text of errno, the loader's,
    // the driver's), where it gave any; message already holds them.
    QString reason;

    // The user's input is missing or refused: a warning.
    static Problem input(Kind kind, const QString &message, const QString &reason = QString())
    {
        return {kind, message, Level::Warning, reason};
    }
    // What the request uses failed or cannot be used: an error.
    static Problem failure(Kind kind, const QString &message, const QString &reason = QString())
    {
        return {kind, message, Level::Error, reason};
    }
};

// Puts problem into *to when the caller asked for it. Returns false, so that
// a check can end with "return report(problem, ...);".
inline bool report(Problem *to, const Problem &problem)
{
    if (to)
        *to = problem;
    return false;
}
