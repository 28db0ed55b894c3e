#pragma once

// Test side of the recording stand-in for the device library
// (tests/fixtures/recording_tolviklib.cpp): installs a copy into a resource
// directory and reads back what the binding handed to it.

#include "device/tolviklib.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

// The folder and file name in which the running platform's binding looks
// for the library: resources/linux/tolviklib.so, resources/win64/tolviklib.dll...
inline tolviklib::LibraryChoice running_library()
{
    return *tolviklib::choose_library(system_name(), pointer_width());
}

// Copies library into <resource_dir>/resources/<sub_folder>/<file_name>, where
// the binding looks for it, by default the running platform's binding. False
// when the copy cannot be made.
inline bool install_device_library(const QString &library, const QString &resource_dir,
                                   const QString &sub_folder = running_library().sub_folder,
                                   const QString &file_name = running_library().file_name)
{
    const QString folder = resource_dir + QStringLiteral("/resources/") + sub_folder;
    if (!QDir().mkpath(folder))
        return false;
    const QString target = folder + QLatin1Char('/') + file_name;
    QFile::remove(target);
    return QFile::copy(library, target);
}

// The recording functions of one loaded copy of the stand-in. Open it on the
// path the binding loaded, so that both share the one loaded instance.
class RecordingLibrary
{
public:
    explicit RecordingLibrary(const QString &path) : _library(path)
    {
        _library.setLoadHints(QLibrary::PreventUnloadHint);
        _reset = reinterpret_cast<void (*)()>(_library.resolve("recording_reset"));
        _set_result = reinterpret_cast<void (*)(int32_t)>(_library.resolve("recording_set_result"));
        _set_call_hook =
            reinterpret_cast<void (*)(void (*)())>(_library.resolve("recording_set_call_hook"));
        _calls = reinterpret_cast<int (*)()>(_library.resolve("recording_calls"));
        _field = reinterpret_cast<int64_t (*)(const char *, char *, int64_t)>(
            _library.resolve("recording_field"));
        _image_length = reinterpret_cast<int32_t (*)()>(_library.resolve("recording_image_length"));
        _image_was_null = reinterpret_cast<int (*)()>(_library.resolve("recording_image_was_null"));
        _serial_number =
            reinterpret_cast<uint32_t (*)()>(_library.resolve("recording_serial_number"));
        _hold_calls = reinterpret_cast<void (*)(int)>(_library.resolve("recording_hold_calls"));
        _wait_for_held_call =
            reinterpret_cast<int (*)(int)>(_library.resolve("recording_wait_for_held_call"));
    }

    bool is_loaded() const
    {
        return _reset && _set_result && _set_call_hook && _calls && _field && _image_length
            && _image_was_null && _serial_number && _hold_calls && _wait_for_held_call;
    }
    QString error() const { return _library.errorString(); }

    void reset() { _reset(); }
    void set_result(int32_t code) { _set_result(code); }
    // hook runs inside every entry point, on the calling thread.
    void set_call_hook(void (*hook)()) { _set_call_hook(hook); }
    // Held, every entry point waits inside until released (or reset), as a
    // slow device keeps the caller waiting.
    void hold_calls() { _hold_calls(1); }
    void release_calls() { _hold_calls(0); }
    // True once a call waits to be released.
    bool wait_for_held_call(int timeout_ms = 10000) { return _wait_for_held_call(timeout_ms) != 0; }

    int calls() const { return _calls(); }
    QByteArray entry() const { return field("entry"); }
    QByteArray url() const { return field("url"); }
    QByteArray key() const { return field("key"); }
    QByteArray version() const { return field("version"); }
    // The bytes the length argument covered.
    QByteArray image() const { return field("image"); }
    // The same bytes as the call's buffer holds when the call returns.
    QByteArray image_at_return() const { return field("image_at_return"); }
    int32_t image_length() const { return _image_length(); }
    bool image_was_null() const { return _image_was_null() != 0; }
    uint32_t serial_number() const { return _serial_number(); }

private:
    QByteArray field(const char *name) const
    {
        const int64_t size = _field(name, nullptr, 0);
        if (size <= 0)
            return QByteArray();
        QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
        _field(name, bytes.data(), size);
        return bytes;
    }

    QLibrary _library;
    void (*_reset)() = nullptr;
    void (*_set_result)(int32_t) = nullptr;
    void (*_set_call_hook)(void (*)()) = nullptr;
    int (*_calls)() = nullptr;
    int64_t (*_field)(const char *, char *, int64_t) = nullptr;
    int32_t (*_image_length)() = nullptr;
    int (*_image_was_null)() = nullptr;
    uint32_t (*_serial_number)() = nullptr;
    void (*_hold_calls)(int) = nullptr;
    int (*_wait_for_held_call)(int) = nullptr;
};

// Installs the stand-in into resource_dir, binds it as the process's device
// library and opens its recording side on the copy the binding loaded. Null,
// with error set, when any of that fails.
inline std::unique_ptr<RecordingLibrary>
bind_recording_library(const QString &library, const QString &resource_dir, QString *error)
{
    if (!install_device_library(library, resource_dir)) {
        *error = QStringLiteral("cannot install ") + library;
        return nullptr;
    }
    Problem problem;
    if (!tolviklib::create_binding(resource_dir, &problem)) {
        *error = problem.message;
        return nullptr;
    }
    const tolviklib::LibraryChoice running = running_library();
    auto recording = std::make_unique<RecordingLibrary>(resource_dir + QStringLiteral("/resources/")
                                                        + running.sub_folder + QLatin1Char('/')
                                                        + running.file_name);
    if (!recording->is_loaded()) {
        *error = recording->error();
        return nullptr;
    }
    return recording;
}

// The recording stand-in bound as this process's device library for a whole
// test case: bind() from initTestCase, then the recording side through ->.
// The library goes into a resource folder of the fixture's own, or into the
// installation folder a test gives.
class RecordingFixture
{
public:
    // False, with the reason in error(), when it cannot be bound.
    bool bind(const QString &library, const QString &folder = QString())
    {
        if (folder.isEmpty() && !_resources.isValid()) {
            _error = QStringLiteral("cannot make a resource folder: ") + _resources.errorString();
            return false;
        }
        _recording =
            bind_recording_library(library, folder.isEmpty() ? _resources.path() : folder, &_error);
        return _recording != nullptr;
    }

    QString error() const { return _error; }
    RecordingLibrary *operator->() const { return _recording.get(); }

private:
    QTemporaryDir _resources;
    std::unique_ptr<RecordingLibrary> _recording;
    QString _error;
};
