/*
 * Checks how the program's settings file, config.ini, is located, parsed, laid out, encoded and
 * replaced. Most tests come in pairs: a _data method fills a table of named rows, and the method
 * of the same name runs once per row, usually in a fresh temporary folder. Failure cases compare a
 * snapshot of the folder, or the file's bytes, from before and after the call. The working
 * directory and the locale's codec are state of the whole process; tests change them freely, and
 * cleanup() puts them back after each row, even a failed one.
 */
#include "settings/settings.h"
#include "settings/settings_encoding.h"

#include "fifo.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using test_files::write_file;

// What stands at config.ini before get_params is called. Missing creates nothing; the link and
// FIFO kinds are only set up on Unix, where their rows exist.
enum class ConfigKind { Missing, Directory, Text, LinkToEndlessDevice, Fifo, LinkToFifo };
// What makes save_params fail. DiskFull, ConfigIsFifo and LinkToFifo have rows on Unix only.
enum class Obstacle { ConfigIsDirectory, ProgramDirUnderFile, DiskFull, ConfigIsFifo, LinkToFifo };

// A file that cannot be opened yields a marker text instead of an empty array, so it cannot pass
// for an empty file in a comparison.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Everything under root, names, kinds and contents, to show that a refused
// save touched nothing (not even a leftover temporary file). Links, FIFOs and
// devices are told by their kind and never read.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> entries;
    // Hidden brings in dot files and System brings in FIFOs, devices and broken links, which the
    // listing would otherwise pass over. Without FollowSymlinks the iterator does not descend into
    // linked folders.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray entry;
        // The link test has to come first: isDir() and isFile() answer for a link's target, so a
        // link to a plain file would otherwise be read and recorded as that file.
        if (info.isSymLink())
            entry = "<link to " + info.symLinkTarget().toUtf8() + ">";
        else if (info.isDir())
            entry = "<dir>";
        else if (info.isFile())
            entry = file_bytes(path);
        else
            entry = "<special>";
        entries.insert(path, entry);
    }
    return entries;
}

using test_files::FifoWatch;
using test_files::make_fifo;

#ifdef Q_OS_UNIX
// A group other than the process's own that it may give a file: any as root,
// else one of its supplementary groups; nullopt when it has none.
std::optional<gid_t> other_group()
{
    // Root may give a file to any group number, whether or not a group of that number exists. The
    // choice only has to differ from the process's own: 20 normally, 21 when that is already 20.
    if (geteuid() == 0)
        return getegid() == 20 ? 21 : 20;
    // Asked with size 0, getgroups() writes nothing and returns the number of groups. On failure
    // it returns -1, which the std::max below turns into 0 before the cast to size_t would make it
    // a huge vector size.
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(count, 0)));
    if (count <= 0 || getgroups(count, groups.data()) != count)
        return std::nullopt;
    // The effective group can be listed among the supplementary ones, and a file given to it could
    // not show that a foreign group is kept.
    for (const gid_t group : groups)
        if (group != getegid())
            return group;
    return std::nullopt;
}
#endif

// The list that save_params and settings_text take, with its single entry: the key "dirname" and
// the given value.
Params dirname_param(const QString &value)
{
    return {{QStringLiteral("dirname"), value}};
}

} // namespace

// QTest passes row values around as QVariant, so an enum used as a column type has to be declared
// as a metatype. The macro must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(ConfigKind)
Q_DECLARE_METATYPE(Obstacle)

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each test function, and for a function with
    // a table around each of its rows.
    void init();
    void cleanup();

    void get_dir_name_is_the_executables_directory();
    void get_params_reads_the_file_by_its_rules_data();
    void get_params_reads_the_file_by_its_rules();
    void settings_text_has_the_exact_layout_data();
    void settings_text_has_the_exact_layout();
    void save_params_replaces_the_file_with_exact_bytes_data();
    void save_params_replaces_the_file_with_exact_bytes();
    void saved_values_read_back_unchanged_data();
    void saved_values_read_back_unchanged();
    void failed_save_leaves_everything_as_it_was_data();
    void failed_save_leaves_everything_as_it_was();
    void save_uses_the_platforms_encoding_data();
    void save_uses_the_platforms_encoding();
    void settings_are_written_in_the_platforms_encoding_data();
    void settings_are_written_in_the_platforms_encoding();
    void settings_are_read_in_the_platforms_encoding_data();
    void settings_are_read_in_the_platforms_encoding();
    void a_file_in_the_locales_eight_bit_encoding_reads_as_before();
#ifdef Q_OS_UNIX
    void a_replaced_file_keeps_its_owner_group_and_mode_data();
    void a_replaced_file_keeps_its_owner_group_and_mode();
#endif

private:
    // The directory to return to: get_params_reads_the_file_by_its_rules moves into a temporary
    // folder that is removed when the row ends.
    QString _old_cwd;
};

void TestSettings::init()
{
    _old_cwd = QDir::currentPath();
}

void TestSettings::cleanup()
{
    QDir::setCurrent(_old_cwd);
    // A null codec restores the system's default. Tests that set a codec may return early from a
    // failed comparison, so the reset here keeps it from reaching the next row.
    QTextCodec::setCodecForLocale(nullptr);
}

void TestSettings::get_dir_name_is_the_executables_directory()
{
    // applicationDirPath() uses forward slashes on every platform, while get_dir_name() is
    // expected to give native separators. It needs the application object that the main macro at
    // the end creates.
    const QString expected =
        QDir::toNativeSeparators(QDir::cleanPath(QCoreApplication::applicationDirPath()));
    QCOMPARE(get_dir_name(), expected);
    QVERIFY(QDir::isAbsolutePath(get_dir_name()));
}

