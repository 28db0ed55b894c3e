// The production record's rules on both of its back ends: one table of cases,
// each run on a SQLite file and, where the build has the private PostgreSQL
// server that ctest starts (not on Windows), on a database of it, through the
// one interface tolvik-cli uses. What only a file can show (its name in a
// message, the high-water file beside it) is checked on the file alone.

#include "device/device_operations.h"
#include "record/high_water_file.h"
#include "record/production_record.h"
#include "record/record_format.h"

#include "planned_operations.h"

#ifdef TOLVIK_POSTGRES_CLUSTER
#include "postgres_server.h"
#endif

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

using Mode = ProductionRecord::OpenMode;

// Where one case keeps its record, on one back end.
class Place
{
public:
    // For the file only a path is formed and nothing is created yet. For the server an empty
    // database is made at once. A failure is kept in _error, since a constructor has no result to
    // return.
    Place(const QString &backend, const QTemporaryDir &dir)
    {
        // Any other name means the server, so the names given by backends() must match this one.
        if (backend == QLatin1String("sqlite")) {
            _location = dir.filePath("record.sqlite");
            _is_file = true;
            return;
        }
#ifdef TOLVIK_POSTGRES_CLUSTER
        // The database is made for this Place alone, so cases cannot see each other's rows
        // although they share one server.
        const QString database = postgres_server::create_database(&_error);
        _location = postgres_server::socket_uri(database);
#else
        // Without a server in the build this leaves a reason instead of a location, and the test
        // stops before it runs the case.
        _error = QStringLiteral("this build has no server to test on");
#endif
    }

    // The same text is used to open the record and is expected in its messages, which several
    // cases compare word for word.
    QString location() const
    {
        return _location;
    }
    // True for the SQLite file, whose location is its path.
    bool is_file() const
    {
        return _is_file;
    }
    // Empty when the place can be used. It must be checked before the first open(), because
    // location() may be empty otherwise.
    QString error() const
    {
        return _error;
    }

    // Each call opens another record object on the same location. The cases use this to come back
    // after a crash and to have many writers.
    std::unique_ptr<ProductionRecord> open(Mode mode = Mode::MustExist, Problem *problem = nullptr)
    {
        return ProductionRecord::open(_location, mode, problem);
    }

    // A new record whose counter stands at next.
    std::unique_ptr<ProductionRecord> create(quint64 next)
    {
        Problem problem;
        auto record = open(Mode::CreateIfMissing, &problem);
        // Null is returned for a refused counter as well, so a case never goes on with a record
        // whose counter stands elsewhere.
        if (!record || !record->set_next_serial(next, &problem)) {
            qWarning("%s", qPrintable(problem.message));
            return nullptr;
        }
        return record;
    }

private:
    QString _location;
    QString _error;
    // Set only in the constructor's file branch. Cases ask for it before they check what a server
    // has no counterpart for.
    bool _is_file = false;
};

// The back ends this build tests on.
QStringList backends()
{
#ifdef TOLVIK_POSTGRES_CLUSTER
    // Each name here becomes one more run of every case, and is what Place's constructor is given.
    return {QStringLiteral("sqlite"), QStringLiteral("server")};
#else
    return {QStringLiteral("sqlite")};
#endif
}

using Case = std::function<void(Place &)>;

