#include "logs/log_text.h"

namespace {

void append_hex(std::string &out, const char *lead, unsigned value, int digits)
{
    static const char HEX[] = "0123456789abcdef";
    out += lead;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += HEX[(value >> shift) & 0xF];
}

// The length of the well-formed UTF-8 sequence at text[i..], or 0.
std::size_t sequence_length(std::string_view text, std::size_t i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead < 0xC2 || lead > 0xF4 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

std::string escape_control_characters(std::string_view utf8, bool keep_continuations)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char byte = static_cast<unsigned char>(utf8[i]);
        if (byte == '\n' && keep_continuations && i + 1 < utf8.size() && utf8[i + 1] == '\t') {
            out += "\n\t";
            i += 2;
        } else if (byte == '\r' && keep_continuations && i + 2 < utf8.size() && utf8[i + 1] == '\n'
                   && utf8[i + 2] == '\t') {
            // The same continuation with a CR LF line end, written as LF;
            // the console makes its line ends CR LF where the system has them.
            out += "\n\t";
            i += 3;
        } else if (byte == '\n') {
            out += "\\n";
            ++i;
        } else if (byte == '\r') {
            out += "\\r";
            ++i;
        } else if (byte == '\t') {
            out += "\\t";
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += char(byte);
            ++i;
        } else if (const std::size_t length = byte >= 0x80 ? sequence_length(utf8, i) : 0) {
            const unsigned char second = static_cast<unsigned char>(utf8[i + 1]);
            // U+0080..U+009F, and U+2028, U+2029.
            if (byte == 0xC2 && second < 0xA0) {
                append_hex(out, "\\u", second, 4);
            } else if (byte == 0xE2 && second == 0x80
                       && (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
                append_hex(out, "\\u", 0x2000u | (static_cast<unsigned char>(utf8[i + 2]) & 0x3F),
                           4);
            } else {
                out.append(utf8.substr(i, length));
            }
            i += length;
        } else {
            // The other control characters, and a byte of no UTF-8 sequence.
            append_hex(out, "\\x", byte, 2);
            ++i;
        }
    }
    return out;
}

QString escape_control_characters(const QString &text)
{
    return QString::fromStdString(escape_control_characters(text.toStdString()));
}