// In the file text, {root} stands for a temporary folder holding "program"
// (the program directory), "data" with the plain file "notes.txt", and folders
// whose names hold a "%", a ";", a trailing blank or line breaks. In the
// expected value, {program} is the program directory. The working directory
// is {root}.
void TestSettings::get_params_reads_the_file_by_its_rules_data()
{
    // For the FIFO kinds the text column is not written to a file but offered to a reader that
    // waits. Placeholders are filled in by the test, since the temporary path differs from row to
    // row.
    QTest::addColumn<ConfigKind>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    const ConfigKind text = ConfigKind::Text;
    const QString program = QStringLiteral("{program}");
    const QString data = QStringLiteral("{root}/data");

    // The program directory is the fallback for everything unusable. An absent file, a read error
    // and a value naming nothing all look alike in the result, so rows about errors use folders
    // that do exist, leaving the error as the one cause for the fallback.
    QTest::newRow("without a settings file the program directory is used")
        << ConfigKind::Missing << QByteArray() << program;
    QTest::newRow("a directory named config.ini counts as no file")
        << ConfigKind::Directory << QByteArray() << program;
#ifdef Q_OS_UNIX
    // The text is what a FIFO would hand a reader that waited on it.
    QTest::newRow("a link to an endless device counts as no file and is not read")
        << ConfigKind::LinkToEndlessDevice << QByteArray() << program;
    // The offered text names the existing data folder. A reader that waited for it would therefore
    // return {root}/data and fail the comparison.
    QTest::newRow("a FIFO named config.ini counts as no file and is not waited on")
        << ConfigKind::Fifo << QByteArray("[MAIN]\ndirname = {root}/data\n") << program;
    QTest::newRow("a link to a FIFO counts as no file and is not waited on")
        << ConfigKind::LinkToFifo << QByteArray("[MAIN]\ndirname = {root}/data\n") << program;
#endif
    // Relative, so that the size stays as written whatever {root} becomes.
    const QByteArray stored("[MAIN]\ndirname = data\n#");
    // The stored part has 23 bytes, the filling MAX_CONFIG_FILE_SIZE - 24 and the line end 1,
    // which adds up to exactly the limit. The filling belongs to a comment line, so it does not
    // affect the value.
    QTest::newRow("a file of the largest size is read")
        << text << stored + QByteArray(int(MAX_CONFIG_FILE_SIZE) - stored.size() - 1, 'x') + '\n'
        << QStringLiteral("data");
    // One more filling byte than in the row above, so the file is a single byte over the limit.
    // The same valid dirname is in it, but it must not be used.
    QTest::newRow("a file larger than the largest size is unreadable")
        << text << stored + QByteArray(int(MAX_CONFIG_FILE_SIZE) - stored.size(), 'x') + '\n'
        << program;
    QTest::newRow("a stored existing directory is used")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\n\n") << data;
    QTest::newRow("comments and blank lines before the header are skipped")
        << text << QByteArray("# saved by hand\n\n; really\n[MAIN]\ndirname = {root}/data\n")
        << data;
    // The dirname under [OTHER] names {root}, which exists as well, so taking the wrong section's
    // value would show in the result.
    QTest::newRow("other sections and keys are ignored")
        << text
        << QByteArray("[OTHER]\ndirname = {root}\n[MAIN]\nwidth = 3\ndirname = {root}/data\n")
        << data;
    QTest::newRow("an indented header opens the section")
        << text << QByteArray("   [MAIN]\ndirname = {root}/data\n") << data;
    QTest::newRow("a section header in lower case is another section")
        << text << QByteArray("[main]\ndirname = {root}/data\n") << program;
    QTest::newRow("a file without the section MAIN holds nothing")
        << text << QByteArray("[OTHER]\ndirname = {root}/data\n") << program;
    QTest::newRow("a section MAIN without dirname holds nothing")
        << text << QByteArray("[MAIN]\nwidth = 3\n") << program;
    QTest::newRow("a key in capitals is found")
        << text << QByteArray("[MAIN]\nDIRNAME = {root}/data\n") << data;
    QTest::newRow("a colon delimits like an equals sign")
        << text << QByteArray("[MAIN]\nDirName: {root}/data\n") << data;
    QTest::newRow("blanks around key and value are dropped")
        << text << QByteArray("[MAIN]\n  dirname \t=   {root}/data \t\n") << data;
    QTest::newRow("a value with a trailing blank is read without it")
        << text << QByteArray("[MAIN]\ndirname = {root}/data \n") << data;
#ifdef Q_OS_WIN
    QTest::newRow("a trailing blank, which Windows drops from folder names, is dropped too")
        << text << QByteArray("[MAIN]\ndirname = {root}/blank \n")
        << QStringLiteral("{root}/blank");
#else
    // On this platform the folder is created as "blank " with its trailing blank. The value is
    // trimmed to "blank", which does not exist, hence the fallback.
    QTest::newRow("a folder whose name ends in a blank is looked for without it")
        << text << QByteArray("[MAIN]\ndirname = {root}/blank \n") << program;
#endif
    // Both lines carry the same value, so no rule of first or last wins could explain the
    // fallback. Keys are compared without regard to letter case, which makes the two names
    // duplicates.
    QTest::newRow("two keys dirname in different letter case are a read error")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\nDirname = {root}/data\n") << program;
    QTest::newRow("a key line before any section header is a read error")
        << text << QByteArray("dirname = {root}/data\n[MAIN]\n") << program;
    QTest::newRow("a second header for MAIN is a read error")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\n[MAIN]\n") << program;
    // Section A is empty and not used for anything, yet its repetition spoils the whole file,
    // including the valid dirname between the two headers.
    QTest::newRow("a second header for another section is a read error too")
        << text << QByteArray("[A]\n[MAIN]\ndirname = {root}/data\n[A]\n") << program;
    QTest::newRow("a line without delimiter is a read error")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\nstray words\n") << program;
    QTest::newRow("a line with nothing before the delimiter is a read error")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\n = x\n") << program;
    // The value is the whole rest of the line, "{root}/data ; last used", and no folder has that
    // name. If the comment were cut off, the existing data folder would be returned.
    QTest::newRow("an inline semicolon comment is part of the value")
        << text << QByteArray("[MAIN]\ndirname = {root}/data ; last used\n") << program;
    QTest::newRow("an inline hash comment is part of the value")
        << text << QByteArray("[MAIN]\ndirname = {root}/data # last used\n") << program;
    // The counterpart to the two rows above: this folder exists, so the value is returned with its
    // semicolon and blanks.
    QTest::newRow("a semicolon inside a folder name is kept")
        << text << QByteArray("[MAIN]\ndirname = {root}/a ; b\n") << QStringLiteral("{root}/a ; b");
    QTest::newRow("a percent sign means nothing special")
        << text << QByteArray("[MAIN]\ndirname = {root}/100% done\n")
        << QStringLiteral("{root}/100% done");
    QTest::newRow("CR LF line ends are read")
        << text << QByteArray("[MAIN]\r\ndirname = {root}/data\r\n\r\n") << data;
    QTest::newRow("lone CR line ends are read")
        << text << QByteArray("[MAIN]\rdirname = {root}/data\r\r") << data;
    QTest::newRow("a last line without line end is read")
        << text << QByteArray("[MAIN]\ndirname = {root}/data") << data;
#ifdef Q_OS_WIN
    // No folder can have these names there; the value must not be cut short
    // to the folder "line" either.
    QTest::newRow("a continued value names a folder with a line break, which Windows has not")
        << text << QByteArray("[MAIN]\ndirname = {root}/line\n\tbreak\n") << program;
    QTest::newRow("a value continued after a blank line names no folder either")
        << text << QByteArray("[MAIN]\ndirname = {root}/line\n\t\n\tbreak\n") << program;
    QTest::newRow("a value continued after a comment line names no folder either")
        << text << QByteArray("[MAIN]\ndirname = {root}/line\n  # note\n\tbreak\n") << program;
#else
    // The line break is kept as a single LF and the tab that marks the continuation is dropped.
    // The folder "line\nbreak" exists, so the joined value passes the existence test.
    QTest::newRow("a deeper indented line continues the value after a line break")
        << text << QByteArray("[MAIN]\ndirname = {root}/line\n\tbreak\n")
        << QStringLiteral("{root}/line\nbreak");
    // The middle line holds only a tab, which counts as blank. It adds an empty line to the value,
    // giving two LFs in a row, because a further continuation line follows it.
    QTest::newRow("a blank line inside a continued value is an empty line of it")
        << text << QByteArray("[MAIN]\ndirname = {root}/line\n\t\n\tbreak\n")
        << QStringLiteral("{root}/line\n\nbreak");
    QTest::newRow("a comment line inside a continued value is left out")
        << text << QByteArray("[MAIN]\ndirname = {root}/line\n  # note\n\tbreak\n")
        << QStringLiteral("{root}/line\nbreak");
#endif
    // Blank lines count towards a value only when more of the value follows. Here an unindented
    // key comes next, so the three blank lines are dropped, not appended to the folder name.
    QTest::newRow("blank lines after a value do not extend it")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\n\n\t\n\nwidth = 3\n") << data;
    // Continuation needs a deeper indent than the key line has. Both keys stand two blanks in, so
    // the second is a key of its own; taken as a continuation of width, it would leave no dirname
    // and give the program directory.
    QTest::newRow("a line indented like its key line is a new key")
        << text << QByteArray("[MAIN]\n  width = 3\n  dirname = {root}/data\n") << data;
#ifdef Q_OS_WIN
    // Read in the ANSI code page instead: settings_encoding_goes_by_the_platform.
#else
    QTest::newRow("a byte that is not UTF-8 makes the file unreadable")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\n# caf\xe9\n") << program;
    // The byte c3 opens a two-byte UTF-8 sequence whose second byte never comes. Damage inside a
    // comment is enough to reject the file, since the text is decoded before it is parsed.
    QTest::newRow("a file cut off inside a character is unreadable")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\n# \xc3") << program;
#endif
    // The mark is kept as a character, so the first line does not begin with a bracket and is no
    // header. It then fails like the key line before any section above.
    QTest::newRow("a byte-order mark before the header is text before the first section")
        << text << QByteArray("\xef\xbb\xbf[MAIN]\ndirname = {root}/data\n") << program;
    // The test is whether the path exists, not whether it is a directory.
    QTest::newRow("a value naming an existing plain file is used")
        << text << QByteArray("[MAIN]\ndirname = {root}/data/notes.txt\n")
        << QStringLiteral("{root}/data/notes.txt");
    QTest::newRow("an empty value gives the program directory")
        << text << QByteArray("[MAIN]\ndirname =\n") << program;
    // The explicit length is needed: built from the literal alone, the array would end at the NUL
    // and name the existing data folder. 28 bytes come before the NUL, so a length of 30 takes in
    // the NUL and the slash after it.
    QTest::newRow("a value holding a NUL names nothing")
        << text << QByteArray("[MAIN]\ndirname = {root}/data\0/x\n", 30) << program;
    QTest::newRow("a directory that has since been removed gives the program directory")
        << text << QByteArray("[MAIN]\ndirname = {root}/removed\n") << program;
    // The value comes back as "data", not turned into an absolute path, although it was found by
    // way of the working directory.
    QTest::newRow("a relative value is tested against the working directory and kept")
        << text << QByteArray("[MAIN]\ndirname = data\n") << QStringLiteral("data");
    // A relative value is not tried against the program directory: "program/data" is looked up
    // below {root}, where program is empty.
    QTest::newRow("a relative value naming nothing there gives the program directory")
        << text << QByteArray("[MAIN]\ndirname = program/data\n") << program;
}

