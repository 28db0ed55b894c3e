// The production record in an SQLite file, where only a file has it to show:
// the schema and its migration, files that are no record of this program,
// SQLite's read-only errors told apart, and the printed forms of a row. The
// rules for the counter, reservations, outcomes and many writers at once are
// tst_record_backends' table, run on the file on every platform and on the
// server where there is one.

#include "device/device_operations.h"
#include "record/high_water_file.h"
#include "record/production_record.h"
#include "record/record_format.h"
#include "record/sqlite/sqlite_file.h"

#include "planned_operations.h"
#include "test_files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

using Mode = ProductionRecord::OpenMode;

// Reads one value with a connection of the test's own, as another program would.
QVariant query_value(const QString &path, const QString &sql)
{
    // Declared outside the inner block so that it outlives the connection. It stays invalid when
    // the file cannot be opened or the statement gives no row, and then converts to 0 or an empty
    // string.
    QVariant value;
    {
        // The inner block destroys the query and the connection handle before removeDatabase()
        // below. Qt requires that order: a connection removed while a handle still uses it brings
        // a warning and leaves its queries unusable.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "probe");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            // A statement without a result, such as CREATE TABLE, takes effect in exec() and then
            // fails next(). The caller gets an invalid value, yet the file is changed.
            if (query.exec(sql) && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase("probe");
    return value;
}

} // namespace

// Every test function, and every data row of one, starts in an empty directory made by init(). No
// record exists until the test makes one, and no test sees another's file.
class TestProductionRecord : public QObject
{
    Q_OBJECT

private:
    QString path() const { return _dir->filePath("record.sqlite"); }

    // Opens or makes the record at path() and sets its counter. Null means that the opening
    // failed. A refused counter only gives a warning here, and the open record is still returned.
    std::unique_ptr<ProductionRecord> create(quint64 next)
    {
        Problem problem;
        auto record = ProductionRecord::open(path(), Mode::CreateIfMissing, &problem);
        // The order of the two checks matters: set_next_serial() is reached only with a record to
        // call it on.
        if (!record || !record->set_next_serial(next, &problem))
            qWarning("%s", qPrintable(problem.message));
        return record;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. Assigning the new directory
    // destroys the one before, which deletes its files.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void a_new_record_has_the_schema_version_and_a_durable_journal()
    {
        // The returned record is a temporary and is gone when this statement ends. The queries
        // below therefore read what was left in the file, not the state of an open connection.
        QVERIFY(create(1000));
        QCOMPARE(query_value(path(), "PRAGMA user_version").toInt(), RECORD_SCHEMA_VERSION);
        // WAL is the journal mode that SQLite keeps in the database file itself, so a new
        // connection reports it without having set it.
        QCOMPARE(query_value(path(), "PRAGMA journal_mode").toString(), QString("wal"));
        QCOMPARE(query_value(path(), "SELECT next_serial FROM counter").toLongLong(), 1000);
    }

    void a_record_of_schema_1_is_migrated_and_gets_its_high_water_file_from_its_rows()
    {
        // As the previous release left it: schema 1, no resolution columns,
        // no high-water file.
        {
            // The old record is built over a plain connection, in a block of its own, so that it
            // is closed and removed before ProductionRecord opens the file.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "old");
            db.setDatabaseName(path());
            QVERIFY(db.open());
            // The order counts: each table must exist before its INSERT. The counter stands at 31,
            // one past the only row's number 30, as it would after a normal run.
            for (const char *sql :
                 {"CREATE TABLE counter (id INTEGER PRIMARY KEY CHECK (id = 1),"
                  " next_serial INTEGER NOT NULL CHECK (next_serial BETWEEN 0 AND 4294967296))",
                  "CREATE TABLE operations (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                  " started_utc TEXT NOT NULL, finished_utc TEXT, bench TEXT NOT NULL,"
                  " port TEXT NOT NULL, operation TEXT NOT NULL, serial_number INTEGER,"
                  " hardware_version TEXT, firmware_size INTEGER, firmware_sha256 TEXT,"
                  " result_code INTEGER, outcome TEXT NOT NULL)",
                  "INSERT INTO counter VALUES (1, 31)",
                  "INSERT INTO operations (started_utc, bench, port, operation, serial_number,"
                  " outcome) VALUES ('2026-01-01T00:00:00.000Z', 'b', 'COM3', 'ident', 30,"
                  " 'written')",
                  "PRAGMA user_version = 1", "PRAGMA journal_mode = WAL"}) {
                // The SQLite driver takes one statement per exec(), hence the list. A new query
                // for each one also ends the statement before it.
                QSqlQuery query(db);
                QVERIFY2(query.exec(sql), sql);
            }
        }
        QSqlDatabase::removeDatabase("old");
        Problem problem;
        // MustExist, not CreateIfMissing: the migration must come with the ordinary opening of a
        // record that is already there.
        auto record = ProductionRecord::open(path(), Mode::MustExist, &problem);
        QVERIFY2(record, qPrintable(problem.message));
        QCOMPARE(query_value(path(), "PRAGMA user_version").toInt(), RECORD_SCHEMA_VERSION);
        // The migration has to keep the old rows: number 30 is still there, and the station run it
        // never had reads as empty.
        QCOMPARE(record->rows(nullptr)->first().serial_number, std::optional<quint64>(30));
        QVERIFY(record->rows(nullptr)->first().station_run.isEmpty());
        PlannedOperation station = planned_ident();
        station.station_run = QStringLiteral("line3-0800");
        // The counter survives the migration: it stood at 31, so 31 is handed out next and the
        // counter moves to 32.
        QCOMPARE(*record->reserve(station, &problem)->serial_number, quint64(31));
        // There are two rows now, but only the new one belongs to this run. The migrated row must
        // not be listed with it.
        QCOMPARE(record->station_run_rows("line3-0800", nullptr)->size(), 1);
        // This is read after 31 was reserved, so the floor is 32, one past the highest number
        // used. The file did not exist before the record was opened.
        const HighWaterFile::Reading reading = HighWaterFile(path()).read(nullptr);
        QCOMPARE(int(reading.state), int(HighWaterFile::State::Valid));
        QCOMPARE(reading.floor, quint64(32));
    }

    // A row gives the file's bytes, or a statement to run on an empty file, and a part of the
    // message expected.
    void files_that_are_no_record_of_this_program_are_refused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        QTest::newRow("a text file is not a record")
            << QByteArray("serial,port\n1,COM3\n") << QString() << "Not a production record";
        // SQLite takes a file of zero bytes for a valid, empty database. The refusal must
        // therefore come from the missing schema, not from a failure to open the file.
        QTest::newRow("an empty file is not a record")
            << QByteArray() << QString() << "Not a production record";
        QTest::newRow("another program's database is not a record")
            << QByteArray() << "CREATE TABLE t (x)"
            << "Not a production record";
        // This file has no tables either. The message expected here shows that the version is
        // judged before the tables are missed.
        QTest::newRow("a record of a newer schema is left alone")
            << QByteArray() << "PRAGMA user_version = 99"
            << "has schema 99, newer than";
    }

    void files_that_are_no_record_of_this_program_are_refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sql);
        QFETCH(QString, message);
        // The file is written even when content is empty, so that MustExist finds one and the
        // refusal is about what is in it.
        QVERIFY(test_files::write_file(path(), content));
        // Called for its effect alone: the statement turns the empty file into a database. The
        // connection is closed again before the bytes are read below.
        if (!sql.isEmpty())
            query_value(path(), sql);
        // The bytes are taken just before the opening under test. The lambda's QFile is closed on
        // return, so no handle of the test is open meanwhile.
        const QByteArray before = [&] {
            QFile f(path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        Problem problem;
        QVERIFY(!ProductionRecord::open(path(), Mode::MustExist, &problem));
        QVERIFY2(problem.message.contains(message), qPrintable(problem.message));
        QFile after(path());
        QVERIFY(after.open(QIODevice::ReadOnly));
        // A refused file must stay the same byte for byte. Even a switch to WAL would show here,
        // since it changes the database header.
        QCOMPARE(after.readAll(), before);
    }

    void sqlites_read_only_errors_are_told_apart_by_their_extended_code_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // An extended code keeps its primary code in the low byte: 264 is 256 + 8. Both rows are
        // thus read-only errors, and only the full number tells them apart.
        QTest::newRow("the shared memory still being rebuilt once the wait is over")
            << "264"
            << "another program that has it open has not finished rebuilding its shared memory";
        QTest::newRow("any other, on a record this user may write, in SQLite's own words")
            << "8"
            << "Production record: cannot read: attempt to write a readonly database";
    }

    void sqlites_read_only_errors_are_told_apart_by_their_extended_code()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        // The record must exist and be writable by this user, because the second row expects the
        // message for just that situation.
        QVERIFY(create(5));
        // The error is made by hand with the same text in both rows, so only the code can lead to
        // a different message.
        const QSqlError error(QString(), "attempt to write a readonly database",
                              QSqlError::StatementError, code);
        const Problem problem = sqlite_file::explain(path(), "cannot read", error);
        QVERIFY2(problem.message.contains(message), qPrintable(problem.message));
    }

    void csv_fields_are_quoted_as_rfc_4180_asks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("a plain field stays bare") << "/dev/ttyUSB0"
                                                  << "/dev/ttyUSB0";
        QTest::newRow("an empty field stays empty") << ""
                                                    << "";
        QTest::newRow("a comma quotes the field") << "a,b"
                                                  << "\"a,b\"";
        // The field say "hi" has each of its two quotes doubled, and is then put in quotes as a
        // whole.
        QTest::newRow("a quote is doubled inside quotes") << "say \"hi\""
                                                          << "\"say \"\"hi\"\"\"";
        QTest::newRow("a line feed quotes the field") << "a\nb"
                                                      << "\"a\nb\"";
        // A carriage return counts even without a line feed after it, since either one can end a
        // line for a reader of the file.
        QTest::newRow("a carriage return quotes the field") << "a\rb"
                                                            << "\"a\rb\"";
    }

    void csv_fields_are_quoted_as_rfc_4180_asks()
    {
        QFETCH(QString, field);
        QFETCH(QString, quoted);
        QCOMPARE(csv_field(field), quoted);
    }

    // Each row gives one bench name and the two forms expected of it: CSV, which a spreadsheet may
    // open, and the table, which goes to a terminal.
    void printed_forms_are_safe_to_look_at_and_to_open_data()
    {
        QTest::addColumn<QString>("bench");
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("table");
        // The apostrophe goes in front of the text first and the CSV quoting follows, so it ends
        // up inside the outer quotes. The table needs no apostrophe and shows the name as it is.
        QTest::newRow("a formula is text in the spreadsheet")
            << "=HYPERLINK(\"http://x\",\"y\")"
            << "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""
            << "=HYPERLINK(\"http://x\",\"y\")";
        QTest::newRow("a plus") << "+1+cmd"
                                << "'+1+cmd"
                                << "+1+cmd";
        QTest::newRow("a minus") << "-2+3"
                                 << "'-2+3"
                                 << "-2+3";
        QTest::newRow("an at sign") << "@SUM(A1)"
                                    << "'@SUM(A1)"
                                    << "@SUM(A1)";
        // A leading tab gets the apostrophe too, but the tab itself stays in the CSV. The table
        // spells it as a backslash and a t.
        QTest::newRow("a tab first") << "\tx"
                                     << "'\tx"
                                     << "\\tx";
        // Only the first character decides: the minus in bench-7 starts no formula, so the name
        // stays unchanged.
        QTest::newRow("a sign inside is no formula") << "bench-7"
                                                     << "bench-7"
                                                     << "bench-7";
        // The CSV keeps the escape byte as data. The table spells it out, so that printing a row
        // cannot clear the screen.
        QTest::newRow("an escape sequence stays off the terminal") << "\x1b[2Jbench"
                                                                   << "\x1b[2Jbench"
                                                                   << "\\x1b[2Jbench";
        QTest::newRow("a line break keeps the table's line whole") << "a\nb"
                                                                   << "\"a\nb\""
                                                                   << "a\\nb";
    }

    void printed_forms_are_safe_to_look_at_and_to_open()
    {
        QFETCH(QString, bench);
        QFETCH(QString, csv);
        QFETCH(QString, table);
        RecordRow row;
        row.id = 9;
        row.bench = bench;
        row.result_code = -6;
        row.serial_number = 12;
        const QByteArray whole = format_rows_as_csv({row});
        // Cuts off the header at its CRLF. What is left starts with the id 9 and the two empty
        // times, and the bench comes fourth.
        const QString fields = QString::fromUtf8(whole.mid(whole.indexOf("\r\n") + 2));
        // A number stays a number: the result code is no formula to defuse.
        QVERIFY2(fields.startsWith(QStringLiteral("9,,,") + csv + QStringLiteral(",")),
                 qPrintable(fields));
        QVERIFY2(fields.contains(",12,"), qPrintable(fields));
        QVERIFY(fields.contains(",-6,"));
        const QByteArray printed = format_rows_as_table({row});
        // One line feed ends the header and one ends the row. A bench name printed with its raw
        // line break would make three.
        QCOMPARE(printed.count('\n'), 2);
        QVERIFY2(QString::fromUtf8(printed.split('\n').at(1)).contains(table), printed.constData());
        QVERIFY(!printed.contains('\x1b'));
    }

    void the_printed_forms_hold_every_column()
    {
        RecordRow row;
        row.id = 4;
        row.started_utc = "2026-01-02T03:04:05.678Z";
        row.bench = "bench,1";
        row.port = "COM3";
        row.operation = "ident";
        // This number is above 2147483647, so a form that went through a signed 32-bit integer
        // would print it wrong.
        row.serial_number = 4000000001u;
        row.hardware_version = "1.2.3";
        row.result_code = -6;
        row.outcome = "failed";
        const QByteArray csv = format_rows_as_csv({row});
        // The whole text is compared, which fixes the order of the columns. Fields left unset
        // print as nothing between their commas, so the row ends in four empty fields.
        QCOMPARE(csv,
                 QByteArray("id,started_utc,finished_utc,bench,port,operation,serial_number,"
                            "hardware_version,firmware_size,firmware_sha256,result_code,outcome,"
                            "resolved_utc,resolved_user,resolved_host,station_run\r\n"
                            "4,2026-01-02T03:04:05.678Z,,\"bench,1\",COM3,ident,4000000001,1.2.3,"
                            ",,-6,failed,,,,\r\n"));
        const QJsonArray json = QJsonDocument::fromJson(format_rows_as_json({row})).array();
        QCOMPARE(json.size(), 1);
        const QJsonObject object = json.first().toObject();
        // A column without a value still has its key, with null as the value, so every object has
        // the same keys.
        QCOMPARE(object.keys().size(), record_columns().size());
        // JSON numbers are doubles in Qt. They hold whole numbers exactly up to 2^53, far above
        // this one, so an exact comparison is right.
        QCOMPARE(object.value("serial_number").toDouble(), 4000000001.0);
        QVERIFY(object.value("finished_utc").isNull());
        QCOMPARE(object.value("result_code").toInt(), -6);
        QVERIFY(object.value("id").isDouble());
        QVERIFY(object.value("firmware_size").isNull());
        // The comma needs no quoting in JSON. The quotes seen in the CSV above must not leak into
        // this value.
        QCOMPARE(object.value("bench").toString(), QStringLiteral("bench,1"));
        const QList<QByteArray> table = format_rows_as_table({row}).split('\n');
        QVERIFY(table.at(0).startsWith("id  started_utc"));
        QVERIFY(table.at(1).contains("4000000001"));
    }

private:
    // Null until the first init(), so path() may be called only from a running test.
    std::unique_ptr<QTemporaryDir> _dir;
};

// A main with QCoreApplication and no GUI, so the test also runs where there is no display.
QTEST_GUILESS_MAIN(TestProductionRecord)
#include "tst_production_record.moc"
