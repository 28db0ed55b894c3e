#include "record/sqlite/sqlite_file.h"

#include "files/regular_file.h"
#include "record/record_sql.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <optional>

namespace {

// SQLite's primary result codes, as Qt's driver reports them.
constexpr int SQLITE_CODE_IOERR = 10;
constexpr int SQLITE_CODE_CORRUPT = 11;
constexpr int SQLITE_CODE_CANTOPEN = 14;
constexpr int SQLITE_CODE_NOTADB = 26;
constexpr int SQLITE_CODE_READONLY = 8;

constexpr char SQLITE_HEADER[] = "SQLite format 3"; // and a NUL: 16 bytes
constexpr int SQLITE_HEADER_SIZE = 16;

int primary_code(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

Problem not_a_record(const QString &path, const QString &why)
{
    return Problem::failure(Problem::Kind::Damaged,
                            QStringLiteral("Not a production record: %1 (%2)").arg(path, why));
}

enum class Look { Empty, Sqlite, Foreign };

// Opens path as the user's other files are opened, without waiting on it (a
// FIFO would otherwise wait for a writer), and reads the header's first bytes.
// No value, with *problem as open_regular_file gives it (FileError also for a
// failed read), when there is no file to look into.
std::optional<Look> look_at(const QString &path, Problem *problem)
{
    QFile file;
    if (!open_regular_file(file, path, problem))
        return std::nullopt;
    const QByteArray header = file.read(SQLITE_HEADER_SIZE);
    if (file.error() != QFileDevice::NoError) {
        report(problem,
               Problem::failure(Problem::Kind::FileError, file.errorString(), file.errorString()));
        return std::nullopt;
    }
    if (header.isEmpty())
        return Look::Empty;
    if (header == QByteArray(SQLITE_HEADER, SQLITE_HEADER_SIZE))
        return Look::Sqlite;
    return Look::Foreign;
}

QString folder_of(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

namespace sqlite_file {

bool check_before_opening(const QString &path, ProductionRecord::OpenMode mode, Problem *problem)
{
    Problem why;
    const std::optional<Look> look = look_at(path, &why);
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
        return report(problem,
                      Problem::failure(Problem::Kind::FileError,
                                       QStringLiteral("Production record %1 cannot be "
                                                      "read: %2")
                                           .arg(path, why.reason),
                                       why.reason));
    }
}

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

Problem explain(const QString &path, const QString &what, const QSqlError &error)
{
    const int code = primary_code(error);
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
    return record_sql::failed(what, error);
}

bool verify_integrity(const QSqlDatabase &db, const QString &path, Problem *problem)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // One finding is enough to refuse; the count keeps a badly damaged file
    // from listing thousands.
    if (!query.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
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
        finding.remove(QLatin1String("*** in database main ***"));
        if (problem)
            *problem = damaged(path, finding.simplified());
        return false;
    }
    return true;
}

} // namespace sqlite_file
