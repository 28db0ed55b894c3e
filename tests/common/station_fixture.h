#pragma once

// What every whole-process test of a station's runs has: a working folder of
// its own for each test function (set_up() from init()), key.txt there
// holding the test's key, as only its owner may read it, and the record
// line3.sqlite with its counter at 5000, as the tests' station files name
// them. Needs root, as the simulators behind port names do. A test class
// derives from QObject and then from this.

#include "cli_process.h"
#include "test_files.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <utility>

class StationFixture
{
public:
    explicit StationFixture(QByteArray key) : _key(std::move(key)) { }

protected:
    // Skips the test unless this is root; a failed step fails it, so that its
    // function does not run.
    void set_up()
    {
        if (skip_unless_root())
            return;
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(test_files::write_key_file(path("key.txt"), _key));
        _record = path("line3.sqlite");
        make_record_at(_dir->path(), _record, 5000);
    }

    QString path(const QString &name) const { return _dir->filePath(name); }
    QJsonArray rows() const { return record_rows(_dir->path(), _record); }

    std::unique_ptr<QTemporaryDir> _dir;
    QString _record;

private:
    QByteArray _key;
};