// Each case is a function of the place; QVERIFY inside it ends the case.
const std::map<QString, Case> &cases()
{
    // Built once, on the first call, and then shared by the data function and the test, which
    // finds its case by name. The names are the map's keys: of two cases with the same name only
    // one would be kept, without any error. The cases run in the order of their names, not in the
    // order written here.
    static const std::map<QString, Case> all = {
        {"counted numbers are consecutive and move the counter",
         [](Place &place) {
             // The counter starts at 1000, the three rounds take 1000, 1001 and 1002, and it must
             // then stand at 1003.
             auto record = place.create(1000);
             QVERIFY(record);
             for (quint64 expected = 1000; expected < 1003; ++expected) {
                 Problem problem;
                 const auto reservation = record->reserve(planned_ident(), &problem);
                 QVERIFY2(reservation, qPrintable(problem.message));
                 QCOMPARE(*reservation->serial_number, expected);
                 // An outcome is filed under the row that reserve() returned, not under the serial
                 // number, which several rows can share once a write has failed.
                 QVERIFY(record->finish(reservation->row, Outcome::Written, 0, &problem));
             }
             QCOMPARE(*record->next_serial(nullptr), quint64(1003));
             const auto rows = record->rows(nullptr);
             QCOMPARE(rows->size(), 3);
             // Rows come oldest first, so index 2 is the last of the three.
             const RecordRow &row = rows->at(2);
             QCOMPARE(row.outcome, QString("written"));
             QCOMPARE(row.operation, QString("ident"));
             QCOMPARE(row.result_code, std::optional<qint64>(0));
             QCOMPARE(row.hardware_version, QString("1.2.3"));
             // UTC with exactly three digits of milliseconds. As every part has a fixed width,
             // comparing two such texts as strings, as done below, also compares the times.
             const QRegularExpression time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
             QVERIFY2(time.match(row.started_utc).hasMatch(), qPrintable(row.started_utc));
             QVERIFY2(time.match(row.finished_utc).hasMatch(), qPrintable(row.finished_utc));
             QVERIFY(row.started_utc <= row.finished_utc);
             QVERIFY(!row.bench.isEmpty());
         }},
        {"a station run's rows are listed apart, in their order",
         [](Place &place) {
             auto record = place.create(1);
             Problem problem;
             // The four writes take the numbers 1 to 4. The first and third belong to the morning
             // run, the second to none, and the last to a later run.
             for (const char *run : {"line3-0800", "", "line3-0800", "line3-1400"}) {
                 PlannedOperation start = planned_ident();
                 start.station_run = QString::fromLatin1(run);
                 const auto reservation = record->reserve(start, &problem);
                 QVERIFY2(reservation, qPrintable(problem.message));
                 QVERIFY(record->finish(reservation->row, Outcome::Written, 0, &problem));
             }
             const auto morning = record->station_run_rows("line3-0800", &problem);
             QVERIFY2(morning, qPrintable(problem.message));
             QCOMPARE(morning->size(), 2);
             QCOMPARE(morning->at(0).serial_number, std::optional<quint64>(1));
             QCOMPARE(morning->at(1).serial_number, std::optional<quint64>(3));
             QCOMPARE(morning->at(1).station_run, QString("line3-0800"));
             // A run that nobody used gives an empty list. That is an answer, not an error, so the
             // result can still be dereferenced.
             QCOMPARE(record->station_run_rows("line3-2200", &problem)->size(), 0);
             // Index 1 is the write without a run, which must read back as empty and not take on
             // the run of its neighbours.
             QVERIFY(record->rows(nullptr)->at(1).station_run.isEmpty());
         }},
        {"the pace of earlier writes is that of written rows of the same kind, newest first",
         [](Place &place) {
             auto record = place.create(1);
             PlannedOperation image;
             image.port = QStringLiteral("/dev/ttyUSB0");
             image.operation = DeviceOperation::FirmwareUpdate;
             image.firmware_size = 10;
             image.firmware_sha256 = QString(64, QLatin1Char('a'));
             // The same size and operation, but another digest: only the digest can keep this
             // image's times apart from the first one's.
             PlannedOperation other = image;
             other.firmware_sha256 = QString(64, QLatin1Char('b'));
             // Of these five only the first and the fourth count for image: the second has another
             // digest, the third failed, and the last is an ident.
             const std::pair<PlannedOperation, Outcome> writes[] = {
                 {image, Outcome::Written},
                 {other, Outcome::Written},
                 {image, Outcome::Failed},
                 {image, Outcome::Written},
                 {planned_ident(), Outcome::Written}};
             for (const auto &write : writes) {
                 const auto reservation = record->reserve(write.first, nullptr);
                 QVERIFY(reservation);
                 // The pause lies between the reservation and the outcome, so it becomes the
                 // write's duration in the record. Without it the times could round to zero.
                 QThread::msleep(20);
                 QVERIFY(record->finish(reservation->row, write.second, 0, nullptr));
             }
             Problem problem;
             const auto seconds = record->recent_write_seconds(image, 20, &problem);
             QVERIFY2(seconds, qPrintable(problem.message));
             // The limit of 20 is far above the two matching writes, so the size shows the filter
             // at work and not the limit.
             QCOMPARE(seconds->size(), 2);
             // The lower bound leaves 5 ms below the pause of 20 ms, since the times have only
             // millisecond precision. The upper bound leaves room for a slow machine.
             for (const double value : *seconds)
                 QVERIFY2(value >= 0.015 && value < 5, qPrintable(QString::number(value)));
             // Now the limit decides: two writes match, but only one is asked for.
             QCOMPARE(record->recent_write_seconds(image, 1, nullptr)->size(), 1);
             QCOMPARE(record->recent_write_seconds(planned_ident(), 20, nullptr)->size(), 1);
             // No key was ever written in this record, so the answer is an empty list and not a
             // failure.
             PlannedOperation key;
             key.operation = DeviceOperation::KeyWrite;
             QCOMPARE(record->recent_write_seconds(key, 20, nullptr)->size(), 0);
         }},
        {"a failed number is never counted out again",
         [](Place &place) {
             // Number 7 is taken by the first reservation and fails. The counter has already moved
             // on at the reservation, and the failure does not move it back.
             auto record = place.create(7);
             const auto first = record->reserve(planned_ident(), nullptr);
             QVERIFY(record->finish(first->row, Outcome::Failed, -6, nullptr));
             // The next number is 8, and 7 stays in its own row with the failure's code.
             QCOMPARE(*record->reserve(planned_ident(), nullptr)->serial_number, quint64(8));
             const RecordRow row = record->rows(nullptr)->at(0);
             QCOMPARE(row.serial_number, std::optional<quint64>(7));
             QCOMPARE(row.outcome, QString("failed"));
             QCOMPARE(row.result_code, std::optional<qint64>(-6));
         }},
        {"a given number is refused while written or reserved, taken once failed or cancelled",
         [](Place &place) {
             auto record = place.create(50);
             // Each outcome is paired with whether it keeps the number taken. A number that may be
             // on a device, or may yet get there, must not be given twice.
             const std::pair<Outcome, bool> outcomes[] = {{Outcome::Written, true},
                                                          {Outcome::Reserved, true},
                                                          {Outcome::Failed, false},
                                                          {Outcome::Cancelled, false}};
             // Each round has a number of its own, 50 to 53, so that the row of one outcome cannot
             // affect the next.
             quint64 number = 50;
             for (const auto &[outcome, taken] : outcomes) {
                 const auto first = record->reserve(planned_ident(number), nullptr);
                 QVERIFY(first);
                 // Reserved is how reserve() leaves the row, so there is nothing to finish for
                 // that outcome.
                 if (outcome != Outcome::Reserved)
                     QVERIFY(record->finish(first->row, outcome, std::nullopt, nullptr));
                 Problem problem;
                 const auto again = record->reserve(planned_ident(number), &problem);
                 // A null second reservation means that the number was refused, which must agree
                 // with the table above.
                 QCOMPARE(!again, taken);
                 if (taken) {
                     QCOMPARE(problem.kind, Problem::Kind::Forbidden);
                     QCOMPARE(
                         problem.message,
                         QStringLiteral("Serial number %1 is already written or reserved in %2")
                             .arg(number)
                             .arg(place.location()));
                 }
                 ++number;
             }
         }},
        {"a given number moves the counter past it",
         [](Place &place) {
             auto record = place.create(10);
             // Number 20 lies past the counter at 10, so the counter jumps to 21. The numbers 10
             // to 19 will not be counted out any more.
             QVERIFY(record->reserve(planned_ident(20), nullptr));
             QCOMPARE(*record->next_serial(nullptr), quint64(21));
             // Number 5 lies below the counter, which must stay at 21: moving it back to 6 would
             // count out 20 a second time.
             QVERIFY(record->reserve(planned_ident(5), nullptr));
             QCOMPARE(*record->next_serial(nullptr), quint64(21));
             QCOMPARE(*record->reserve(planned_ident(), nullptr)->serial_number, quint64(21));
         }},
        {"a reservation without outcome stays reserved and its number used",
         [](Place &place) {
             {
                 // This record lives only in the inner block. Its end closes the record with the
                 // row still reserved, and all that follows comes from what was stored.
                 auto record = place.create(3);
                 QVERIFY(record->reserve(planned_ident(), nullptr));
             } // gone before the outcome, as a process that crashed
             auto record = place.open();
             QVERIFY(record);
             const auto rows = record->rows(nullptr);
             QCOMPARE(rows->size(), 1);
             QCOMPARE(rows->first().outcome, QString("reserved"));
             // The empty finish time marks the row as one without an outcome, which an operator
             // has to resolve.
             QVERIFY(rows->first().finished_utc.isEmpty());
             QCOMPARE(record->reserved_rows(nullptr)->size(), 1);
             // Number 3 may be on a device although no outcome says so, hence the next one is 4.
             QCOMPARE(*record->reserve(planned_ident(), nullptr)->serial_number, quint64(4));
         }},
        {"the counter is never wound back into used numbers",
         [](Place &place) {
             // After two reservations 100 and 101 are used and the counter stands at 102.
             auto record = place.create(100);
             QVERIFY(record->reserve(planned_ident(), nullptr));
             QVERIFY(record->reserve(planned_ident(), nullptr));
             // The order matters, as each accepted value moves the counter. 102 is where it
             // already stands and must be accepted, since it reuses nothing. 900000 comes last
             // because it would make 102 a step back.
             const std::pair<quint64, bool> tries[] = {{100, false},
                                                       {101, false},
                                                       {MAX_SERIAL_NUMBER + 1, false},
                                                       {102, true},
                                                       {900000, true}};
             // Follows what the record should hold: it changes only when a value is accepted.
             quint64 counter = 102;
             for (const auto &[next, accepted] : tries) {
                 Problem problem;
                 QCOMPARE(record->set_next_serial(next, &problem), accepted);
                 if (!accepted)
                     QVERIFY2(problem.kind == Problem::Kind::Forbidden
                                  || problem.kind == Problem::Kind::TooLarge,
                              qPrintable(problem.message));
                 else
                     counter = next;
                 // A refused number leaves the counter where it was.
                 QCOMPARE(*record->next_serial(nullptr), counter);
             }
         }},
        {"a counter with nothing handed out may be set lower",
         [](Place &place) {
             auto record = place.create(100);
             // Lowering is refused only to protect used numbers. No row has one yet, so going from
             // 100 to 50 corrects a wrong start without any harm.
             QVERIFY(record->set_next_serial(50, nullptr));
             QCOMPARE(*record->next_serial(nullptr), quint64(50));
         }},
        {"the last serial number is handed out once",
         [](Place &place) {
             // The counter starts on the last number, so one reservation uses up the whole range.
             auto record = place.create(MAX_SERIAL_NUMBER);
             QCOMPARE(*record->reserve(planned_ident(), nullptr)->serial_number, MAX_SERIAL_NUMBER);
             Problem problem;
             // The counter must neither wrap round to 0 nor hand out the last number again. The
             // reservation fails, and the message says why.
             QVERIFY(!record->reserve(planned_ident(), &problem));
             QCOMPARE(problem.kind, Problem::Kind::Forbidden);
             QVERIFY2(problem.message.contains("no serial number left"),
                      qPrintable(problem.message));
         }},
        {"firmware rows keep size and digest and no serial number",
         [](Place &place) {
             auto record = place.create(1);
             PlannedOperation start;
             start.port = "COM3";
             start.operation = DeviceOperation::FirmwareUpdate;
             start.firmware_size = 65536;
             start.firmware_sha256 = QString(64, 'a');
             // A firmware update gets a row like any other operation but takes no number, so the
             // optional serial number is empty and the counter stays at 1.
             const auto reservation = record->reserve(start, nullptr);
             QVERIFY(reservation);
             QVERIFY(!reservation->serial_number);
             QCOMPARE(*record->next_serial(nullptr), quint64(1));
             const RecordRow row = record->rows(nullptr)->first();
             QCOMPARE(row.operation, QString("firmware"));
             QCOMPARE(row.firmware_size, std::optional<qint64>(65536));
             QCOMPARE(row.firmware_sha256, QString(64, 'a'));
             QVERIFY(!row.serial_number);
         }},
        {"outside text is stored as data, never as SQL",
         [](Place &place) {
             auto record = place.create(1);
             PlannedOperation start = planned_ident(9);
             // Pasted into a statement, this text would close the string and the value list, and
             // then drop the table. Bound as a value, it comes back unchanged.
             start.port = "x'); DROP TABLE operations; --";
             start.hardware_version = "1.0.0'); DELETE FROM counter; -- ?";
             QVERIFY(record->reserve(start, nullptr));
             const RecordRow row = record->rows(nullptr)->first();
             QCOMPARE(row.port, start.port);
             QCOMPARE(row.hardware_version, start.hardware_version);
             // Reading the counter also shows that its table still has its row. The given number 9
             // moved it from 1 to 10.
             QCOMPARE(*record->next_serial(nullptr), quint64(10));
             // A counted number, and text that a placeholder, an escape or
             // the encoding could change.
             PlannedOperation counted = planned_ident();
             // Holds what either back end could take for its own: backslashes, the placeholder
             // marks $1 and ?, and letters that need two or three bytes in UTF-8.
             counted.port = QStringLiteral("C:\\ports\\$1 \u00fc\u20ac ?");
             counted.hardware_version = QStringLiteral("2.0 \\' $2 \u00e9");
             const auto reservation = record->reserve(counted, nullptr);
             QVERIFY(reservation);
             QCOMPARE(*reservation->serial_number, quint64(10));
             const RecordRow last = record->rows(nullptr)->last();
             QCOMPARE(last.port, counted.port);
             QCOMPARE(last.hardware_version, counted.hardware_version);
         }},
        {"a missing record is refused, not made",
         [](Place &place) {
             Problem problem;
             // On the server the database itself is there, made empty by Place, and only the
             // record in it is missing. Hence two messages are accepted below.
             QVERIFY(!place.open(Mode::MustExist, &problem));
             QCOMPARE(problem.kind, Problem::Kind::NotFound);
             QVERIFY2(problem.message.contains("not found")
                          || problem.message.contains("Not a production record"),
                      qPrintable(problem.message));
             if (place.is_file()) {
                 QVERIFY2(
                     problem.message.startsWith("Production record not found: " + place.location()),
                     qPrintable(problem.message));
                 // SQLite by default creates a missing file when it opens one. MustExist must
                 // prevent that, or a mistyped path would leave an empty file behind.
                 QVERIFY(!QFile::exists(place.location()));
             }
             // The same refusal without a Problem to fill in: a null pointer must be accepted when
             // opening fails.
             QVERIFY(!place.open(Mode::MustExist, nullptr));
         }},
        {"a row left reserved is resolved once, by name",
         [](Place &place) {
             // The first reservation takes 30 and the second 31. Both are left reserved, as after
             // two crashes.
             auto record = place.create(30);
             const auto first = record->reserve(planned_ident(), nullptr);
             const auto second = record->reserve(planned_ident(), nullptr);
             // The user and the host are stored with the row, so that the record tells who decided
             // the outcome and where.
             const ProductionRecord::Resolver resolver {"ines", "line3-office"};
             Problem problem;
             QVERIFY2(record->resolve(first->row, Outcome::Written, resolver, &problem),
                      qPrintable(problem.message));
             // The row is already written, so a second decision is refused and the first one
             // stands.
             QVERIFY(!record->resolve(first->row, Outcome::Failed, resolver, &problem));
             QCOMPARE(problem.kind, Problem::Kind::Forbidden);
             // The record's name whole, though a server's carries %2F for its socket.
             QCOMPARE(problem.message,
                      QStringLiteral("Production record %1 has no reserved row %2: see "
                                     "\"tolvik-cli resolve %1\" for the rows left reserved")
                          .arg(place.location(), QString::number(first->row)));
             // Cancelled is not accepted when resolving. The refusal must leave the row reserved,
             // or the next call could not resolve it as failed.
             QVERIFY(!record->resolve(second->row, Outcome::Cancelled, resolver, &problem));
             QCOMPARE(problem.kind, Problem::Kind::Forbidden);
             QVERIFY(record->resolve(second->row, Outcome::Failed, resolver, &problem));
             const auto rows = record->rows(nullptr);
             QCOMPARE(rows->at(0).outcome, QString("written"));
             QCOMPARE(rows->at(0).resolved_user, QString("ines"));
             QCOMPARE(rows->at(0).resolved_host, QString("line3-office"));
             QVERIFY(!rows->at(0).resolved_utc.isEmpty());
             QCOMPARE(rows->at(1).outcome, QString("failed"));
             QVERIFY(record->reserved_rows(nullptr)->isEmpty());
             // Resolved numbers stay used: never counted out again; a written
             // one never given again, a failed one given for its device's retry.
             QCOMPARE(*record->reserve(planned_ident(), nullptr)->serial_number, quint64(32));
             // Number 30 was resolved as written and is refused, while 31 was resolved as failed
             // and may be given again.
             QVERIFY(!record->reserve(planned_ident(30), &problem));
             QVERIFY(record->reserve(planned_ident(31), &problem));
         }},
        {"the printed forms hold every column",
         [](Place &place) {
             auto record = place.create(4000000001u);
             const auto reservation = record->reserve(planned_ident(), nullptr);
             QVERIFY(record->finish(reservation->row, Outcome::Failed, -6, nullptr));
             const auto rows = record->rows(nullptr);
             const QList<QByteArray> csv = format_rows_as_csv(*rows).split('\n');
             // The rows end in CRLF, and splitting at the line feed leaves the carriage return at
             // the end of each line.
             QCOMPARE(csv.at(0), QStringList(record_columns().toList()).join(',').toUtf8() + "\r");
             // Read from a stored row, not one made in memory as a test of the formats alone
             // would: the large number and the negative code must survive the database first.
             QVERIFY(csv.at(1).contains(",ident,4000000001,1.2.3,,,-6,failed,"));
             const QJsonObject object =
                 QJsonDocument::fromJson(format_rows_as_json(*rows)).array().first().toObject();
             QCOMPARE(object.keys().size(), record_columns().size());
             QCOMPARE(object.value("serial_number").toDouble(), 4000000001.0);
             QVERIFY(object.value("resolved_utc").isNull());
             QVERIFY(format_rows_as_table(*rows).split('\n').at(1).contains("4000000001"));
         }},
        {"many writers at once never share a number",
         [](Place &place) {
             // Makes the record and closes it at once. The writers then open it on their own, as
             // separate programs would.
             QVERIFY(place.create(1));
             constexpr int WRITERS = 8;
             constexpr int EACH = 25;
             // One list per writer, all made before the threads start. Each thread appends only to
             // its own list, so no lock is needed.
             QVector<QVector<quint64>> taken(WRITERS);
             QVector<QThread *> threads;
             for (int w = 0; w < WRITERS; ++w) {
                 // The writer's index is captured by value because the loop goes on changing w.
                 // The other two are captured by reference and must outlive the threads, which the
                 // wait below takes care of.
                 threads << QThread::create([&place, w, &taken] {
                     auto record = place.open();
                     for (int i = 0; record && i < EACH; ++i) {
                         const auto reservation = record->reserve(planned_ident(), nullptr);
                         // A writer that fails just stops. Its list is then shorter than EACH, and
                         // the check after the wait reports it on the main thread.
                         if (!reservation)
                             return;
                         taken[w] << *reservation->serial_number;
                         record->finish(reservation->row, Outcome::Written, 0, nullptr);
                     }
                 });
                 threads.last()->start();
             }
             for (QThread *thread : threads) {
                 // All writers must have ended before their lists are read. The limit of a minute
                 // per thread turns a deadlock between writers into a failed test.
                 QVERIFY(thread->wait(60000));
                 delete thread;
             }
             QSet<quint64> all;
             for (const auto &numbers : taken) {
                 QCOMPARE(numbers.size(), EACH);
                 for (quint64 n : numbers)
                     all.insert(n);
             }
             // A set drops duplicates, so 200 entries from 8 times 25 reservations mean that no
             // number was shared.
             QCOMPARE(all.size(), WRITERS * EACH);
             QCOMPARE(*std::min_element(all.begin(), all.end()), quint64(1));
             // With 200 different numbers, a lowest of 1 and a highest of 200 leave no room for a
             // gap either.
             QCOMPARE(*std::max_element(all.begin(), all.end()), quint64(WRITERS * EACH));
             // Beside a file: raised by eight writers at once, never lowered
             // by a slower one.
             if (place.is_file())
                 QCOMPARE(HighWaterFile(place.location()).read(nullptr).floor,
                          quint64(WRITERS * EACH + 1));
         }},
    };
    return all;
}

} // namespace

