#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QTextCodec;

// How the text of the settings file becomes bytes and back on system
// ("windows", "linux", ...), locale being the locale's codec (the ANSI code
// page on Windows). Pure; safe on any thread.
//
// On Windows the file is written in UTF-8 without a byte-order mark: a folder
// name there may hold any character, and the ANSI code page holds few (no
// Japanese on a Western system). It is read as UTF-8 when its bytes are
// valid UTF-8, and otherwise in the ANSI code page, in which the files of
// earlier versions were written; a file of ASCII alone reads the same either
// way. Elsewhere the locale's encoding is used both ways, as it always was.
//
// No value when the text cannot be written (a lone surrogate, or a character
// the locale's encoding lacks) or the bytes cannot be read in the encoding.
// A leading byte-order mark is kept as U+FEFF, which no reader of the file
// takes for blank, so such a file fails its first line instead of being read
// as if the mark were not there.
std::optional<QByteArray> encode_settings(const QString &text, const QString &system,
                                          QTextCodec *locale);
std::optional<QString> decode_settings(const QByteArray &bytes, const QString &system,
                                       QTextCodec *locale);
