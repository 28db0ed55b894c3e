// The production record fails closed: every way of damaging or rolling back
// the record in the one table of record_damage.h, each run through
// tolvik-cli's identity write (in-process, against the recording stand-in)
// and through the record's own calls. Whatever the damage, no number already
// handed out is handed out again, and nothing reaches the device library
// while the record is refused.

#include "cli/device_commands.h"
#include "cli/exit_status.h"
#include "device/serial_ports.h"
#include "device/tolviklib.h"
#include "record/production_record.h"

#include "command_fixture.h"
#include "log_capture.h"
#include "record_damage.h"
#include "recording_library.h"
#include "test_files.h"
#include "test_ports.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Mode = ProductionRecord::OpenMode;
const QString PORT = test_port(7);

} // namespace

class TestRecordDamage : public QObject, public CommandFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(bind(PORT), qPrintable(_recording.error())); }

    void init() { QVERIFY(start("damage test key\n")); }

    void no_number_handed_out_is_handed_out_again_data()
    {
        QTest::addColumn<int>("index");
        const auto cases = record_damage::cases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases.at(i).name) << i;
    }

    void no_number_handed_out_is_handed_out_again()
    {
        QFETCH(int, index);
        const record_damage::Case damage = record_damage::cases().at(index);
        const QString path = _dir->filePath("record.sqlite");
        QVERIFY(record_damage::make_record(path));
        if (QByteArray(damage.name).contains("unmerged log")
            && !record_damage::log_kept_unmerged(path))
            QSKIP("every close merges the log here: no unmerged commits to lose");
        QVERIFY(damage.damage(path));

        const DeviceRequest request = ident_request(path, "1.0.0");
        LogCapture capture;
        const int status = run_device_command(request);
        const QString log = capture.entries().join('\n');
        if (damage.refusal.isEmpty()) {
            QCOMPARE(status, exit_status::ACCEPTED);
            QCOMPARE(_recording->serial_number(), quint32(record_damage::HIGHEST_HANDED_OUT + 1));
        } else {
            QVERIFY2(status == exit_status::REFUSED, qPrintable(log));
            QVERIFY2(log.contains(damage.refusal), qPrintable(log));
            QCOMPARE(_recording->calls(), 0);
        }
        // Whoever reads a refusal is never sent towards a low number.
        QVERIFY2(!log.contains("--next-serial"), qPrintable(log));

        // Nor can the counter be wound back into the numbers handed out, the
        // way an operator following a wrong hint would.
        for (const quint64 low : {record_damage::FIRST_HANDED_OUT, record_damage::MERGED_UP_TO,
                                  record_damage::HIGHEST_HANDED_OUT}) {
            Problem problem;
            auto record = ProductionRecord::open(path, Mode::CreateIfMissing, &problem);
            QVERIFY2(!record || !record->set_next_serial(low, &problem),
                     qPrintable(QString::number(low)));
        }
        // Nor a number that is written in a row be given by hand.
        {
            Problem problem;
            auto record = ProductionRecord::open(path, Mode::MustExist, &problem);
            PlannedOperation given;
            given.port = PORT;
            given.operation = DeviceOperation::IdentityWrite;
            given.hardware_version = "1.0.0";
            given.serial_number = record_damage::HIGHEST_HANDED_OUT;
            QVERIFY(!record || !record->reserve(given, &problem));
        }

        // Printing shows a damaged record as such, never a part of it as the whole.
        Problem problem;
        auto record = ProductionRecord::open(path, Mode::MustExist, &problem);
        const bool printed =
            record && record->rows(&problem) && record->check_not_rolled_back(&problem);
        QCOMPARE(!printed, damage.print_fails);
    }

    void a_usable_record_still_hands_out_its_numbers_after_a_refusal()
    {
        // A rolled-back record goes on once the counter is set above the floor.
        const QString path = _dir->filePath("record.sqlite");
        QVERIFY(record_damage::make_record(path));
        QVERIFY(record_damage::put_older_copy_back(path));
        auto record = ProductionRecord::open(path, Mode::MustExist, nullptr);
        QVERIFY(record);
        Problem problem;
        QVERIFY(!record->set_next_serial(record_damage::HIGHEST_HANDED_OUT, &problem));
        QVERIFY2(problem.message.contains("at or below 405"), qPrintable(problem.message));
        QVERIFY(record->set_next_serial(record_damage::HIGHEST_HANDED_OUT + 1, &problem));
        QVERIFY(record->check_not_rolled_back(&problem));
        PlannedOperation start;
        start.port = PORT;
        start.operation = DeviceOperation::IdentityWrite;
        start.hardware_version = "1.0.0";
        QCOMPARE(record->reserve(start, &problem)->serial_number,
                 std::optional<quint64>(record_damage::HIGHEST_HANDED_OUT + 1));
    }
};

QTEST_GUILESS_MAIN(TestRecordDamage)
#include "tst_record_damage.moc"