void TestSettings::get_params_reads_the_file_by_its_rules()
{
    QFETCH(ConfigKind, kind);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = temp.path();
    const QString program = root + QStringLiteral("/program");
    // Builds the folder tree that the rows refer to, puts the row's kind of config.ini into the
    // program directory, and then calls get_params once. The result and an unchanged tree are both
    // checked.
    QDir dir(root);
#ifdef Q_OS_WIN
    // Windows allows no line break in a name and drops a trailing blank; "line"
    // is where a continued value cut short at its line break would lead.
    for (const char *name : {"program", "data", "100% done", "a ; b", "blank", "line"})
#else
    for (const char *name :
         {"program", "data", "100% done", "a ; b", "blank ", "line\nbreak", "line\n\nbreak"})
#endif
        QVERIFY(dir.mkdir(QString::fromUtf8(name)));
    QVERIFY(write_file(root + QStringLiteral("/data/notes.txt"), "notes"));
    // Created and deleted again, which also shows that the name is a possible one here and is
    // missing only because it was removed.
    QVERIFY(dir.mkdir(QStringLiteral("removed")) && dir.rmdir(QStringLiteral("removed")));
    QVERIFY(QDir::setCurrent(root));

    const QString config = program + QStringLiteral("/config.ini");
    // Has to happen before the text is written or handed to the FIFO watcher. The byte counts
    // given in the rows are for the text with its placeholder still in it.
    text.replace("{root}", root.toUtf8());
    if (kind == ConfigKind::Directory)
        QVERIFY(QDir().mkdir(config));
    if (kind == ConfigKind::Text)
        QVERIFY(write_file(config, text));
#ifdef Q_OS_UNIX
    // /dev/zero never reaches an end of file, so reading the link to its end would never return.
    if (kind == ConfigKind::LinkToEndlessDevice)
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), config));
    if (kind == ConfigKind::Fifo)
        QVERIFY(make_fifo(config));
    if (kind == ConfigKind::LinkToFifo)
        QVERIFY(make_fifo(root + QStringLiteral("/fifo")) && QFile::link(root + "/fifo", config));
    const bool fifo = kind == ConfigKind::Fifo || kind == ConfigKind::LinkToFifo;
    // Should the reader still wait on the FIFO after a few seconds, a writer
    // comes and hands it the text.
    std::optional<FifoWatch> release;
    if (fifo)
        release.emplace(config, text, std::chrono::seconds(5));
