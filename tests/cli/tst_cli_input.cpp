// tolvik-cli's input rules, by table, for both systems' port names.

#include "cli/cli_input.h"
#include "cli/key_file_access.h"
#include "cli/standard_output.h"
#include "requests/hardware_version.h"
#include "requests/key_file.h"
#include "requests/port_entry.h"
#include "requests/serial_number.h"

#include "test_files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

// Feeds text, bytes and access lists to the functions that judge tolvik-cli's input and output,
// and compares the value and the message that come back. Tests come in pairs: the slot ending in
// _data fills a table, and QtTest then runs its partner once per row, which fetches the columns by
// name. A key travels through a real file or a real pipe on descriptor 0, while the system's name
// or an access list is passed in as plain data, so Windows rules can run on Linux too. QtTest
// carries columns as QVariant, which is why the vector of grants is declared a metatype here.
Q_DECLARE_METATYPE(QVector<AccessGrant>)

namespace {

// The key that was read, as text; empty for none.
QString text_of(const std::unique_ptr<LockedText> &key)
{
    // No key and a key of no characters both come out as empty text, so callers compare the
    // problem's message as well. The size is passed along, so the text is not cut at a NUL and
    // needs no terminator.
    return key ? QString::fromUtf8(key->data(), int(key->size())) : QString();
}

} // namespace

class TestCliInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The system is a column and not the build's own platform, so one run covers both rules, and
    // the same text can appear with opposite results: /dev/ttyUSB0 passes for linux and fails for
    // windows.
    void port_names_follow_the_port_selectors_rule_data()
    {
        // The values streamed into a row must follow the order and the types of these columns. A
        // plain string literal counts as a QString there, so it suits text columns but not
        // QByteArray ones.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("system");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("a USB adapter on Linux") << "/dev/ttyUSB0"
                                                << "linux" << true;
        QTest::newRow("an ACM device on Linux") << "/dev/ttyACM12"
                                                << "linux" << true;
        QTest::newRow("a built-in port on Linux") << "/dev/ttyS3"
                                                  << "linux" << true;
        // A well-formed device path with a number is not enough: the kind of port has to be one of
        // those the rule knows.
        QTest::newRow("another kind of terminal on Linux") << "/dev/ttyAMA0"
                                                           << "linux" << false;
        QTest::newRow("a Windows name on Linux") << "COM3"
                                                 << "linux" << false;
        // The name is judged as it stands, without trimming. A blank that slipped in from a
        // script's quoting is refused instead of being quietly dropped.
        QTest::newRow("a trailing blank on Linux") << "/dev/ttyUSB0 "
                                                   << "linux" << false;
        QTest::newRow("a COM port on Windows") << "COM3"
                                               << "windows" << true;
        // Windows itself would open com3 as COM3, but the rule is stricter and compares letters
        // exactly.
        QTest::newRow("a lower-case com on Windows") << "com3"
                                                     << "windows" << false;
        QTest::newRow("COM without a number on Windows") << "COM"
                                                         << "windows" << false;
        QTest::newRow("a device path on Windows") << "/dev/ttyUSB0"
                                                  << "windows" << false;
        QTest::newRow("nothing at all") << ""
                                        << "linux" << false;
    }

    void port_names_follow_the_port_selectors_rule()
    {
        QFETCH(QString, text);
        QFETCH(QString, system);
        QFETCH(bool, acceptable);
        QCOMPARE(port_name_acceptable(text, system), acceptable);
    }

    void hardware_versions_have_three_numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("three numbers") << "1.0.3" << true;
        // Each part is checked for being a number and is not brought to a standard form, so 01 and
        // 002 are accepted although they equal 1 and 2.
        QTest::newRow("leading zeros pass as typed") << "01.002.3" << true;
        QTest::newRow("two numbers") << "1.2" << false;
        QTest::newRow("four numbers") << "1.2.3.4" << false;
        QTest::newRow("a letter") << "1.2.a" << false;
        QTest::newRow("nothing") << "" << false;
    }

    void hardware_versions_have_three_numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, acceptable);
        // No problem is asked for here. As the refused rows pass the null pointer too, the check
        // has to do without a place for its message.
        QCOMPARE(check_hardware_version(text, nullptr), acceptable);
    }

    // A row holds either a number or a refusal. Where a refusal is given, the 0 in the last column
    // only fills the place and is not compared.
    void serial_numbers_are_digits_that_fit_32_bits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<quint64>("number");
        QTest::newRow("leading zeros count for nothing") << "007"
                                                         << "" << quint64(7);
        QTest::newRow("the largest number") << "4294967295"
                                            << "" << quint64(4294967295u);
        // 4294967296 is 2 to the power of 32. It still fits the 64-bit result, so only an explicit
        // comparison with the limit can refuse it.
        QTest::newRow("one beyond the largest")
            << "4294967296"
            << "Serial number must not exceed 4294967295" << quint64(0);
        // Here the conversion to 64 bits itself overflows. The user must still hear that the
        // number is too large, not that no number was given.
        QTest::newRow("beyond 64 bits") << "99999999999999999999999"
                                        << "Serial number must not exceed 4294967295" << quint64(0);
        // A sign is not a digit, so the text counts as no serial number and gets the same message
        // as an empty one.
        QTest::newRow("a sign") << "-1"
                                << "You must specify serial number" << quint64(0);
        QTest::newRow("nothing") << ""
                                 << "You must specify serial number" << quint64(0);
    }

    void serial_numbers_are_digits_that_fit_32_bits()
    {
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        QFETCH(quint64, number);
        Problem problem;
        const std::optional<quint64> value = check_serial_number(text, &problem);
        QCOMPARE(problem.message, refusal);
        // The optional is compared as a whole: a refused text must give no value at all, which is
        // different from giving 0.
        QCOMPARE(value, refusal.isEmpty() ? std::optional<quint64>(number) : std::nullopt);
    }

    void a_key_file_follows_the_windows_rules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("warning");
        // The 8 bytes on disk become 6 characters. The last line end is part of the key, so a file
        // saved with it and one saved without it hold different keys.
        QTest::newRow("CR LF line ends become LF and the last one stays")
            << QByteArray("ab\r\ncd\r\n") << "ab\ncd\n"
            << "";
        QTest::newRow("an empty file is no key") << QByteArray() << ""
                                                 << "You must specify key";
        // Blanks are not trimmed, so only a file with no bytes at all counts as having no key.
        QTest::newRow("blanks are a key") << QByteArray("   ") << "   "
                                          << "";
        // tolvik-cli reads no more than a key can be: one longer than the
        // window's field is long past what the library takes.
        QTest::newRow("a key longer than the window's field is refused")
            << QByteArray(MAX_KEY_LENGTH + 1, 'k') << ""
            << "Key must not exceed 4000 bytes in UTF-8";
        // The limit applies after the line ends are converted: 2000 times 3 bytes are 6000 on
        // disk, but 2000 times 2 are exactly the 4000 allowed. A check of the raw size against
        // 4000 would refuse this key wrongly.
        QTest::newRow("the largest key with every line end CR LF passes")
            << QByteArray("k\r\n").repeated(2000) << QString("k\n").repeated(2000) << "";
        QTest::newRow("a byte more than the library takes is refused")
            << QByteArray(4001, 'k') << ""
            << "Key must not exceed 4000 bytes in UTF-8";
        // The byte 0xC0 cannot occur in valid UTF-8. A lenient decoder would put a replacement
        // character there and a different key would be used without notice, so the reader has to
        // refuse.
        QTest::newRow("bytes that are not UTF-8 are refused") << QByteArray("key \xC0\xAF") << ""
                                                              << "Key file is not valid UTF-8";
        // The length 8 is given because QByteArray would otherwise stop at the NUL and the file
        // would hold just the 3 bytes before it.
        QTest::newRow("a NUL is refused") << QByteArray("key\0more", 8) << ""
                                          << "Key file contains a NUL character";
    }

    void a_key_file_follows_the_windows_rules()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        // The warnings in this table are about content, so the file also has to satisfy the access
        // rule that the next test checks, or a different message would come back.
        QVERIFY(test_files::write_key_file(dir.filePath("key.txt"), content));
        Problem problem;
        const std::unique_ptr<LockedText> input =
            read_key_from_file(dir.filePath("key.txt"), &problem);
        // An accepted key leaves the message empty and a refused one leaves the text empty.
        // Comparing both catches a key that is returned along with a warning.
        QCOMPARE(text_of(input), key);
        QCOMPARE(problem.message, warning);
    }

    void a_key_file_others_may_read_is_refused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("refused");
        QTest::newRow("owner read and write is private") << 0600 << false;
        QTest::newRow("owner read alone is private") << 0400 << false;
        QTest::newRow("the group may read") << 0640 << true;
        QTest::newRow("others may read") << 0604 << true;
        QTest::newRow("the default of a fresh file, 0644") << 0644 << true;
        // No read bit is set for the group, yet the file is refused: 0620 & 077 is 020, and on
        // Linux one bit for group or others is enough. Someone who can write the file could
        // replace the key.
        QTest::newRow("the group may only write") << 0620 << true;
    }

    void a_key_file_others_may_read_is_refused()
    {
        QFETCH(int, mode);
        QFETCH(bool, refused);
#ifdef Q_OS_WIN
        // The mode's group and other bits as an entry for Everyone in the
        // file's own access list.
        QTemporaryDir dir;
        const QString file = dir.filePath("key.txt");
        QVERIFY(test_files::write_file(file, "private key\n"));
        // The nine mode bits shrink to one question here. 0640 & 077 is 040, so Everyone gets an
        // entry; 0400 & 077 is 0, so none is made.
        QVERIFY(test_files::set_access_list(file, (mode & 077) != 0));
        Problem problem;
        const std::unique_ptr<LockedText> key = read_key_from_file(file, &problem);
        QCOMPARE(!key, refused);
        if (refused) {
            QCOMPARE(problem.level, Problem::Level::Warning);
            const QString native = QDir::toNativeSeparators(file);
            // Only the start and the end of the message are compared. Between them stands the
            // account that icacls grants access to, which depends on who runs the test.
            QVERIFY2(problem.message.startsWith(
                         QStringLiteral("Key file %1 may be read by Everyone: "
                                        "a key file must be readable by its "
                                        "owner, SYSTEM and Administrators only. "
                                        "Run icacls \"%1\" /inheritance:r /grant:r ")
                             .arg(native)),
                     qPrintable(problem.message));
            QVERIFY2(problem.message.endsWith(QStringLiteral(":F\" /remove \"Everyone\"")),
                     qPrintable(problem.message));
        }
#else
        QTemporaryDir dir;
        const QString file = dir.filePath("key.txt");
        QVERIFY(test_files::write_file(file, "private key\n"));
        // Set after writing, as the mode given when a file is created is reduced by the umask, and
        // 0620 or 0604 might not arrive as the row says.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        Problem problem;
        const std::unique_ptr<LockedText> key = read_key_from_file(file, &problem);
        // The owner may read the file in each of these modes, so opening it would succeed. A
        // refusal can come only from looking at the mode.
        QCOMPARE(!key, refused);
        if (refused) {
            QCOMPARE(problem.level, Problem::Level::Warning);
            // The mode is printed in base 8 behind a literal 0, so 0640 reads "0640" and not 416.
            // The path stands twice, the second time inside a command to copy.
            QCOMPARE(problem.message,
                     QStringLiteral("Permissions 0%1 for key file %2 are too open: a key file "
                                    "must not be readable or writable by group or others. Run "
                                    "\"chmod 600 %2\"")
                         .arg(mode, 0, 8)
                         .arg(file));
        }
#endif
    }

    // Windows' rule, on the access list as GetSecurityInfo gives it.
    void a_key_file_whose_access_list_lets_others_read_is_refused_data()
    {
        // Two flags are needed beside the grants, because an empty vector alone could mean three
        // things: nobody has access, everybody has, or the drive cannot keep a list.
        QTest::addColumn<bool>("lists");
        QTest::addColumn<bool>("has_list");
        QTest::addColumn<QVector<AccessGrant>>("grants");
        QTest::addColumn<QString>("refusal");
        // The last member tells whether the account may read. The kind decides whether that is
        // acceptable, and the name serves the message, where it appears exactly as given here.
        const AccessGrant owner {AccountKind::Owner, "BENCH7\\tech", true};
        const AccessGrant system {AccountKind::System, "NT AUTHORITY\\SYSTEM", true};
        const AccessGrant admins {AccountKind::Administrators, "BUILTIN\\Administrators", true};
        const AccessGrant users {AccountKind::Other, "BUILTIN\\Users", true};
        const AccessGrant everyone {AccountKind::Other, "\\Everyone", true};
        const AccessGrant writer {AccountKind::Other, "BENCH7\\operator", false};
        // The part of the advice common to the refusals that can be cured by icacls. The accounts
        // to remove are appended by the rows that have some. A raw string keeps its quotes and
        // backslashes as a user would type them.
        const QString fix = R"(icacls "C:\keys\k.txt" /inheritance:r /grant:r "BENCH7\tech:F")";
        QTest::newRow("owner, SYSTEM and Administrators: a profile's own file")
            << true << true << QVector<AccessGrant> {owner, system, admins} << "";
        QTest::newRow("the owner alone") << true << true << QVector<AccessGrant> {owner} << "";
        // Windows grants nobody access through a list without entries, so this passes, while a
        // file with no list at all is open to everyone and is refused further down.
        QTest::newRow("nobody at all (an empty list)")
            << true << true << QVector<AccessGrant>() << "";
        // Windows' rule looks at reading alone here, unlike the mode check on Linux, which also
        // refuses a group that may only write.
        QTest::newRow("another account that may only write is not a reader")
            << true << true << QVector<AccessGrant> {owner, writer} << "";
        QTest::newRow("the Users of the machine, inherited from C:\\")
            << true << true << QVector<AccessGrant> {owner, system, admins, users}
            << "Key file C:\\keys\\k.txt may be read by BUILTIN\\Users: a key file must be "
               "readable by its owner, SYSTEM and Administrators only. Run "
                + fix + R"( /remove "BUILTIN\Users")";
        // The order is that of first appearance. From users, owner, everyone, users come
        // BUILTIN\Users and then \Everyone: the owner is acceptable and the second mention of the
        // users is dropped.
        QTest::newRow("everyone and the users, each named once")
            << true << true << QVector<AccessGrant> {users, owner, everyone, users}
            << "Key file C:\\keys\\k.txt may be read by BUILTIN\\Users, \\Everyone: a key file "
               "must be readable by its owner, SYSTEM and Administrators only. Run "
                + fix + R"( /remove "BUILTIN\Users" "\Everyone")";
        QTest::newRow("no list at all lets everyone in")
            << true << false << QVector<AccessGrant>()
            << "Key file C:\\keys\\k.txt has no access list, so everyone may read it: a key file "
               "must be readable by its owner only. Run "
                + fix;
        // Having a list and no grants would pass as "nobody at all", so the file system has to be
        // looked at first. No icacls command is offered, as the drive could not keep its result.
        QTest::newRow("a FAT USB stick keeps no lists")
            << false << true << QVector<AccessGrant>()
            << "Key file C:\\keys\\k.txt is on a drive whose file system keeps no access lists "
               "(FAT or exFAT, as on most USB sticks): anyone who can reach the drive may read "
               "it. Keep key files on an NTFS drive, readable by their owner only";
    }

    void a_key_file_whose_access_list_lets_others_read_is_refused()
    {
        QFETCH(bool, lists);
        QFETCH(bool, has_list);
        QFETCH(QVector<AccessGrant>, grants);
        QFETCH(QString, refusal);
        KeyFileAccess access;
        access.file_system_keeps_lists = lists;
        access.has_list = has_list;
        access.grants = grants;
        access.owner = QStringLiteral("BENCH7\\tech");
        // An empty string is the answer for an acceptable file, so the same comparison serves both
        // kinds of row.
        QCOMPARE(key_file_access_problem(QStringLiteral("C:\\keys\\k.txt"), access), refusal);
    }

    void a_key_on_standard_input_is_read_whole_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("warning");
        // The writer below sends 100 bytes at a time, so these 4000 take 40 writes. A reader that
        // trusts a single read would return a shortened key without an error.
        QTest::newRow("the largest key, written in small pieces, arrives whole")
            << QByteArray(4000, 'k') << QString(4000, 'k') << "";
        QTest::newRow("more than a key file may hold is refused")
            << QByteArray(MAX_KEY_FILE_SIZE + 1, 'k') << ""
            << "Key must not exceed 4000 bytes in UTF-8";
    }

    void a_key_on_standard_input_is_read_whole()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, key);
        QFETCH(QString, warning);
        // Standard input is a pipe that a thread fills, as a script's would be.
        int pipe_ends[2];