// Runs the table of cases as data rows, one for each pair of a case and a back end, so that a
// failure names both.
class TestRecordBackends : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#ifdef TOLVIK_POSTGRES_CLUSTER
        // A failure here makes Qt Test skip the remaining functions, so a missing server gives one
        // clear message instead of a failure in every server row.
        QVERIFY2(!postgres_server::cluster().isEmpty(),
                 "run by ctest, which starts the server (fixture \"postgres\")");
#endif
    }

    void the_rules_hold_on_both_back_ends_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("name");
        // Only the name goes into the row; the function is looked up again when the row runs. Each
        // case gives one row per back end, labelled with both names.
        for (const auto &[name, run] : cases()) {
            Q_UNUSED(run)
            for (const QString &backend : backends())
                QTest::addRow("%s: %s", qPrintable(backend), qPrintable(name)) << backend << name;
        }
    }

    void the_rules_hold_on_both_back_ends()
    {
        QFETCH(QString, backend);
        QFETCH(QString, name);
        // A new directory for each row. It is declared before the place and so is removed after
        // it, when the case has closed its records.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Place place(backend, dir);
        // The place is checked before the case runs, so that a database that could not be made is
        // reported with its own reason.
        QVERIFY2(place.error().isEmpty(), qPrintable(place.error()));
        // A failed QVERIFY in a case returns only from the case's function. Nothing may follow
        // this call that relies on the case having passed.
        cases().at(name)(place);
    }
};

QTEST_GUILESS_MAIN(TestRecordBackends)
#include "tst_record_backends.moc"