#endif
    // Taken after all the setting up and right before the call, so any difference found at the end
    // is the work of get_params.
    const QMap<QString, QByteArray> before = snapshot(root);

    expected.replace(QStringLiteral("{program}"), program);
    expected.replace(QStringLiteral("{root}"), root);
    const Params params = get_params(program);
    // One entry is returned whatever the file holds: other keys such as width are not passed on,
    // and a missing dirname is still reported with its fallback value.
    QCOMPARE(params.size(), 1);
    QCOMPARE(params.at(0).first, QStringLiteral("dirname"));
    QCOMPARE(params.at(0).second, expected);
    QCOMPARE(snapshot(root), before);
}

void TestSettings::settings_text_has_the_exact_layout_data()
{
    QTest::addColumn<Params>("params");
    QTest::addColumn<QString>("line_end");
    QTest::addColumn<QString>("expected");

    const QString lf = QStringLiteral("\n");
    const QString crlf = QStringLiteral("\r\n");
    // An empty line closes the section, which is why the expected text ends in two line ends.
    QTest::newRow("a Linux directory with LF line ends")
        << dirname_param(QStringLiteral("/home/tech/fw")) << lf
        << QStringLiteral("[MAIN]\ndirname = /home/tech/fw\n\n");
    QTest::newRow("a Windows directory with CR LF line ends, backslashes as they are")
        << dirname_param(QStringLiteral("C:\\Tools\\Writer")) << crlf
        << QStringLiteral("[MAIN]\r\ndirname = C:\\Tools\\Writer\r\n\r\n");
    QTest::newRow("percent signs and semicolons are written literally")
        << dirname_param(QStringLiteral("D:\\100% done ; old")) << crlf
        << QStringLiteral("[MAIN]\r\ndirname = D:\\100% done ; old\r\n\r\n");
    // LF, CR LF and a lone CR each count as one break. The value "/a\nb\r\nc\rd" thus falls into
    // four pieces, and the tab before the last three marks them as continuation lines for the
    // reader.
    QTest::newRow("a line break in a value becomes line end and tab")
        << dirname_param(QStringLiteral("/a\nb\r\nc\rd")) << lf
        << QStringLiteral("[MAIN]\ndirname = /a\n\tb\n\tc\n\td\n\n");
    // The empty piece between the two breaks is written as a line with just a tab. The reader
    // takes such a line for an empty line of the value as long as a continuation follows.
    QTest::newRow("a line break in a value uses the CR LF line end too")
        << dirname_param(QStringLiteral("/a\n\nb")) << crlf
        << QStringLiteral("[MAIN]\r\ndirname = /a\r\n\t\r\n\tb\r\n\r\n");
    QTest::newRow("several entries are written in their order")
        << Params {{QStringLiteral("dirname"), QStringLiteral("/x")},
                   {QStringLiteral("extra"), QStringLiteral("1")}}
        << lf << QStringLiteral("[MAIN]\ndirname = /x\nextra = 1\n\n");
}

void TestSettings::settings_text_has_the_exact_layout()
{
    QFETCH(Params, params);
    QFETCH(QString, line_end);
    QFETCH(QString, expected);

    // The line end is a parameter, so the layouts for both platforms can be checked on either one.
    QCOMPARE(settings_text(params, line_end), expected);
}

