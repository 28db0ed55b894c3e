// The settings file: whatever the reader takes from a file survives a save
// and a second read unchanged.
//
// - In text: every entry of every section that read_ini returns, written by
//   settings_text with either line end, reads back as the same key and value.
//   The reader only ever returns what the dialect can carry (values trimmed,
//   no line of a continuation that looks like a comment), so this holds for
//   every entry.
// - On disk: get_params on the file returns the stored "dirname" when it names
//   an existing entry, else the program directory; save_params of that value
//   writes exactly settings_text's bytes, and get_params reads it back.

#include "fuzz_check.h"
#include "settings/ini_reader.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

struct Folders
{
    Folders()
    {
        if (!root.isValid() || !QDir(root.path()).mkpath(QStringLiteral("read"))
            || !QDir(root.path()).mkpath(QStringLiteral("save"))) {
            std::fprintf(stderr, "cannot create the temporary folders\n");
            std::abort();
        }
    }

    QTemporaryDir root;
    // The program directories of the file read and of the file saved.
    const QString read_dir = root.filePath(QStringLiteral("read"));
    const QString save_dir = root.filePath(QStringLiteral("save"));
};

Folders &folders()
{
    static Folders f;
    return f;
}

void write_file(const QString &path, const uint8_t *data, std::size_t size)
{
    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
    FUZZ_CHECK(written, "the settings file is written");
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), "the saved settings file is readable");
    return file.readAll();
}

// The stored text as the reader decodes it: the locale's encoding (UTF-8
// here), strict, with a byte-order mark kept as a character.
std::optional<QString> decode(const uint8_t *data, std::size_t size)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForLocale()->toUnicode(
        reinterpret_cast<const char *>(data), int(size), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return std::nullopt;
    return text;
}

void check_round_trip(const Params &entries, const QString &line_end)
{
    const std::optional<IniData> again = read_ini(settings_text(entries, line_end), nullptr);
    FUZZ_CHECK(again.has_value(), "what settings_text writes reads without error");
    FUZZ_CHECK(again->sections.size() == 1, "what settings_text writes is one section");
    const IniSection &section = again->sections.first();
    FUZZ_CHECK_EQUAL(section.name, QLatin1String(MAIN_SECTION), "the section is MAIN");
    FUZZ_CHECK(section.entries.size() == entries.size(), "every entry reads back, no other");
    for (int i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK_EQUAL(section.entries.at(i).first, entries.at(i).first,
                         "a key reads back unchanged");
        FUZZ_CHECK_EQUAL(section.entries.at(i).second, entries.at(i).second,
                         "a value reads back unchanged");
    }
}

bool names_existing_entry(const QString &path)
{
    return !path.isEmpty() && !path.contains(QChar(0)) && QFileInfo::exists(path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The settings file is in the locale's encoding; the tests run in UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    Folders &dirs = folders();

    std::optional<QString> stored;
    if (const std::optional<QString> text = decode(data, size)) {
        const std::optional<IniData> ini = read_ini(*text, nullptr);
        if (ini) {
            for (const IniSection &section : ini->sections) {
                check_round_trip(section.entries, QStringLiteral("\n"));
                check_round_trip(section.entries, QStringLiteral("\r\n"));
                for (const auto &entry : section.entries)
                    check_round_trip({entry}, QStringLiteral("\n"));
            }
            stored = ini->value(QLatin1String(MAIN_SECTION), QLatin1String(DIRNAME_KEY));
        }
    }

    write_file(QDir(dirs.read_dir).filePath(QLatin1String(CONFIG_NAME)), data, size);
    const Params params = get_params(dirs.read_dir);
    FUZZ_CHECK(params.size() == 1 && params.first().first == QLatin1String(DIRNAME_KEY),
               "get_params gives exactly the entry dirname");
    const QString dir_name = params.first().second;
    FUZZ_CHECK_EQUAL(dir_name, stored && names_existing_entry(*stored) ? *stored : dirs.read_dir,
                     "the stored value when it names an existing entry, else the program "
                     "directory");

    // Saved and read again, the value is the same.
    FUZZ_CHECK(save_params(params, dirs.save_dir), "a value that was read can be saved");
    FUZZ_CHECK(read_file(QDir(dirs.save_dir).filePath(QLatin1String(CONFIG_NAME)))
                   == settings_text(params, native_line_end()).toUtf8(),
               "the saved file holds exactly the settings text");
    const Params again = get_params(dirs.save_dir);
    FUZZ_CHECK_EQUAL(again.first().second, dir_name, "a saved value reads back unchanged");
    return 0;
}
