#include "device/tolviklib.h"

#include "logs/logger.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace tolviklib {

namespace {

// Why what stands at a library's path is no file to load.
QString why_no_file(const QFileInfo &file)
{
    if (!file.exists())
        return QStringLiteral("No such file or directory");
    if (file.isDir())
        return QStringLiteral("Is a directory");
    return QStringLiteral("Not a regular file");
}

bool unavailable(const QString &message, const QString &reason, Problem *problem)
{
    return report(problem, Problem::failure(Problem::Kind::Unavailable, message, reason));
}

} // namespace

std::optional<LibraryChoice> choose_library(const QString &system, int pointer_width)
{
    const QString name = system.toLower();
    if (name == QLatin1String("windows")) {
        if (pointer_width == 32)
            return LibraryChoice {QStringLiteral("win32"), QStringLiteral("tolviklib.dll"),
                                  CallingConvention::StdCall,
                                  QStringLiteral("Detected system is Win32")};
        return LibraryChoice {QStringLiteral("win64"), QStringLiteral("tolviklib.dll"),
                              CallingConvention::StdCall,
                              QStringLiteral("Detected system is Win64")};
    }
    if (name == QLatin1String("freebsd") || name.contains(QLatin1String("linux")))
        return LibraryChoice {QStringLiteral("linux"), QStringLiteral("tolviklib.so"),
                              CallingConvention::C, QStringLiteral("Detected system is Linux")};
    return std::nullopt;
}

QString library_path(const QString &resource_dir, const LibraryChoice &choice)
{
    const QString absolute = QFileInfo(resource_dir).absoluteFilePath();
    const QString joined = absolute + QLatin1String("/resources/") + choice.sub_folder
        + QLatin1Char('/') + choice.file_name;
    return QDir::toNativeSeparators(QDir::cleanPath(joined));
}

std::unique_ptr<Binding> Binding::load(const QString &resource_dir, const QString &system,
                                       int pointer_width, Problem *problem)
{
    std::unique_ptr<Binding> binding(new Binding);
    if (!binding->_get_lib(resource_dir, system, pointer_width, problem))
        return nullptr;
    if (!binding->_bind("qarn_firmware_update", &binding->qarn_firmware_update, problem)
        || !binding->_bind("qarn_write_key", &binding->qarn_write_key, problem)
        || !binding->_bind("qarn_write_ident", &binding->qarn_write_ident, problem))
        return nullptr;
    return binding;
}

bool Binding::_get_lib(const QString &resource_dir, const QString &system, int pointer_width,
                       Problem *problem)
{
    const std::optional<LibraryChoice> choice = choose_library(system, pointer_width);
    if (!choice)
        return unavailable(QStringLiteral("Unexpected OS"), QString(), problem);
    // Logged before the attempt, so that a technician sees which file was
    // wanted even when loading it fails.
    log_info(choice->info_line);

    const QString path = library_path(resource_dir, *choice);
    // For a missing file Qt's loader would go on to try "lib" + the file name
    // in the same folder, and report that name instead; the library is only
    // ever taken from its own path. What stands there instead is named, in
    // the loader's words, and a FIFO is never opened, which would block.
    const QFileInfo file(path);
    if (!file.isFile())
        return unavailable(
            QStringLiteral("Cannot load library %1: %2").arg(path, why_no_file(file)),
            why_no_file(file), problem);
    _library = std::make_unique<QLibrary>(path);
    // Some device libraries keep threads or handlers that outlive an unload;
    // the library stays for the rest of the run in any case.
    _library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!_library->load())
        return unavailable(_library->errorString(), _library->errorString(), problem);
    return true;
}

template<typename Function> bool Binding::_bind(const char *name, Function *entry, Problem *problem)
{
    // The exported symbol's type is what the maker's interface promises; the
    // loader cannot check it.
    *entry = reinterpret_cast<Function>(_library->resolve(name));
    if (*entry)
        return true;
    return unavailable(
        QStringLiteral("Missing entry point %1 in the device library %2")
            .arg(QLatin1String(name), QDir::toNativeSeparators(_library->fileName())),
        QString(), problem);
}

namespace {

std::unique_ptr<Binding> &process_binding()
{
    static std::unique_ptr<Binding> instance;
    return instance;
}

} // namespace

bool create_binding(const QString &resource_dir, Problem *problem)
{
    std::unique_ptr<Binding> &instance = process_binding();
    if (!instance)
        instance = Binding::load(resource_dir, system_name(), pointer_width(), problem);
    return instance != nullptr;
}

const Binding *binding()
{
    return process_binding().get();
}

} // namespace tolviklib
