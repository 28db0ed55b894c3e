#pragma once

#include "problem.h"

#include <QLibrary>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The binding to the device maker's library: the only code that touches it.
// The library is closed, so its entry points are declared here and not taken
// from any header of the maker's.

namespace tolviklib {

// The 32-bit Windows library exports stdcall entry points; on every other
// platform the C calling convention is the only one there is.
#if defined(_WIN32) && !defined(_WIN64)
#define TOLVIKLIB_ENTRY_CALL __stdcall
#else
#define TOLVIKLIB_ENTRY_CALL
#endif

// Every function returns the result code: 0 is success, any other value failure.
using FirmwareUpdate = int32_t(TOLVIKLIB_ENTRY_CALL *)(const char *url, const unsigned char *image,
                                                       int32_t length);
using WriteKey = int32_t(TOLVIKLIB_ENTRY_CALL *)(const char *url, const char *key);
using WriteIdent = int32_t(TOLVIKLIB_ENTRY_CALL *)(const char *url, const char *key,
                                                   uint32_t serial_number,
                                                   const char *hardware_version);

enum class CallingConvention { StdCall, C };

// Which library file a platform loads, and what it says about itself.
struct LibraryChoice
{
    QString sub_folder; // "win32", "win64" or "linux"
    QString file_name; // "tolviklib.dll" or "tolviklib.so"
    CallingConvention convention;
    QString info_line; // "Detected system is ..."
};

// The library for a system name (any case) and a pointer width in bits, or no
// value when the system is none that the maker ships a library for.
std::optional<LibraryChoice> choose_library(const QString &system, int pointer_width);

// <resource dir, made absolute>/resources/<sub-folder>/<file>, with the
// platform's own separators.
QString library_path(const QString &resource_dir, const LibraryChoice &choice);

// A loaded library with its three entry points bound. It stays loaded for the
// rest of the process, whatever happens to this object.
//
// Construct on one thread before any call; afterwards the entry points may be
// called from one thread at a time (the worker). The binding takes no lock.
class Binding
{
public:
    // Picks the file for the platform, logs the platform's INFO line, loads the
    // file by its full path and binds the entry points. No binding, with
    // *problem set (Unavailable: "Unexpected OS", the loader's message, or
    // the missing entry point), when it cannot.
    static std::unique_ptr<Binding> load(const QString &resource_dir, const QString &system,
                                         int pointer_width, Problem *problem);

    Binding(const Binding &) = delete;
    Binding &operator=(const Binding &) = delete;

    // True when the library is loaded and all three entry points are bound:
    // always, for a binding that load() returned.
    bool is_bound() const { return qarn_firmware_update && qarn_write_key && qarn_write_ident; }

    // The library's own entry points; null unless is_bound().
    FirmwareUpdate qarn_firmware_update = nullptr;
    WriteKey qarn_write_key = nullptr;
    WriteIdent qarn_write_ident = nullptr;

private:
    Binding() = default;

    // Loads the platform's file; false, with *problem set, when it cannot.
    bool _get_lib(const QString &resource_dir, const QString &system, int pointer_width,
                  Problem *problem);
    template<typename Function> bool _bind(const char *name, Function *entry, Problem *problem);

    std::unique_ptr<QLibrary> _library;
};

// Creates the process-wide binding for the running platform, from the library
// files under resource_dir. Start-up thread only, before the worker starts.
// Once a binding is in place, later calls change nothing and return true; a
// failed attempt leaves none, returns false and puts the reason into *problem
// (as Binding::load does).
bool create_binding(const QString &resource_dir, Problem *problem);

// The process-wide binding, or null before create_binding has succeeded.
const Binding *binding();

} // namespace tolviklib