void TestSettings::save_params_replaces_the_file_with_exact_bytes_data()
{
    QTest::addColumn<QByteArray>("old_text");

    // A null array means that no old file is written at all; the test asks isNull(), not
    // isEmpty().
    QTest::newRow("a first save creates the file") << QByteArray();
    QTest::newRow("a save drops comments, other sections and keys of the old file")
        << QByteArray("# mine\n[OTHER]\nx = 1\n[MAIN]\nwidth = 3\ndirname = /old\n");
    // The new text is 40 bytes with LF line ends, far shorter than the old 4096, so a file
    // overwritten without being cut would show leftover bytes.
    QTest::newRow("a save over a longer file leaves nothing of its tail") << QByteArray(4096, 'x');
}

void TestSettings::save_params_replaces_the_file_with_exact_bytes()
{
    QFETCH(QByteArray, old_text);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString config = temp.filePath(QStringLiteral("config.ini"));
    if (!old_text.isNull())
        QVERIFY(write_file(config, old_text));

    // The test does not create this folder: a value is stored as given, and its existence matters
    // only when it is read.
    QVERIFY(save_params(dirname_param(QStringLiteral("/srv/images/100% done")), temp.path()));
#ifdef Q_OS_WIN
    QCOMPARE(file_bytes(config), QByteArray("[MAIN]\r\ndirname = /srv/images/100% done\r\n\r\n"));
#else
    QCOMPARE(file_bytes(config), QByteArray("[MAIN]\ndirname = /srv/images/100% done\n\n"));
#endif
    // Hidden files are listed too, so a temporary file left behind by the save would be found.
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList {QStringLiteral("config.ini")});
}

void TestSettings::saved_values_read_back_unchanged_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("a folder named 100% done") << QStringLiteral("100% done");
    QTest::newRow("a folder with a semicolon and a hash") << QStringLiteral("a ; b # c");
#ifdef Q_OS_WIN
    // On Windows the backslash separates folders, so mkpath creates two levels here. Elsewhere it
    // is an ordinary character in one name.
    QTest::newRow("a folder below another, named with a backslash")
        << QStringLiteral("back\\slash");
    QTest::newRow("a folder with leading blanks") << QStringLiteral("  lead");
#else
    QTest::newRow("a folder with a backslash") << QStringLiteral("back\\slash");
#endif
    // The reader has to split the line at its first delimiter, the one after dirname, and leave
    // the later equals sign and colon to the value.
    QTest::newRow("a folder with an equals sign and a colon") << QStringLiteral("a = b: c");
    // The bracket opens the folder's name but not the line, so it must not be taken for a second
    // MAIN header.
    QTest::newRow("a folder with a bracket first") << QStringLiteral("[MAIN]");
    // On Windows outside the ANSI code page of a Western system.
    QTest::newRow("a folder with letters beyond ASCII") << QStringLiteral("Grüße 日本");
#ifdef Q_OS_WIN
    QTest::newRow("a folder named in Japanese alone") << QStringLiteral("ファームウェア");
    // This letter takes a surrogate pair in UTF-16 and four bytes in UTF-8.
    QTest::newRow("a folder with a letter beyond the first plane")
        << QString::fromUtf8("\xf0\x9f\x94\xa7 tools");
#else
    // Saved as "line", a line end, a tab and "break", then joined again by the reader's
    // continuation rule.
    QTest::newRow("a folder with a line break") << QStringLiteral("line\nbreak");
    QTest::newRow("a folder with an empty line inside") << QStringLiteral("line\n\nbreak");
#endif
}

void TestSettings::saved_values_read_back_unchanged()
{
    QFETCH(QString, name);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // The folder must really exist, since get_params would otherwise fall back to the program
    // directory. That is temp.path() here, which differs from the expected value.
    QVERIFY(QDir(temp.path()).mkpath(name));
    // As the window stores it: with the platform's separators.
    const QString value = QDir::toNativeSeparators(temp.path()) + QDir::separator() + name;

    QVERIFY(save_params(dirname_param(value), temp.path()));
    const Params params = get_params(temp.path());
    QCOMPARE(params.size(), 1);
    QCOMPARE(params.at(0).second, value);
}

void TestSettings::failed_save_leaves_everything_as_it_was_data()
{
    QTest::addColumn<Obstacle>("obstacle");

    // Permission bits do not stop root, who runs these tests, so each row makes
    // the write fail for a reason that holds for every user.
    QTest::newRow("config.ini is a directory with something in it") << Obstacle::ConfigIsDirectory;
    // With a plain file where a folder is needed, neither config.ini nor a temporary file beside
    // it can be created.
    QTest::newRow("the program directory lies under a plain file") << Obstacle::ProgramDirUnderFile;
#ifdef Q_OS_UNIX
    QTest::newRow("the disk fills up while the new text is written") << Obstacle::DiskFull;
    QTest::newRow("config.ini is a FIFO, which stays one") << Obstacle::ConfigIsFifo;
    QTest::newRow("config.ini links to a FIFO, and both stay") << Obstacle::LinkToFifo;
#endif
}

// Sets up one obstacle, takes a snapshot, tries to save and expects both a false result and an
// identical snapshot.
void TestSettings::failed_save_leaves_everything_as_it_was()
{
    QFETCH(Obstacle, obstacle);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QString program = temp.path();
    const QString config = temp.filePath(QStringLiteral("config.ini"));
    switch (obstacle) {
    // The file inside makes the directory non-empty, and its content goes into the snapshot, so
    // clearing the directory to make way for the new file would be noticed.
    case Obstacle::ConfigIsDirectory:
        QVERIFY(QDir().mkdir(config));
        QVERIFY(write_file(config + QStringLiteral("/inside.txt"), "inside"));
        break;
    case Obstacle::ProgramDirUnderFile:
        QVERIFY(write_file(temp.filePath(QStringLiteral("plain")), "plain"));
        program = temp.filePath(QStringLiteral("plain/program"));
        break;
    // The old file holds 23 bytes, below the limit of 32 set later, and has to survive with its
    // old value.
    case Obstacle::DiskFull:
        QVERIFY(write_file(config, "[MAIN]\ndirname = /old\n\n"));
        break;
#ifdef Q_OS_UNIX
    case Obstacle::ConfigIsFifo:
        QVERIFY(make_fifo(config));
        break;
    case Obstacle::LinkToFifo:
        QVERIFY(make_fifo(temp.filePath(QStringLiteral("fifo"))));
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("fifo")), config));
        break;
