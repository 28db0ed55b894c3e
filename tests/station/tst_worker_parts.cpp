// The station worker's parts that need no device: its jobs as read from a
// line, its events as written, and its estimate of the time left.

#include "cli/worker/job_progress.h"
#include "cli/worker/worker_events.h"
#include "cli/worker/worker_job.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Has the 64 lower-case hex digits that a firmware job's digest must have; a shorter or upper-case
// value here would make reads_each_job() fail with a refusal.
const QByteArray DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

} // namespace

// The tests share no state: each one calls the worker's functions directly and compares what they
// return. A slot ending in _data fills the table for the slot of the same name without the suffix,
// which QtTest then runs once per row.
class TestWorkerParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reads_each_job()
    {
        ParsedJob firmware =
            parse_job_line("{\"job\":\"firmware\",\"id\":\"17\",\"firmware\":\"/srv/fw.cod\","
                           "\"firmware_sha256\":\""
                           + DIGEST + "\",\"station_run\":\"line3-0800\"}");
        // Must come before the comparisons: a failed check returns from the test, so the optional
        // job is dereferenced only when it holds a value, and the refusal is printed as the
        // reason.
        QVERIFY2(firmware.job, qPrintable(firmware.refusal));
        QCOMPARE(firmware.job->id, QStringLiteral("17"));
        QCOMPARE(firmware.job->operation, DeviceOperation::FirmwareUpdate);
        QCOMPARE(firmware.job->firmware, QStringLiteral("/srv/fw.cod"));
        QCOMPARE(firmware.job->firmware_sha256, QString::fromLatin1(DIGEST));
        QCOMPARE(firmware.job->station_run, QStringLiteral("line3-0800"));

        const ParsedJob ident = parse_job_line("{\"job\":\"ident\",\"id\":\"19\",\"key_file\":"
                                               "\"/srv/key.txt\",\"hardware_version\":\"1.0.3\"}");
        QVERIFY2(ident.job, qPrintable(ident.refusal));
        QCOMPARE(ident.job->operation, DeviceOperation::IdentityWrite);
        QCOMPARE(ident.job->key_file, QStringLiteral("/srv/key.txt"));
        QCOMPARE(ident.job->hardware_version, QStringLiteral("1.0.3"));
        // The ident line gave no station run, and the job is still accepted: the field is optional
        // and stays empty.
        QVERIFY(ident.job->station_run.isEmpty());
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("line");
        // A null value marks the rows where no usable id could be read. Rows with "1" require the
        // id to come back along with the refusal, so that it can be matched to its job.
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("refusal");

        // The words after the colon are Qt's own JSON parser message, so this row depends on Qt's
        // wording.
        QTest::newRow("no JSON") << QByteArray("firmware fw.cod") << QJsonValue()
                                 << "The job is no JSON object on one line: illegal value";
        // This parses as JSON, so the parser has no error to report and the refusal needs its own
        // ending.
        QTest::newRow("an array") << QByteArray("[]") << QJsonValue()
                                  << "The job is no JSON object on one line: not an object";
        QTest::newRow("no id") << QByteArray("{\"job\":\"key\",\"key_file\":\"k\"}") << QJsonValue()
                               << "The job's id must be a text of 1 to 128 characters";
        // The number 18 is not turned into the text "18", and it is not handed back as the id
        // either.
        QTest::newRow("a number for id")
            << QByteArray("{\"job\":\"key\",\"id\":18,\"key_file\":\"k\"}") << QJsonValue()
            << "The job's id must be a text of 1 to 128 characters";
        QTest::newRow("an unknown operation")
            << QByteArray("{\"job\":\"erase\",\"id\":\"1\"}") << QJsonValue("1")
            << "The job's \"job\" must be firmware, key or ident";
        // All that a key job needs is present, so the extra field alone causes the refusal.
        QTest::newRow("a field of another operation")
            << QByteArray("{\"job\":\"key\",\"id\":\"1\",\"key_file\":\"k\",\"firmware\":\"f\"}")
            << QJsonValue("1") << "A key job takes no \"firmware\"";
        // The line also lacks "key_file", so this row fixes the order of the checks: an unknown
        // field is reported before a missing one, which points at the misspelling.
        QTest::newRow("a misspelt field")
            << QByteArray("{\"job\":\"key\",\"id\":\"1\",\"keyfile\":\"k\"}") << QJsonValue("1")
            << "A key job takes no \"keyfile\"";
        QTest::newRow("a field missing")
            << QByteArray("{\"job\":\"ident\",\"id\":\"1\",\"key_file\":\"k\"}") << QJsonValue("1")
            << "An ident job needs \"hardware_version\"";
        QTest::newRow("a firmware job not pinned")
            << QByteArray("{\"job\":\"firmware\",\"id\":\"1\",\"firmware\":\"f\"}")
            << QJsonValue("1") << "A firmware job needs \"firmware_sha256\"";
        QTest::newRow("a digest that is none")
            << QByteArray("{\"job\":\"firmware\",\"id\":\"1\",\"firmware\":\"f\","
                          "\"firmware_sha256\":\"ABC\"}")
            << QJsonValue("1") << "The job's \"firmware_sha256\" must be 64 lower-case hex digits";
        // The field is present but of the wrong type, which gets a different message from a
        // missing one.
        QTest::newRow("a number for a path")
            << QByteArray("{\"job\":\"key\",\"id\":\"1\",\"key_file\":5}") << QJsonValue("1")
            << "The job's \"key_file\" must be a text";
        QTest::newRow("a station run with a blank")
            << QByteArray("{\"job\":\"key\",\"id\":\"1\",\"key_file\":\"k\","
                          "\"station_run\":\"line 3\"}")
            << QJsonValue("1")
            << "A station run is 1 to 64 of the characters A-Z, a-z, 0-9, '.', '_', ':' and '-'";
    }

    void refuses()
    {
        QFETCH(QByteArray, line);
        QFETCH(QJsonValue, id);
        QFETCH(QString, refusal);
        const ParsedJob parsed = parse_job_line(line);
        QVERIFY(!parsed.job);
        QCOMPARE(parsed.refusal, refusal);
        // Null and undefined both count as no id here, though QJsonValue holds them unequal;
        // comparing them directly could fail on that difference alone.
        QCOMPARE(parsed.id.isNull() || parsed.id.isUndefined(), id.isNull() || id.isUndefined());
        if (!id.isNull() && !id.isUndefined())
            QCOMPARE(parsed.id, id);
    }

    void writes_each_event_on_one_line_event_first()
    {
        worker_event::Ending ending;
        ending.outcome = "failed";
        ending.result_code = -9;
        ending.serial_number = 100042;
        ending.seconds = 7.1234;
        ending.exit_status = 1;
        ending.reason = "Fail (result code -9)";
        // The quote and the line break must be escaped: a raw line break would split the event in
        // two for a reader that goes line by line.
        ending.port_hint = "quote \" and\nline";
        const QByteArray line = event_line(worker_event::ended("19", ending));
        // Checked on the raw text, because a parsed QJsonObject sorts its keys and no longer shows
        // the order in which they were written.
        QVERIFY(line.startsWith("{\"event\":\"ended\",\"id\":\"19\","));
        QVERIFY(line.endsWith("}\n"));
        QCOMPARE(line.count('\n'), 1);
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QCOMPARE(object.value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(object.value("result_code").toInt(), -9);
        QCOMPARE(object.value("serial_number").toDouble(), 100042.0);
        // Seconds are written to three decimals: 7.1234 becomes 7.123.
        QCOMPARE(object.value("seconds").toDouble(), 7.123);
        QCOMPARE(object.value("port_hint").toString(), QStringLiteral("quote \" and\nline"));

        // 40.25 is exact in binary, so that its rounding is the same with
        // x87's extended precision (32-bit Windows) as with SSE: 40.55 is
        // 40.549999... and rounds either way.
        const QJsonObject progress =
            QJsonDocument::fromJson(event_line(worker_event::progress("19", 3.04, 40.25, {})))
                .object();
        // Progress values are written to one decimal: 3.04 becomes 3.0, and 40.25 rounds up to
        // 40.3.
        QCOMPARE(progress.value("elapsed").toDouble(), 3.0);
        QCOMPARE(progress.value("percent").toDouble(), 40.3);
        // The key must be present with the value null; a key left out would read as undefined and
        // fail here.
        QVERIFY(progress.value("seconds_left").isNull());
        QCOMPARE(progress.value("estimate").toBool(), true);
    }

    void estimates_the_time_left_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("typical");
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("left");

        QTest::newRow("a quarter") << 2.0 << 8.0 << 25.0 << 6.0;
        // 12 of 8 seconds would be 150 percent with -4 seconds left; the estimate stops at 99 and
        // 0 instead.
        QTest::newRow("a job running over stays short of done") << 12.0 << 8.0 << 99.0 << 0.0;
    }

    void estimates_the_time_left()
    {
        QFETCH(double, elapsed);
        QFETCH(double, typical);
        QFETCH(double, percent);
        QFETCH(double, left);
        const ProgressEstimate estimate = estimate_progress(elapsed, typical);
        QCOMPARE(*estimate.percent, percent);
        QCOMPARE(*estimate.seconds_left, left);
        // Without a typical duration there is nothing to measure against, so no percentage is
        // given.
        QVERIFY(!estimate_progress(elapsed, std::nullopt).percent);
    }

    void goes_by_the_median_of_the_latest_writes()
    {
        // Counts the calls of the loader below, to show how often the record is asked.
        int loads = 0;
        PaceBook pace([&loads](const QString &kind) -> std::optional<QVector<double>> {
            ++loads;
            if (kind == "firmware a")
                return QVector<double> {9.0, 5.0, 6.0};
            return std::nullopt;
        });
        // Sorted, the values are 5, 6 and 9, so the median is 6.0, where the mean would be about
        // 6.67.
        QCOMPARE(*pace.typical_seconds("firmware a"), 6.0);
        // The loader knows nothing of this kind, so there is no typical time until a write is
        // added.
        QVERIFY(!pace.typical_seconds("ident "));
        pace.add("ident ", 0.5);
        QCOMPARE(*pace.typical_seconds("ident "), 0.5);
        // The record is asked once a kind; then the worker's own writes count.
        for (int i = 0; i < PaceBook::KEPT; ++i)
            pace.add("firmware a", 4.0);
        QCOMPARE(*pace.typical_seconds("firmware a"), 4.0);
        // One load for each of the two kinds: the one that gave nothing was not asked again after
        // its first write was added.
        QCOMPARE(loads, 2);
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestWorkerParts)
#include "tst_worker_parts.moc"