#ifdef Q_OS_WIN
        // Binary, as the key's bytes must arrive unchanged.
        QVERIFY(::_pipe(pipe_ends, 1 << 16, _O_BINARY) == 0);
#else
        QVERIFY(::pipe(pipe_ends) == 0);
        // Writing to a pipe without a reader would otherwise end the whole test program. With the
        // signal ignored, write returns -1 and the writer's loop can stop.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        // Kept to put the real standard input back afterwards, as descriptor 0 belongs to the
        // whole process and later tests share it.
        const int saved = ::dup(STDIN_FILENO);
        // Descriptor 0 becomes a second name for the read end. Once the first name is closed,
        // restoring standard input closes the pipe's last reader, which the writer depends on to
        // get its error.
        QVERIFY(::dup2(pipe_ends[0], STDIN_FILENO) == STDIN_FILENO);
        ::close(pipe_ends[0]);
        // Writing has to run beside the reading: a pipe holds a limited amount, and a single
        // thread that filled it first could wait forever. The thread uses the arrays by reference,
        // so it must be joined before they go.
        std::thread writer([&] {
            qint64 sent = 0;
            // Small pieces, so that one read(2) cannot take it all.
            while (sent < input.size()) {
                const ssize_t put = ::write(pipe_ends[1], input.constData() + sent,
                                            size_t(qMin<qint64>(input.size() - sent, 100)));
                // A failed write ends the loop but not the thread's work: the write end is closed
                // in either case, and that is the end of input the reader waits for.
                if (put <= 0)
                    break;
                sent += put;
            }
            ::close(pipe_ends[1]);
        });
        Problem problem;
        const std::unique_ptr<LockedText> read = read_key_from_stdin(&problem);
        // The read end closed first: tolvik-cli stops reading past what a key
        // can be, and the writer's rest then fails (EPIPE) instead of waiting.
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        writer.join();
        QCOMPARE(problem.message, warning);
        // The sizes come first so that a shortened key is reported as two numbers. The text itself
        // is compared without being printed, as it may be 4000 characters long.
        QCOMPARE(text_of(read).size(), key.size());
        QVERIFY(text_of(read) == key);
    }

    // Standard output is written as bytes on Windows: every printed form,
    // CSV's CR LF included, has one CR LF per line there.
    void printed_lines_end_as_the_systems_text_lines_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("Linux: a listing as it is")
            << "linux" << QByteArray("COM5 a\nCOM6 b\n") << QByteArray("COM5 a\nCOM6 b\n");
        QTest::newRow("Linux: CSV keeps its CR LF")
            << "linux" << QByteArray("a,b\r\n1,2\r\n") << QByteArray("a,b\r\n1,2\r\n");
        QTest::newRow("Windows: a listing in CR LF")
            << "windows" << QByteArray("COM5 a\nCOM6 b\n") << QByteArray("COM5 a\r\nCOM6 b\r\n");
        // Only a line feed without a carriage return before it gains one. Replacing every line
        // feed would turn CR LF into CR CR LF.
        QTest::newRow("Windows: CSV's CR LF is not doubled")
            << "windows" << QByteArray("a,b\r\n1,2\r\n") << QByteArray("a,b\r\n1,2\r\n");
        // The first line feed has no byte before it to look at, and the second follows another
        // line feed, so both gain a CR: 2 bytes become 4.
        QTest::newRow("Windows: a line feed first")
            << "windows" << QByteArray("\n\n") << QByteArray("\r\n\r\n");
        QTest::newRow("Windows: a lone CR stays")
            << "windows" << QByteArray("a\rb") << QByteArray("a\rb");
        // The conversion adds no line end of its own, so a bare number stays bare.
        QTest::newRow("Windows: a number without a line end")
            << "windows" << QByteArray("7001") << QByteArray("7001");
    }

    void printed_lines_end_as_the_systems_text_lines()
    {
        QFETCH(QString, system);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, written);
        QCOMPARE(text_lines_for(bytes, system), written);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliInput)
#include "tst_cli_input.moc"