#else
    // Reached by the values that have no case of their own outside Unix; the table has no rows for
    // them there.
    default:
        break;
#endif
    }
    const QMap<QString, QByteArray> before = snapshot(temp.path());
    // The value has 74 characters, which makes a text of 93 bytes with LF line ends. That is well
    // past the 32 bytes allowed in the disk-full case, so the write is bound to stop partway.
    const Params params = dirname_param(QStringLiteral("/a/directory/name/long/enough/to/pass/the/"
                                                       "size/limit/of/the/disk/full/case"));

    // Starts as true, so the check below can only pass if save_params really returned false.
    bool saved = true;
#ifdef Q_OS_UNIX
    // On Unix the plain save_params call after the #endif is the else branch of this condition; on
    // other platforms it stands alone and always runs.
    if (obstacle == Obstacle::DiskFull) {
        // A file size limit fails the write just as a full disk does.
        rlimit old_limit {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. When it is
        // ignored, the write fails with an error that save_params can report.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, so the old soft limit
        // can be set again without special rights.
        rlimit small = old_limit;
        small.rlim_cur = 32;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        // The limit applies to every file this process writes, so it is lifted as soon as the
        // block ends, before the snapshot and the checks.
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &old_limit);
            std::signal(SIGXFSZ, old_handler);
        });
        saved = save_params(params, program);
    } else
#endif
        saved = save_params(params, program);

    QVERIFY(!saved);
    QCOMPARE(snapshot(temp.path()), before);
}

void TestSettings::save_uses_the_platforms_encoding_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QByteArray>("bytes");

    // The same text that the test puts into config.ini beforehand; rows with a refused save expect
    // to find it unchanged.
    const QByteArray old_text("[MAIN]\ndirname = /old\n\n");
#ifdef Q_OS_WIN
    // The locale's codec stands for the ANSI code page of a Western system.
    QTest::newRow("a Japanese name is written in UTF-8, beyond the ANSI code page")
        << QByteArray("windows-1252") << QStringLiteral("C:\\data\\日本") << true
        << QByteArray("[MAIN]\r\ndirname = C:\\data\\\xe6\x97\xa5\xe6\x9c\xac\r\n\r\n");
    QTest::newRow("a name that the ANSI code page holds is written in UTF-8 too")
        << QByteArray("windows-1252") << QStringLiteral("C:\\data\\café") << true
        << QByteArray("[MAIN]\r\ndirname = C:\\data\\caf\xc3\xa9\r\n\r\n");
    QTest::newRow("a lone surrogate is refused and the old file kept")
        << QByteArray("windows-1252") << (QStringLiteral("C:\\data\\") + QChar(0xd800)) << false
        << old_text;
#else
    // In Latin-1 the é is the single byte e9. In UTF-8 it would be c3 a9, so the expected bytes
    // tell the two encodings apart.
    QTest::newRow("a Latin-1 locale writes an accented name in Latin-1")
        << QByteArray("ISO-8859-1") << QStringLiteral("/data/café") << true
        << QByteArray("[MAIN]\ndirname = /data/caf\xe9\n\n");
    // Latin-1 has no code for these characters. The save has to fail instead of storing
    // replacement characters, which would name another folder.
    QTest::newRow("a Latin-1 locale refuses a CJK name and keeps the old file")
        << QByteArray("ISO-8859-1") << QStringLiteral("/data/日本") << false << old_text;
    QTest::newRow("a UTF-8 locale writes a CJK name without byte-order mark")
        << QByteArray("UTF-8") << QStringLiteral("/data/日本") << true
        << QByteArray("[MAIN]\ndirname = /data/\xe6\x97\xa5\xe6\x9c\xac\n\n");
    // Half a surrogate pair is no character, and UTF-8 has no valid form for it, so even this
    // encoding must refuse.
    QTest::newRow("a UTF-8 locale refuses a lone surrogate and keeps the old file")
        << QByteArray("UTF-8") << (QStringLiteral("/data/") + QChar(0xd800)) << false << old_text;
#endif
}

void TestSettings::save_uses_the_platforms_encoding()
{
    QFETCH(QByteArray, codec);
    QFETCH(QString, value);
    QFETCH(bool, saved);
    QFETCH(QByteArray, bytes);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString config = temp.filePath(QStringLiteral("config.ini"));
    QVERIFY(write_file(config, "[MAIN]\ndirname = /old\n\n"));

    QTextCodec *locale_codec = QTextCodec::codecForName(codec);
    QVERIFY(locale_codec);
    // Applies to the whole process, hence the reset right after the save. If the comparison in
    // between fails and returns, cleanup() does the reset.
    QTextCodec::setCodecForLocale(locale_codec);
    QCOMPARE(save_params(dirname_param(value), temp.path()), saved);
    QTextCodec::setCodecForLocale(nullptr);

    QCOMPARE(file_bytes(config), bytes);
}

