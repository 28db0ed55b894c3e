#pragma once

#include <QString>

#include <string>
#include <string_view>

// Text from outside the program (file names, paths, ports, versions, the
// device library's and the record's messages) as the log writes it: every
// control character written as an escape, so that no name can start a line
// of its own that passes for the program's, or send a terminal its commands
// (ESC, BEL, CR, backspace). Both handlers write every message through it, so
// the window shows the same text as standard error.
//
// Escapes: "\n", "\r", "\t"; "\xHH" for the other C0 controls, DEL and bytes
// that are no UTF-8; "\u0085" and the like for the C1 controls and the line
// and paragraph separators U+2028 and U+2029. Everything else, backslashes
// included, is kept as it is.

// utf8 with its control characters escaped. With keep_continuations, an LF
// (or CR LF) followed by a tab is kept, as LF and the tab: the program's own
// records of several lines lead every line after the first with a tab.
std::string escape_control_characters(std::string_view utf8, bool keep_continuations = false);

// The same for a text, for the pieces of outside text in a record of several
// lines, whose own line breaks must not pass for the record's.
QString escape_control_characters(const QString &text);
