#include "settings/settings.h"

#include "files/regular_file.h"
#include "platform/platform.h"
#include "settings/ini_reader.h"
#include "settings/settings_encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <vector>
#endif

namespace {

QString config_path(const QString &program_dir)
{
    return QDir(program_dir).filePath(QLatin1String(CONFIG_NAME));
}

// The file's bytes when it is a regular file of sane size. It is read at
// start-up, before the window exists: a FIFO would block the open until some
// writer came, and a link to a device such as /dev/zero would be read until
// memory ran out.
std::optional<QByteArray> regular_file_bytes(const QString &path)
{
    // Never opened unless a regular file, and never waited on.
    QFile file;
    if (!open_regular_file(file, path, nullptr))
        return std::nullopt;
    // Bounded, even if the file grows while it is read.
    const QByteArray bytes = file.read(MAX_CONFIG_FILE_SIZE + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > MAX_CONFIG_FILE_SIZE)
        return std::nullopt;
    return bytes;
}

std::optional<QString> stored_dir_name(const QString &program_dir)
{
    // A directory named config.ini is no regular file, so it ends here too.
    const std::optional<QByteArray> bytes = regular_file_bytes(config_path(program_dir));
    if (!bytes)
        return std::nullopt;
    const std::optional<QString> text =
        decode_settings(*bytes, system_name(), QTextCodec::codecForLocale());
    if (!text)
        return std::nullopt;
    // get_params never fails: a file that is no INI text counts as none.
    const std::optional<IniData> ini = read_ini(*text, nullptr);
    if (!ini)
        return std::nullopt;
    return ini->value(QLatin1String(MAIN_SECTION), QLatin1String(DIRNAME_KEY));
}

#ifdef Q_OS_UNIX
// The file that replaces config.ini keeps the owner (where the saving user may
// give it away: root), the group and the permission bits of the file it
// replaces. A package makes config.ini root's, writable by the group that
// services devices; a save by root, who may write the folder and so gets a
// new file, would otherwise make it root's own and lock that group out. For a
// file written in place these are its own already. Each step that the system
// refuses is left out: the save itself never fails for it.
void keep_owner_group_and_mode(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0
        && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // A user outside the old file's group: the new file has the user's.
    }
    // After the change of owner, which clears set-user-ID bits; those and the
    // like are not carried over, only who may read and write.
    if (::fchmod(fd, old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0) {
        // Written in place by a user who does not own it: the mode is its own.
    }
}
#endif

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
    const std::optional<QByteArray> encoded = encode_settings(
        settings_text(params, native_line_end()), system_name(), QTextCodec::codecForLocale());
    if (!encoded)
        return false;
    const QByteArray &bytes = *encoded;

    // The new text goes to a temporary file beside the old one and replaces it
    // only when complete, so a full disk or a crash never leaves a cut-off file.
    const QString path = config_path(program_dir);
    // QSaveFile writes through a link and renames its new file over the
    // link's target: a config.ini linked to a device would have the device
    // node replaced by a plain file (with root's rights, /dev/zero itself),
    // and one that is a FIFO would be replaced by a file or, written
    // directly, block the close. Only a regular file or none is replaced.
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isFile())
        return false;
#ifdef Q_OS_UNIX
    // Through a link, as QSaveFile goes: the attributes of the file replaced.
    struct stat old_status
    {
    };
    const bool replaces = ::stat(QFile::encodeName(path).constData(), &old_status) == 0;
#endif
    QSaveFile file(path);
    // A program directory that only lets config.ini itself be written (no new
    // files beside it) still gets its settings saved, then in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
#ifdef Q_OS_UNIX
    if (replaces)
        keep_owner_group_and_mode(file.handle(), old_status);
#endif
    // The write lands in QFileDevice's buffer; an error in emptying that
    // buffer does not stop commit() from swapping in the cut-off file, so it
    // is emptied and checked here.
    if (file.write(bytes) != bytes.size() || !file.flush())
        file.cancelWriting();
    // Fails, and removes the temporary file, once writing was cancelled.
    return file.commit();
}
