/*
 * Checks the SQLite record's file and turns SQLite's terse errors into advice for the operator.
 * record_file_path() settles the path to use, check_before_opening() reads the header without
 * SQLite, check_writable() looks at permissions, and verify_integrity() has an open database check
 * itself. explain() turns a failed statement into a Problem, drawing on damaged() and
 * check_writable() for the cases they cover. The functions share no state: each looks at the file
 * or database anew.
 */
#include "record/sqlite/sqlite_file.h"

#include "files/regular_file.h"
#include "record/high_water_file.h"
#include "record/record_sql.h"
#include "record/sqlite/sqlite_statement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <optional>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// SQLite's primary result codes, as Qt's driver reports them.
constexpr int SQLITE_CODE_IOERR = 10;
constexpr int SQLITE_CODE_CORRUPT = 11;
constexpr int SQLITE_CODE_CANTOPEN = 14;
constexpr int SQLITE_CODE_NOTADB = 26;
constexpr int SQLITE_CODE_READONLY = 8;

constexpr char SQLITE_HEADER[] = "SQLite format 3"; // and a NUL: 16 bytes
// Fifteen characters and the NUL that the literal carries, so taking 16 bytes stays within the
// array.
constexpr int SQLITE_HEADER_SIZE = 16;

// Extended codes keep the primary one in their low byte: 266, a failed read, gives 266 & 0xff =
// 10. An error without a number gives -1, which equals none of the constants above.
int primary_code(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

// Has the same kind as damaged() but not its advice to restore a backup, since the path may simply
// name some other file.
Problem not_a_record(const QString &path, const QString &why)
{
    return Problem::failure(Problem::Kind::Damaged,
                            QStringLiteral("Not a production record: %1 (%2)").arg(path, why));
}

// Empty is kept apart from Foreign because SQLite takes a file of zero length as a new database.
enum class Look { Empty, Sqlite, Foreign, BadFormatBytes };

// Bytes 18 and 19 of the header: the file format versions for writing and
// reading, 1 (rollback journal) or 2 (WAL). SQLite opens a file with a higher
// write version read-only, and says only "attempt to write a readonly
// database" when it is written.
constexpr int FORMAT_BYTES_AT = 18;

// Opens path as the user's other files are opened, without waiting on it (a
// FIFO would otherwise wait for a writer), and reads the header's first bytes.
// No value, with *problem as open_regular_file gives it (FileError also for a
// failed read), when there is no file to look into.
std::optional<Look> look_at(const QString &path, Problem *problem)
{
    QFile file;
    if (!open_regular_file(file, path, problem))
        return std::nullopt;
    const QByteArray header = file.read(FORMAT_BYTES_AT + 2);
    // Must come before the test for emptiness: a failed read can also return no bytes and would
    // pass for an empty file.
    if (file.error() != QFileDevice::NoError) {
        report(problem,
               Problem::failure(Problem::Kind::FileError, file.errorString(), file.errorString()));
        return std::nullopt;
    }
    if (header.isEmpty())
        return Look::Empty;
    // A file of 1 to 15 bytes cannot hold the whole signature and lands here too.
    if (!header.startsWith(QByteArray(SQLITE_HEADER, SQLITE_HEADER_SIZE)))
        return Look::Foreign;
    // A file of 16 to 19 bytes lacks one or both format bytes and passes as Sqlite. With both
    // present, 2 and 2 (WAL) pass, while a 0 or 3 in either does not.
    if (header.size() == FORMAT_BYTES_AT + 2) {
        for (const char version : header.mid(FORMAT_BYTES_AT))
            if (version != 1 && version != 2)
                return Look::BadFormatBytes;
    }
    return Look::Sqlite;
}

// The file's permission bits as ls shows them in octal (0444).
uint mode_of(const QFileInfo &info)
{
    // Uses Qt's Owner bits, not its User bits, which are about the current user. Read and write
    // for the owner and read for the group add up to 0400 + 0200 + 040 = 0640.
    const QFileDevice::Permissions p = info.permissions();
    return (p & QFileDevice::ReadOwner ? 0400 : 0) | (p & QFileDevice::WriteOwner ? 0200 : 0)
        | (p & QFileDevice::ExeOwner ? 0100 : 0) | (p & QFileDevice::ReadGroup ? 040 : 0)
        | (p & QFileDevice::WriteGroup ? 020 : 0) | (p & QFileDevice::ExeGroup ? 010 : 0)
        | (p & QFileDevice::ReadOther ? 04 : 0) | (p & QFileDevice::WriteOther ? 02 : 0)
        | (p & QFileDevice::ExeOther ? 01 : 0);
}

QString folder_of(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

namespace sqlite_file {

// Gives one path for one file, whichever symbolic link led to it, because SQLite names the -wal
// and -shm files after the database's path. Benches that come by different links then share one
// log.
std::optional<QString> record_file_path(const QString &path, Problem *problem)
{
    const QFileInfo info(path);
    // exists() follows the link, so both conditions hold for a link whose target is missing. It is
    // refused here, or it would count as a record still to be made.
    if (info.isSymLink() && !info.exists()) {
        report(problem,
               Problem::failure(
                   Problem::Kind::NotFound,
                   QStringLiteral("Production record %1 is a symbolic link to %2, which is not "
                                  "there: give the record's own file")
                       .arg(path, info.symLinkTarget())));
        return std::nullopt;
    }
    if (!info.exists()) {
        // To be made: its folder by its own name, the file by the name given.
        const QString folder = QDir(info.absolutePath()).canonicalPath();
        // If /srv/a links to /data, a new /srv/a/x.db becomes /data/x.db, the same path
        // canonicalFilePath() gives once the file exists. A missing folder has no canonical path;
        // the absolute path is returned then, and the absence is not reported here.
        return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
    }
    const QString real = info.canonicalFilePath();
#if !defined(_WIN32)
    struct stat status
    {
    };
    // Regular files only: a folder often has a link count above 1, and check_before_opening() has
    // a fitting message for it. If stat() fails, the count is unknown and the path is passed on.
    if (::stat(QFile::encodeName(real).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_nlink > 1) {
        report(problem,
               record_sql::refused(
                   QStringLiteral(
                       "Production record %1 has %2 names (hard links). SQLite keeps the log "
                       "of the newest commits under the name the record was opened by, so "
                       "benches using two names would each miss the other's newest numbers "
                       "and hand them out again. Nothing was reserved or sent. Stop the "
                       "benches, keep one name and remove the others (find them with "
                       "\"find / -xdev -samefile %1\"), then give every bench that one path; "
                       "for a second path, use a symbolic link")
                       .arg(real)
                       .arg(status.st_nlink)));
        return std::nullopt;
    }
#endif
    return real;
}

bool check_before_opening(const QString &path, ProductionRecord::OpenMode mode, Problem *problem)
{
    // look_at() gives the bare cause, so it gets a Problem of its own; the caller's receives a
    // message with the path and what to do.
    Problem why;
    const std::optional<Look> look = look_at(path, &why);
    if (look && *look == Look::BadFormatBytes)
        return report(problem,
                      damaged(path,
                              QStringLiteral("its header's file format bytes 18 "
                                             "and 19 are neither 1 nor 2")));
    // Sqlite and Empty both pass, Empty in either mode.
    if (look)
        return *look != Look::Foreign
            || report(problem, not_a_record(path, QStringLiteral("not an SQLite database")));
    switch (why.kind) {
    case Problem::Kind::NotFound:
        // SQLite would quietly create a missing file: a mistyped path must
        // not start a second, empty record.
        if (mode == ProductionRecord::OpenMode::CreateIfMissing)
            return true;
        return report(problem,
                      Problem::failure(why.kind,
                                       QStringLiteral("Production record not found: %1 "
                                                      "(create it with \"tolvik-cli "
                                                      "record %1 --next-serial N\")")
                                           .arg(path)));
    case Problem::Kind::Folder:
    case Problem::Kind::NotRegular:
        return report(problem,
                      Problem::failure(why.kind,
                                       QStringLiteral("Production record %1 is not a regular file "
                                                      "(a folder, FIFO or device): give the "
                                                      "record's file")
                                           .arg(path)));
    default:
        // Catches whatever else kept the file from being read, such as a refused permission, and
        // passes the reason on both inside the text and by itself.
        return report(problem,
                      Problem::failure(Problem::Kind::FileError,
                                       QStringLiteral("Production record %1 cannot be "
                                                      "read: %2")
                                           .arg(path, why.reason),
                                       why.reason));
    }
}

// Finds the obstacles that SQLite would report only as a read-only database. The folder comes
// first, since a writable record is no use where its log cannot be created. The first obstacle
// found is the one reported.
bool check_writable(const QString &path, Problem *problem)
{
    const QFileInfo folder(folder_of(path));
    if (!folder.isWritable())
        return report(problem,
                      Problem::failure(Problem::Kind::FileError,
                                       QStringLiteral("Production record %1 cannot be written: "
                                                      "its folder %2 is not writable for this "
                                                      "user, and the record keeps its log files "
                                                      "(%1-wal, %1-shm) beside it. Nothing was "
                                                      "reserved or sent. Make the folder "
                                                      "writable, or move the record to one that "
                                                      "is")
                                           .arg(path, folder.filePath())));
    const QString high_water = HighWaterFile::path_for(path);
    for (const QString &file :
         {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), high_water}) {
        const QFileInfo info(file);
        // A file that is not there yet is no obstacle. An existing one needs both rights: a log
        // that can be written but not read is refused as well.
        if (!info.exists() || (info.isWritable() && info.isReadable()))
            continue;
        const QString why = file == path ? QString()
            : file == high_water
            ? QStringLiteral(" The high-water file is not damaged.")
            : QStringLiteral(" A log file left read-only (by a run against a read-only record) "
                             "keeps the record read-only even once the record itself is "
                             "writable.");
        // The mode is printed in base 8, padded to four digits: 0444 is 292 in decimal and comes
        // out as "0444", not "444".
        return report(
            problem,
            Problem::failure(
                Problem::Kind::FileError,
                QStringLiteral("Production record %1 cannot be written by this user: %2 belongs "
                               "to %3 and has mode %4.%5 Nothing was reserved or sent. Let the "
                               "user the benches run as read and write the record and its -wal, "
                               "-shm and .high-water files (\"chmod u+rw\" as their owner, or "
                               "\"chown\"), or run the bench as their owner")
                    .arg(path, file,
                         info.owner().isEmpty() ? QStringLiteral("another user") : info.owner(),
                         QStringLiteral("%1").arg(mode_of(info), 4, 8, QLatin1Char('0')), why)));
    }
    return true;
}

// One text for damage found in the header, by a failing statement or by the integrity check; only
// the detail in brackets differs.
Problem damaged(const QString &path, const QString &detail)
{
    return Problem::failure(
        Problem::Kind::Damaged,
        QStringLiteral("Production record %1 is damaged (%2). Nothing was reserved or sent. "
                       "Stop the benches that use it, keep %1 and its -wal, -shm and "
                       ".high-water files as they are, and restore the newest backup "
                       "(see \"A damaged record\" in the production record's documentation)")
            .arg(path, detail));
}

// Tests the causes in turn: shared memory being rebuilt, damage, an unwritable folder, an
// unwritable file, and last the plain error. The argument what names the failed step and appears
// only for damage and in the plain error.
Problem explain(const QString &path, const QString &what, const QSqlError &error)
{
    // Waited for already (sqlite_sql::run): still so after the busy timeout,
    // the program rebuilding it has stopped or hangs.
    if (sqlite_sql::meets_shared_memory_being_rebuilt(error))
        return Problem::failure(
            Problem::Kind::Unavailable,
            QStringLiteral("Production record %1 cannot be read now: another program that has "
                           "it open has not finished rebuilding its shared memory (%1-shm) in "
                           "%2 seconds. Nothing was reserved or sent, and no file was changed. "
                           "Try again; if it stays so, end the programs that have the record "
                           "open (\"fuser -v %1-shm\" lists them)")
                .arg(path, QString::number(sqlite_sql::BUSY_TIMEOUT_MS / 1000)),
            error.databaseText());
    const int code = primary_code(error);
    // An I/O error gets the same advice as a corrupt file: stop the benches and leave the files as
    // they are.
    if (code == SQLITE_CODE_CORRUPT || code == SQLITE_CODE_IOERR || code == SQLITE_CODE_NOTADB)
        return damaged(path, QStringLiteral("%1: %2").arg(what, error.databaseText()));
    const QFileInfo folder(folder_of(path));
    if ((code == SQLITE_CODE_CANTOPEN || code == SQLITE_CODE_READONLY) && !folder.isWritable())
        return Problem::failure(
            Problem::Kind::FileError,
            QStringLiteral("Production record %1 cannot be opened: its folder %2 is not "
                           "writable for this user, and the record keeps its log files "
                           "(%1-wal, %1-shm) beside it. Make the folder writable, or move the "
                           "record to one that is")
                .arg(path, folder.filePath()));
    // A record, log or shared memory of mode 0444 or of another owner, where
    // SQLite says no more than "attempt to write a readonly database".
    Problem unwritable;
    // check_writable() fills in unwritable only when it returns false. If it finds no obstacle,
    // the general message below is used.
    if ((code == SQLITE_CODE_CANTOPEN || code == SQLITE_CODE_READONLY)
        && !check_writable(path, &unwritable))
        return unwritable;
    return record_sql::failed(what, error);
}

// Returns true only for the verdict "ok". quick_check does not compare indexes with their tables,
// which makes it faster than integrity_check. problem may be null; testing it first also spares
// explain() its look at the file system when nobody wants the answer.
bool verify_integrity(const QSqlDatabase &db, const QString &path, Problem *problem)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // One finding is enough to refuse; the count keeps a badly damaged file
    // from listing thousands.
    if (!sqlite_sql::run(query, QStringLiteral("PRAGMA quick_check(1)"))) {
        if (problem)
            *problem = explain(path, QStringLiteral("cannot check it"), query.lastError());
        return false;
    }
    if (!query.next()) {
        if (problem)
            *problem = damaged(path, QStringLiteral("its check gave no verdict"));
        return false;
    }
    const QString verdict = query.value(0).toString();
    if (verdict != QLatin1String("ok")) {
        // On one line, as every log line: "Page 3: btreeInitPage() returns error code 11".
        QString finding = verdict;
        // SQLite can put this heading on a line of its own before the finding; with it gone,
        // simplified() turns the remaining line breaks into single spaces.
        finding.remove(QLatin1String("*** in database main ***"));
        if (problem)
            *problem = damaged(path, finding.simplified());
        return false;
    }
    return true;
}

} // namespace sqlite_file
