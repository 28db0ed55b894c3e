// The key file's decoding against a strict UTF-8 decoder written here from
// the well-formed byte sequences of the Unicode standard: a file is a key
// exactly when it is well-formed UTF-8 without a NUL, and the key is its text
// with CR LF and a lone CR turned into LF, nothing else changed (a leading
// byte-order mark stays as U+FEFF).

#include "fuzz_check.h"
#include "requests/key_file.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Well-formed UTF-8 decoded to UTF-16, or nothing. Overlong forms, surrogate
// code points, code points beyond U+10FFFF and cut-off sequences are errors.
std::optional<QString> strict_utf8(const uint8_t *data, std::size_t size)
{
    QString text;
    std::size_t i = 0;
    while (i < size) {
        const uint8_t lead = data[i];
        int extra;
        char32_t c;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead < 0x80) {
            extra = 0;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0; // no overlong form
            if (lead == 0xED)
                high = 0x9F; // no surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90; // no overlong form
            if (lead == 0xF4)
                high = 0x8F; // nothing beyond U+10FFFF
        } else {
            return std::nullopt;
        }
        if (size - i - 1 < std::size_t(extra))
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const uint8_t next = data[i + std::size_t(k)];
            const uint8_t min = k == 1 ? low : 0x80;
            const uint8_t max = k == 1 ? high : 0xBF;
            if (next < min || next > max)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        i += std::size_t(extra) + 1;
        if (c >= 0x10000) {
            text += QChar(ushort(0xD800 + ((c - 0x10000) >> 10)));
            text += QChar(ushort(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            text += QChar(ushort(c));
        }
    }
    return text;
}

QString with_line_feeds(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\r')) {
            out += QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

QString key_path()
{
    static QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        std::abort();
    }
    return dir.filePath(QStringLiteral("key.txt"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size > std::size_t(MAX_KEY_FILE_SIZE))
        return 0;
    const QString path = key_path();
    {
        QFile file(path);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
        FUZZ_CHECK(written, "the key file is written");
    }

    Problem problem;
    const std::optional<QString> result = read_key_file(path, &problem);

    // tolvik-cli's check in locked memory agrees with the window's decoding
    // followed by the key's rules, word for word.
    {
        LockedText locked(size);
        FUZZ_CHECK(locked.data() != nullptr, "memory for the key");
        if (size > 0)
            std::memcpy(locked.data(), data, size);
        locked.set_size(size);
        Problem locked_problem;
        const bool taken = check_key_text(locked, &locked_problem);
        Problem window_problem = problem;
        const bool window_takes = result && check_key(*result, &window_problem);
        FUZZ_CHECK_EQUAL(locked_problem.message, window_problem.message,
                         "both checks give the same verdict");
        FUZZ_CHECK(taken == window_takes, "both checks take the same keys");
        // Compared as the bytes the device gets: QString::fromUtf8 drops a
        // leading byte order mark that both hand to the library.
        if (taken)
            FUZZ_CHECK(QByteArray(locked.data(), int(locked.size())) == result->toUtf8(),
                       "both give the same key");
    }
    const std::optional<QString> text = strict_utf8(data, size);
    if (!text) {
        FUZZ_CHECK_EQUAL(problem.message, QStringLiteral("Key file is not valid UTF-8"),
                         "ill-formed UTF-8 is refused as such");
        FUZZ_CHECK(!result, "a refused file gives no key");
        return 0;
    }
    if (text->contains(QChar(0))) {
        FUZZ_CHECK_EQUAL(problem.message, QStringLiteral("Key file contains a NUL character"),
                         "a NUL is refused as such");
        FUZZ_CHECK(!result, "a refused file gives no key");
        return 0;
    }
    FUZZ_CHECK_EQUAL(problem.message, QString(), "well-formed UTF-8 without a NUL is a key");
    FUZZ_CHECK_EQUAL(result.value_or(QString()), with_line_feeds(*text),
                     "the key is the file's text with line feeds for its line ends");
    return 0;
}
