#include "settings/settings.h"

#include "settings/ini_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <optional>

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <vector>
#endif

namespace {

QString config_path(const QString &program_dir)
{
    return QDir(program_dir).filePath(QLatin1String(CONFIG_NAME));
}

// The locale's codec is the system's default for text files: the ANSI code
// page on Windows, the locale's character set (as a rule UTF-8) on Linux.
std::optional<QString> decode(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // A sequence cut off at the end of the file shows only as remainingChars.
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return std::nullopt;
    return text;
}

std::optional<QString> stored_dir_name(const QString &program_dir)
{
    QFile file(config_path(program_dir));
    // QFile refuses to open a directory, so one named config.ini ends here too.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const std::optional<QString> text = decode(bytes);
    if (!text)
        return std::nullopt;
    const IniReadResult ini = read_ini(*text);
    if (!ini.ok())
        return std::nullopt;
    return ini.data.value(QLatin1String(MAIN_SECTION), QLatin1String(DIRNAME_KEY));
}

bool names_existing_entry(const QString &path)
{
    // A NUL would cut the name short on its way to the file system and so
    // test some other path.
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    return QFileInfo::exists(path);
}

} // namespace

QString get_dir_name()
{
    QString executable;
#ifdef Q_OS_WIN
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            break;
        if (length < buffer.size()) {
            executable = QString::fromWCharArray(buffer.data(), int(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    // The executable's own path, not argv[0] or the working directory: it is
    // needed before the application object exists.
    executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
#endif
    const QString dir =
        executable.isEmpty() ? QDir::currentPath() : QFileInfo(executable).absolutePath();
    return QDir::toNativeSeparators(QDir::cleanPath(dir));
}

Params get_params(const QString &program_dir)
{
    QString dir_name = stored_dir_name(program_dir).value_or(program_dir);
    if (!names_existing_entry(dir_name))
        dir_name = program_dir;
    return {{QLatin1String(DIRNAME_KEY), dir_name}};
}

QString settings_text(const Params &params, const QString &line_end)
{
    QString text = QLatin1Char('[') + QLatin1String(MAIN_SECTION) + QLatin1Char(']') + line_end;
    for (const auto &entry : params) {
        QString value = entry.second;
        value.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        value.replace(QLatin1Char('\n'), line_end + QLatin1Char('\t'));
        text += entry.first + QLatin1String(" = ") + value + line_end;
    }
    return text + line_end;
}

QString native_line_end()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

bool save_params(const Params &params, const QString &program_dir)
{
    const QString text = settings_text(params, native_line_end());
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (!codec->canEncode(text))
        return false;
    // A converter state without IgnoreHeader would put a byte-order mark first.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars != 0)
        return false;

    // The new text goes to a temporary file beside the old one and replaces it
    // only when complete, so a full disk or a crash never leaves a cut-off file.
    QSaveFile file(config_path(program_dir));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The write lands in QFileDevice's buffer; an error in emptying that
    // buffer does not stop commit() from swapping in the cut-off file, so it
    // is emptied and checked here.
    if (file.write(bytes) != bytes.size() || !file.flush())
        file.cancelWriting();
    // Fails, and removes the temporary file, once writing was cancelled.
    return file.commit();
}
