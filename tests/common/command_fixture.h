#pragma once

// What a test of tolvik-cli's commands in-process has: the recording stand-in
// bound as the device library for the whole test case, with the port list
// holding its one port (bind() from initTestCase), and for each test a new
// folder with a key file in it and the stand-in answering "done" again
// (start() from init()). A test class derives from QObject and then from this.

#include "cli/device_commands.h"
#include "device/serial_ports.h"
#include "recording_library.h"
#include "test_files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class CommandFixture
{
protected:
    // False, with the reason in _recording.error(), when the stand-in cannot be bound.
    bool bind(const QString &port)
    {
        if (!_recording.bind(RECORDING_TOLVIKLIB_PATH))
            return false;
        _port = port;
        set_port_enumerator([port] { return QStringList {port}; });
        return true;
    }

    bool start(const QByteArray &key)
    {
        _recording->reset();
        _recording->set_result(0);
        _dir = std::make_unique<QTemporaryDir>();
        return _dir->isValid() && test_files::write_key_file(_dir->filePath("key.txt"), key);
    }

    // An identity write on the port with the key file, its number counted
    // by record.
    DeviceRequest ident_request(const QString &record, const QString &hardware_version) const
    {
        DeviceRequest request;
        request.operation = DeviceOperation::IdentityWrite;
        request.port = _port;
        request.key_file = _dir->filePath("key.txt");
        request.hardware_version = hardware_version;
        request.record = record;
        request.serial_from_record = true;
        return request;
    }

    RecordingFixture _recording;
    std::unique_ptr<QTemporaryDir> _dir;

private:
    QString _port;
};
