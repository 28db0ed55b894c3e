// The production record on its own: schema, counter, reservations and their
// outcomes, the policies for failed and given numbers, the printed forms, and
// many writers at once.

#include "device/device_operations.h"
#include "record/high_water_file.h"
#include "record/production_record.h"
#include "record/record_format.h"

#include "test_files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

using Mode = ProductionRecord::OpenMode;

PlannedOperation ident(std::optional<quint64> serial = std::nullopt)
{
    PlannedOperation start;
    start.port = QStringLiteral("/dev/ttyUSB0");
    start.operation = DeviceOperation::IdentityWrite;
    start.serial_number = serial;
    start.hardware_version = QStringLiteral("1.2.3");
    return start;
}

// Reads one value with a connection of the test's own, as another program would.
QVariant query_value(const QString &path, const QString &sql)
{
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "probe");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase("probe");
    return value;
}

} // namespace

class TestProductionRecord : public QObject
{
    Q_OBJECT

private:
    QString path() const { return _dir->filePath("record.sqlite"); }

    std::unique_ptr<ProductionRecord> create(quint64 next)
    {
        Problem problem;
        auto record = ProductionRecord::open(path(), Mode::CreateIfMissing, &problem);
        if (!record || !record->set_next_serial(next, &problem))
            qWarning("%s", qPrintable(problem.message));
        return record;
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void a_new_record_has_the_schema_version_and_a_durable_journal()
    {
        QVERIFY(create(1000));
        QCOMPARE(query_value(path(), "PRAGMA user_version").toInt(), RECORD_SCHEMA_VERSION);
        QCOMPARE(query_value(path(), "PRAGMA journal_mode").toString(), QString("wal"));
        QCOMPARE(query_value(path(), "SELECT next_serial FROM counter").toLongLong(), 1000);
    }

    void a_record_of_schema_1_is_migrated_and_gets_its_high_water_file_from_its_rows()
    {
        // As the previous release left it: schema 1, no resolution columns,
        // no high-water file.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "old");
            db.setDatabaseName(path());
            QVERIFY(db.open());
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
                QSqlQuery query(db);
                QVERIFY2(query.exec(sql), sql);
            }
        }
        QSqlDatabase::removeDatabase("old");
        Problem problem;
        auto record = ProductionRecord::open(path(), Mode::MustExist, &problem);
        QVERIFY2(record, qPrintable(problem.message));
        QCOMPARE(query_value(path(), "PRAGMA user_version").toInt(), RECORD_SCHEMA_VERSION);
        QCOMPARE(record->rows(nullptr)->first().serial_number, std::optional<quint64>(30));
        QVERIFY(record->rows(nullptr)->first().station_run.isEmpty());
        PlannedOperation station = ident();
        station.station_run = QStringLiteral("line3-0800");
        QCOMPARE(*record->reserve(station, &problem)->serial_number, quint64(31));
        QCOMPARE(record->station_run_rows("line3-0800", nullptr)->size(), 1);
        const HighWaterFile::Reading reading = HighWaterFile(path()).read();
        QCOMPARE(int(reading.state), int(HighWaterFile::State::Valid));
        QCOMPARE(reading.floor, quint64(32));
    }

    void a_missing_record_is_refused_and_not_created()
    {
        Problem problem;
        QVERIFY(!ProductionRecord::open(path(), Mode::MustExist, &problem));
        QVERIFY(problem.refused);
        QVERIFY2(problem.message.startsWith("Production record not found: " + path()),
                 qPrintable(problem.message));
        QVERIFY(!QFile::exists(path()));
    }

    void files_that_are_no_record_of_this_program_are_refused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        QTest::newRow("a text file is not a record")
            << QByteArray("serial,port\n1,COM3\n") << QString() << "Not a production record";
        QTest::newRow("an empty file is not a record")
            << QByteArray() << QString() << "Not a production record";
        QTest::newRow("another program's database is not a record")
            << QByteArray() << "CREATE TABLE t (x)"
            << "Not a production record";
        QTest::newRow("a record of a newer schema is left alone")
            << QByteArray() << "PRAGMA user_version = 99"
            << "has schema 99, newer than";
    }

    void files_that_are_no_record_of_this_program_are_refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sql);
        QFETCH(QString, message);
        QVERIFY(test_files::write_file(path(), content));
        if (!sql.isEmpty())
            query_value(path(), sql);
        const QByteArray before = [&] {
            QFile f(path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        Problem problem;
        QVERIFY(!ProductionRecord::open(path(), Mode::MustExist, &problem));
        QVERIFY2(problem.message.contains(message), qPrintable(problem.message));
        QFile after(path());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }

    void counted_numbers_are_consecutive_and_move_the_counter()
    {
        auto record = create(1000);
        QVERIFY(record);
        for (quint64 expected = 1000; expected < 1003; ++expected) {
            Problem problem;
            const auto reservation = record->reserve(ident(), &problem);
            QVERIFY2(reservation, qPrintable(problem.message));
            QCOMPARE(*reservation->serial_number, expected);
            QVERIFY(record->finish(reservation->row, Outcome::Written, 0, &problem));
        }
        QCOMPARE(*record->next_serial(nullptr), quint64(1003));
        const auto rows = record->rows(nullptr);
        QCOMPARE(rows->size(), 3);
        QCOMPARE(rows->at(2).outcome, QString("written"));
        QCOMPARE(rows->at(2).result_code, std::optional<qint64>(0));
        QCOMPARE(rows->at(2).hardware_version, QString("1.2.3"));
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(rows->at(2).started_utc)
                    .hasMatch());
        QVERIFY(!rows->at(2).finished_utc.isEmpty());
        QVERIFY(!rows->at(2).bench.isEmpty());
    }

    void a_failed_number_is_never_counted_out_again()
    {
        auto record = create(7);
        const auto first = record->reserve(ident(), nullptr);
        QVERIFY(record->finish(first->row, Outcome::Failed, -6, nullptr));
        const auto second = record->reserve(ident(), nullptr);
        QCOMPARE(*second->serial_number, quint64(8));
        const auto rows = record->rows(nullptr);
        QCOMPARE(rows->at(0).serial_number, std::optional<quint64>(7));
        QCOMPARE(rows->at(0).outcome, QString("failed"));
        QCOMPARE(rows->at(0).result_code, std::optional<qint64>(-6));
    }

    void a_given_number_is_refused_while_written_or_reserved_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a written number is refused") << int(Outcome::Written) << true;
        QTest::newRow("a reserved number is refused") << int(Outcome::Reserved) << true;
        QTest::newRow("a failed number may be given again for the same device's retry")
            << int(Outcome::Failed) << false;
        QTest::newRow("a cancelled number never reached a device and may be given")
            << int(Outcome::Cancelled) << false;
    }

    void a_given_number_is_refused_while_written_or_reserved()
    {
        QFETCH(int, outcome);
        QFETCH(bool, taken);
        auto record = create(50);
        const auto first = record->reserve(ident(50), nullptr);
        QVERIFY(first);
        if (Outcome(outcome) != Outcome::Reserved)
            QVERIFY(record->finish(first->row, Outcome(outcome), std::nullopt, nullptr));
        Problem problem;
        const auto again = record->reserve(ident(50), &problem);
        QCOMPARE(!again, taken);
        if (taken) {
            QVERIFY(problem.refused);
            QCOMPARE(problem.message,
                     "Serial number 50 is already written or reserved in " + path());
        }
    }

    void a_given_number_moves_the_counter_past_it()
    {
        auto record = create(10);
        QVERIFY(record->reserve(ident(20), nullptr));
        QCOMPARE(*record->next_serial(nullptr), quint64(21));
        QVERIFY(record->reserve(ident(5), nullptr));
        QCOMPARE(*record->next_serial(nullptr), quint64(21));
        QCOMPARE(*record->reserve(ident(), nullptr)->serial_number, quint64(21));
    }

    void a_reservation_without_outcome_stays_reserved()
    {
        {
            auto record = create(3);
            QVERIFY(record->reserve(ident(), nullptr));
        } // gone before the outcome, as a process that crashed
        auto record = ProductionRecord::open(path(), Mode::MustExist, nullptr);
        const auto rows = record->rows(nullptr);
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->first().outcome, QString("reserved"));
        QVERIFY(rows->first().finished_utc.isEmpty());
        QCOMPARE(*record->reserve(ident(), nullptr)->serial_number, quint64(4));
    }

    void the_counter_is_never_wound_back_into_used_numbers_data()
    {
        QTest::addColumn<quint64>("next");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a number below the last handed out is refused") << quint64(100) << false;
        QTest::newRow("the last number handed out is refused") << quint64(101) << false;
        QTest::newRow("the number after it is taken") << quint64(102) << true;
        QTest::newRow("a number far ahead is taken") << quint64(900000) << true;
        QTest::newRow("a number beyond 32 bits is refused") << MAX_SERIAL_NUMBER + 1 << false;
    }

    void the_counter_is_never_wound_back_into_used_numbers()
    {
        QFETCH(quint64, next);
        QFETCH(bool, accepted);
        auto record = create(100);
        QVERIFY(record->reserve(ident(), nullptr));
        QVERIFY(record->reserve(ident(), nullptr));
        Problem problem;
        QCOMPARE(record->set_next_serial(next, &problem), accepted);
        QCOMPARE(*record->next_serial(nullptr), accepted ? next : quint64(102));
        if (!accepted)
            QVERIFY(problem.refused);
    }

    void a_counter_with_nothing_handed_out_may_be_set_lower()
    {
        auto record = create(100);
        QVERIFY(record->set_next_serial(50, nullptr));
        QCOMPARE(*record->next_serial(nullptr), quint64(50));
    }

    void the_last_serial_number_is_handed_out_once()
    {
        auto record = create(MAX_SERIAL_NUMBER);
        QCOMPARE(*record->reserve(ident(), nullptr)->serial_number, MAX_SERIAL_NUMBER);
        Problem problem;
        QVERIFY(!record->reserve(ident(), &problem));
        QVERIFY(problem.refused);
        QVERIFY2(problem.message.contains("no serial number left"), qPrintable(problem.message));
    }

    void firmware_rows_keep_size_and_digest_and_no_serial()
    {
        auto record = create(1);
        PlannedOperation start;
        start.port = "COM3";
        start.operation = DeviceOperation::FirmwareUpdate;
        start.firmware_size = 65536;
        start.firmware_sha256 = QString(64, 'a');
        const auto reservation = record->reserve(start, nullptr);
        QVERIFY(reservation);
        QVERIFY(!reservation->serial_number);
        QCOMPARE(*record->next_serial(nullptr), quint64(1));
        const RecordRow row = record->rows(nullptr)->first();
        QCOMPARE(row.firmware_size, std::optional<qint64>(65536));
        QCOMPARE(row.firmware_sha256, QString(64, 'a'));
        QVERIFY(!row.serial_number);
    }

    void outside_text_is_stored_as_data_never_as_sql()
    {
        auto record = create(1);
        PlannedOperation start = ident(9);
        start.port = "x'); DROP TABLE operations; --";
        start.hardware_version = "1.0.0'); DELETE FROM counter; --";
        QVERIFY(record->reserve(start, nullptr));
        const RecordRow row = record->rows(nullptr)->first();
        QCOMPARE(row.port, start.port);
        QCOMPARE(row.hardware_version, start.hardware_version);
        QCOMPARE(*record->next_serial(nullptr), quint64(10));
    }

    void many_writers_at_once_never_share_a_number()
    {
        QVERIFY(create(1));
        constexpr int WRITERS = 8;
        constexpr int EACH = 25;
        QVector<QVector<quint64>> taken(WRITERS);
        QVector<QThread *> threads;
        for (int w = 0; w < WRITERS; ++w) {
            threads << QThread::create([this, w, &taken] {
                auto record = ProductionRecord::open(path(), Mode::MustExist, nullptr);
                for (int i = 0; record && i < EACH; ++i) {
                    const auto reservation = record->reserve(ident(), nullptr);
                    if (!reservation)
                        return;
                    taken[w] << *reservation->serial_number;
                    record->finish(reservation->row, Outcome::Written, 0, nullptr);
                }
            });
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        QSet<quint64> all;
        for (const auto &numbers : taken) {
            QCOMPARE(numbers.size(), EACH);
            for (quint64 n : numbers)
                all.insert(n);
        }
        QCOMPARE(all.size(), WRITERS * EACH);
        QCOMPARE(*std::min_element(all.begin(), all.end()), quint64(1));
        QCOMPARE(*std::max_element(all.begin(), all.end()), quint64(WRITERS * EACH));
        // Raised by eight writers at once, never lowered by a slower one.
        QCOMPARE(HighWaterFile(path()).read().floor, quint64(WRITERS * EACH + 1));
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
        QTest::newRow("a quote is doubled inside quotes") << "say \"hi\""
                                                          << "\"say \"\"hi\"\"\"";
        QTest::newRow("a line feed quotes the field") << "a\nb"
                                                      << "\"a\nb\"";
        QTest::newRow("a carriage return quotes the field") << "a\rb"
                                                            << "\"a\rb\"";
    }

    void csv_fields_are_quoted_as_rfc_4180_asks()
    {
        QFETCH(QString, field);
        QFETCH(QString, quoted);
        QCOMPARE(csv_field(field), quoted);
    }

    void the_printed_forms_hold_every_column()
    {
        RecordRow row;
        row.id = 4;
        row.started_utc = "2026-01-02T03:04:05.678Z";
        row.bench = "bench,1";
        row.port = "COM3";
        row.operation = "ident";
        row.serial_number = 4000000001u;
        row.hardware_version = "1.2.3";
        row.result_code = -6;
        row.outcome = "failed";
        const QByteArray csv = format_rows_as_csv({row});
        QCOMPARE(csv,
                 QByteArray("id,started_utc,finished_utc,bench,port,operation,serial_number,"
                            "hardware_version,firmware_size,firmware_sha256,result_code,outcome,"
                            "resolved_utc,resolved_user,resolved_host,station_run\r\n"
                            "4,2026-01-02T03:04:05.678Z,,\"bench,1\",COM3,ident,4000000001,1.2.3,"
                            ",,-6,failed,,,,\r\n"));
        const QJsonArray json = QJsonDocument::fromJson(format_rows_as_json({row})).array();
        QCOMPARE(json.size(), 1);
        const QJsonObject object = json.first().toObject();
        QCOMPARE(object.keys().size(), record_columns().size());
        QCOMPARE(object.value("serial_number").toDouble(), 4000000001.0);
        QVERIFY(object.value("finished_utc").isNull());
        QCOMPARE(object.value("result_code").toInt(), -6);
        QVERIFY(object.value("id").isDouble());
        QVERIFY(object.value("firmware_size").isNull());
        QCOMPARE(object.value("bench").toString(), QStringLiteral("bench,1"));
        const QList<QByteArray> table = format_rows_as_table({row}).split('\n');
        QVERIFY(table.at(0).startsWith("id  started_utc"));
        QVERIFY(table.at(1).contains("4000000001"));
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
};

QTEST_GUILESS_MAIN(TestProductionRecord)
#include "tst_production_record.moc"