// The rule itself, for each platform, on any machine.
void TestSettings::settings_are_written_in_the_platforms_encoding_data()
{
    // The system and the codec are passed to encode_settings as arguments, which lets the Windows
    // rows run on Linux and the other way round. Plain literals streamed into this column are
    // stored as QString.
    QTest::addColumn<QString>("system");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QByteArray>("bytes");

    // The two characters become e6 97 a5 and e6 9c ac. windows-1252 can hold neither, so the codec
    // plainly has no part in the result.
    QTest::newRow("Windows writes Japanese in UTF-8 whatever its ANSI code page")
        << "windows" << QByteArray("windows-1252") << QStringLiteral("C:\\日本") << true
        << QByteArray("C:\\\xe6\x97\xa5\xe6\x9c\xac");
    QTest::newRow("Windows writes what the ANSI code page holds in UTF-8 too")
        << "windows" << QByteArray("windows-1252") << QStringLiteral("C:\\café") << true
        << QByteArray("C:\\caf\xc3\xa9");
    QTest::newRow("Windows writes a letter beyond the first plane as four bytes")
        << "windows" << QByteArray("windows-1252") << QString::fromUtf8("C:\\\xf0\x9f\x94\xa7")
        << true << QByteArray("C:\\\xf0\x9f\x94\xa7");
    QTest::newRow("Windows writes no byte-order mark")
        << "windows" << QByteArray("windows-1252") << QStringLiteral("[MAIN]") << true
        << QByteArray("[MAIN]");
    // Here it is the second half of a pair without a first; the save tests use a first half
    // without a second.
    QTest::newRow("Windows refuses a lone surrogate")
        << "windows" << QByteArray("windows-1252") << (QStringLiteral("C:\\") + QChar(0xdc00))
        << false << QByteArray();
    QTest::newRow("the system name is compared without letter case")
        << "Windows" << QByteArray("windows-1252") << QStringLiteral("日") << true
        << QByteArray("\xe6\x97\xa5");
    QTest::newRow("Linux writes in a Latin-1 locale's encoding")
        << "linux" << QByteArray("ISO-8859-1") << QStringLiteral("/café") << true
        << QByteArray("/caf\xe9");
    // The same characters that Windows writes in UTF-8 are refused here: on Linux the locale's
    // codec decides, with no fallback to UTF-8.
    QTest::newRow("Linux refuses what a Latin-1 locale cannot hold")
        << "linux" << QByteArray("ISO-8859-1") << QStringLiteral("/日本") << false << QByteArray();
    QTest::newRow("Linux refuses a lone surrogate in a UTF-8 locale")
        << "linux" << QByteArray("UTF-8") << (QStringLiteral("/") + QChar(0xdc00)) << false
        << QByteArray();
    QTest::newRow("Linux writes a UTF-8 locale's UTF-8")
        << "linux" << QByteArray("UTF-8") << QStringLiteral("/日本") << true
        << QByteArray("/\xe6\x97\xa5\xe6\x9c\xac");
}

void TestSettings::settings_are_written_in_the_platforms_encoding()
{
    QFETCH(QString, system);
    QFETCH(QByteArray, codec);
    QFETCH(QString, text);
    QFETCH(bool, written);
    QFETCH(QByteArray, bytes);

    QTextCodec *locale = QTextCodec::codecForName(codec);
    QVERIFY(locale);
    // A refused text gives an empty optional, not an empty array, so it stays distinct from a
    // successfully encoded empty text.
    const std::optional<QByteArray> encoded = encode_settings(text, system, locale);
    QCOMPARE(encoded.has_value(), written);
    if (written)
        QCOMPARE(*encoded, bytes);
}

void TestSettings::settings_are_read_in_the_platforms_encoding_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("text");

    // The mark is expected to survive decoding as the character U+FEFF. Dropping it would make the
    // file's first line a valid header, contrary to the rule in the get_params table.
    const QString bom_main = QChar(0xfeff) + QStringLiteral("[MAIN]");
    QTest::newRow("Windows reads a UTF-8 file as UTF-8")
        << "windows" << QByteArray("windows-1252") << QByteArray("C:\\\xe6\x97\xa5\xe6\x9c\xac")
        << true << QStringLiteral("C:\\日本");
    // The bytes fc and e9 do not form valid UTF-8 here, so the whole text is decoded again in the
    // ANSI code page. Both then turn into ü and é.
    QTest::newRow("Windows reads a file of earlier versions in the ANSI code page")
        << "windows" << QByteArray("windows-1252") << QByteArray("C:\\M\xfcller caf\xe9") << true
        << QStringLiteral("C:\\Müller café");
    QTest::newRow("Windows reads ASCII alike either way")
        << "windows" << QByteArray("windows-1252") << QByteArray("[MAIN]\r\ndirname = C:\\fw\r\n")
        << true << QStringLiteral("[MAIN]\r\ndirname = C:\\fw\r\n");
    // The bytes c3 a9 would be "Ã©" in windows-1252 but also form a valid é in UTF-8. UTF-8 is
    // tried first and wins, so such a text is not read as ANSI.
    QTest::newRow("Windows reads ANSI text that happens to be valid UTF-8 as UTF-8")
        << "windows" << QByteArray("windows-1252") << QByteArray("C:\\\xc3\xa9") << true
        << QStringLiteral("C:\\é");
    // A cut-off sequence is as invalid as a wrong byte, so the fallback applies and the lone c3
    // becomes the windows-1252 letter Ã.
    QTest::newRow("Windows reads UTF-8 cut off inside a character in the ANSI code page")
        << "windows" << QByteArray("windows-1252") << QByteArray("C:\\\xc3") << true
        << QStringLiteral("C:\\Ã");
    QTest::newRow("Windows keeps a byte-order mark, which the reader then refuses")
        << "windows" << QByteArray("windows-1252") << QByteArray("\xef\xbb\xbf[MAIN]") << true
        << bom_main;
    // The fallback codec is UTF-8 itself here and rejects the same bytes again, so nothing is left
    // that could read them.
    QTest::newRow("Windows with a UTF-8 code page refuses bytes that are no UTF-8")
        << "windows" << QByteArray("UTF-8") << QByteArray("C:\\caf\xe9") << false << QString();
    QTest::newRow("Linux with a UTF-8 locale refuses bytes that are no UTF-8")
        << "linux" << QByteArray("UTF-8") << QByteArray("/caf\xe9") << false << QString();
    // A decoder that merely waits for the missing byte reports no invalid character, so the
    // unfinished end has to be noticed separately.
    QTest::newRow("Linux with a UTF-8 locale refuses a character cut off at the end")
        << "linux" << QByteArray("UTF-8") << QByteArray("/caf\xc3") << false << QString();
    QTest::newRow("Linux with a Latin-1 locale reads Latin-1")
        << "linux" << QByteArray("ISO-8859-1") << QByteArray("/caf\xe9") << true
        << QStringLiteral("/café");
    // The Linux side does not try UTF-8 first. Every byte is a Latin-1 character, so c3 a9 is read
    // as the two letters "Ã©".
    QTest::newRow("Linux with a Latin-1 locale reads UTF-8 bytes as Latin-1, as always")
        << "linux" << QByteArray("ISO-8859-1") << QByteArray("/\xc3\xa9") << true
        << QStringLiteral("/Ã©");
    QTest::newRow("Linux keeps a byte-order mark too")
        << "linux" << QByteArray("UTF-8") << QByteArray("\xef\xbb\xbf[MAIN]") << true << bom_main;
}

void TestSettings::settings_are_read_in_the_platforms_encoding()
{
    QFETCH(QString, system);
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(QString, text);

    QTextCodec *locale = QTextCodec::codecForName(codec);
    QVERIFY(locale);
    const std::optional<QString> decoded = decode_settings(bytes, system, locale);
    QCOMPARE(decoded.has_value(), readable);
    // Rows that refuse the bytes leave the text column empty, and it is not looked at for them.
    if (readable)
        QCOMPARE(*decoded, text);
}

// A settings file of an earlier version, written in an 8-bit encoding: on
// Windows in this machine's own ANSI code page (1252 under Wine), elsewhere
// in a Latin-1 locale. It still names its folder, and a save then keeps it.
void TestSettings::a_file_in_the_locales_eight_bit_encoding_reads_as_before()
{
    const QString name = QStringLiteral("Müller café");
#ifdef Q_OS_WIN
    QTextCodec *eight_bit = QTextCodec::codecForLocale();
    // 106 is the registered MIB number of UTF-8. The test needs an 8-bit code page that holds both
    // accented letters, otherwise the file below would not be in the encoding it is about.
    if (eight_bit->mibEnum() == 106 || !eight_bit->canEncode(name))
        QSKIP("this machine's ANSI code page is UTF-8 or holds no ü and é");
#else
    QTextCodec *eight_bit = QTextCodec::codecForName("ISO-8859-1");
    QVERIFY(eight_bit);
    // Set before the folder and the file are created, so that everything up to the last get_params
    // runs under one locale. cleanup() takes it back.
    QTextCodec::setCodecForLocale(eight_bit);
#endif
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(QDir(temp.path()).mkdir(name));
    const QString value = QDir::toNativeSeparators(temp.filePath(name));
    const QString text = settings_text(dirname_param(value), native_line_end());
    // The text is encoded directly with the 8-bit codec, not through save_params, which on Windows
    // would write UTF-8 and leave the older encoding untested.
    QVERIFY(write_file(temp.filePath(QStringLiteral("config.ini")), eight_bit->fromUnicode(text)));

    QCOMPARE(get_params(temp.path()).at(0).second, value);
    // On Windows this save changes the file to UTF-8, while elsewhere it stays Latin-1. Reading it
    // again has to give the same folder in both cases.
    QVERIFY(save_params(dirname_param(value), temp.path()));
    QCOMPARE(get_params(temp.path()).at(0).second, value);
}

#ifdef Q_OS_UNIX
void TestSettings::a_replaced_file_keeps_its_owner_group_and_mode_data()
{
    // The second column asks for an owner other than the user running the test, which takes effect
    // only for root.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("other_owner");

    // As a package installs it: the group that services devices may write it.
    QTest::newRow("a file for a group, 0664, of another owner") << 0664 << true;
    QTest::newRow("a file for the owner and a reading group, 0640") << 0640 << false;
    QTest::newRow("a private file, 0600, of another owner") << 0600 << true;
}

void TestSettings::a_replaced_file_keeps_its_owner_group_and_mode()
{
    QFETCH(int, mode);
    QFETCH(bool, other_owner);

    // A file that already had the process's own group would keep it even if the save ignored the
    // group, so without another group the test proves nothing.
    const std::optional<gid_t> group = other_group();
    if (!group)
        QSKIP("the test user is in no group but its own");
    // Only root may give a file away; another user's save keeps its own.
    const uid_t owner = other_owner && geteuid() == 0 ? 65534 : geteuid();

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString config = temp.filePath(QStringLiteral("config.ini"));
    QVERIFY(write_file(config, "[MAIN]\ndirname = /old\n\n"));
    const QByteArray name = QFile::encodeName(config);
    QCOMPARE(chown(name.constData(), owner, *group), 0);
    // chmod() is not subject to the umask, so the file has exactly the row's mode before the save,
    // whatever mode it was created with.
    QCOMPARE(chmod(name.constData(), mode_t(mode)), 0);
    struct stat before
    {
    };
    // Kept for its inode number, which the check after the save compares with that of the new
    // file.
    QCOMPARE(stat(name.constData(), &before), 0);

    QVERIFY(save_params(dirname_param(QStringLiteral("/srv/images")), temp.path()));
    struct stat after
    {
    };
    QCOMPARE(stat(name.constData(), &after), 0);
    // The folder is writable, so the file was replaced, not rewritten in place.
    QVERIFY(after.st_ino != before.st_ino);
    QCOMPARE(after.st_uid, owner);
    QCOMPARE(after.st_gid, *group);
    // st_mode also holds the file type. The mask keeps the permission and special bits only, so a
    // regular file's 0100664 becomes 0664.
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(file_bytes(config), QByteArray("[MAIN]\ndirname = /srv/images\n\n"));
}
#endif

// Creates an application object without a GUI, so the tests run without a display. The .moc file
// is included because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
