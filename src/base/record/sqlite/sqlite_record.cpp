#include "record/sqlite/sqlite_record.h"

#include "record/high_water_file.h"
#include "record/record_sql.h"
#include "record/sqlite/sqlite_file.h"
#include "record/sqlite/sqlite_schema.h"
#include "record/sqlite/sqlite_statement.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <QVariant>

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

using record_sql::damaged;

qint64 size_of(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// What a look that goes without the shared memory reads: the main file alone,
// or a private copy of it and its log. It is the record only while no other
// process writes them, which it may not see; a look through the shared
// memory is kept whole by its locks.
struct UnsharedFiles
{
    qint64 size = 0;
    QDateTime modified;
    qint64 log_size = 0;
    QDateTime log_modified;

    bool operator==(const UnsharedFiles &other) const
    {
        return size == other.size && modified == other.modified && log_size == other.log_size
            && log_modified == other.log_modified;
    }
};

// The files as they stand, when a look would read them without the shared
// memory; none when it would go through it.
std::optional<UnsharedFiles> unshared_files(const QString &path)
{
    const QFileInfo log(path + QStringLiteral("-wal"));
    if (log.size() > 0 && size_of(path + QStringLiteral("-shm")) >= 0)
        return std::nullopt;
    const QFileInfo file(path);
    return UnsharedFiles {file.size(), file.lastModified(), log.exists() ? log.size() : -1,
                          log.lastModified()};
}

// SQLite's URI for path with the given query ("immutable=1").
QString uri_of(const QString &path, const QString &query)
{
    QUrl url = QUrl::fromLocalFile(path);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// SQLite shares one mapping of a record's shared memory among the
// connections of a process, opened the way the first of them opened it: had
// a view opened it read-only, a writing connection of another thread could
// not write. So, within one process, views that open it read-only and the
// writing connections of the same record take turns; a view that comes while
// a writer is open shares the writer's mapping, read-write (the writer
// changes the files anyway).
class SharedMemoryTurns
{
public:
    static SharedMemoryTurns &instance()
    {
        static SharedMemoryTurns *turns = new SharedMemoryTurns;
        return *turns;
    }

    // True when the view may open the shared memory read-only.
    bool begin_view(const QString &path)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_writers[path] > 0)
            return false;
        ++_views[path];
        return true;
    }

    void end_view(const QString &path)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        --_views[path];
        _changed.notify_all();
    }

    void begin_writer(const QString &path)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _views[path] == 0; });
        ++_writers[path];
    }

    void end_writer(const QString &path)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        --_writers[path];
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<QString, int> _views;
    std::map<QString, int> _writers;
};

bool check_driver(Problem *problem)
{
    if (QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return true;
    return report(
        problem,
        Problem::failure(Problem::Kind::Unavailable,
                         QStringLiteral("Production record: Qt's SQLite driver is missing")));
}

QString connection_name()
{
    static QAtomicInteger<quint64> next = 0;
    return QStringLiteral("tolvik-record-%1").arg(next.fetchAndAddRelaxed(1));
}

} // namespace

SqliteRecord::SqliteRecord(const QString &name) : _connection_name(name) { }

SqliteRecord::~SqliteRecord()
{
    {
        QSqlDatabase database = QSqlDatabase::database(_connection_name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(_connection_name);
    if (_turn == Turn::View)
        SharedMemoryTurns::instance().end_view(_path);
    else if (_turn == Turn::Writer)
        SharedMemoryTurns::instance().end_writer(_path);
}

QSqlDatabase SqliteRecord::database() const
{
    return QSqlDatabase::database(_connection_name, false);
}

std::unique_ptr<SqliteRecord> SqliteRecord::open(const QString &given, OpenMode mode,
                                                 Problem *problem, bool for_devices)
{
    const std::optional<QString> real = sqlite_file::record_file_path(given, problem);
    if (!real)
        return nullptr;
    const QString &path = *real;
    if (!sqlite_file::check_before_opening(path, mode, problem))
        return nullptr;
    if (!check_driver(problem))
        return nullptr;

    // An empty file beside a high-water file is a record that lost its
    // contents, not one to start afresh.
    if (size_of(path) == 0
        && HighWaterFile(path).read(nullptr).state != HighWaterFile::State::Missing) {
        report(
            problem,
            damaged(QStringLiteral("Not a production record: %1 is empty, though its high-water "
                                   "file %2 says numbers were handed out from it: it has lost its "
                                   "contents. Nothing was changed. Keep it and its -wal, -shm and "
                                   ".high-water files as they are, and restore the newest backup "
                                   "(see \"A damaged record\" in the production record's "
                                   "documentation)")
                        .arg(path, HighWaterFile::path_for(path))));
        return nullptr;
    }
    // Looked at first without a write: a refusal leaves every file as it was.
    bool checked = false;
    if (size_of(path) > 0) {
        bool current = false;
        if (!look(path, for_devices, &current, problem))
            return nullptr;
        // Everything the reservation writes, before it: a reservation that
        // could not raise the high-water file would spend a number.
        if (for_devices && !sqlite_file::check_writable(path, problem))
            return nullptr;
        checked = current;
    }

    std::unique_ptr<SqliteRecord> record(new SqliteRecord(connection_name()));
    record->_path = path;
    SharedMemoryTurns::instance().begin_writer(path);
    record->_turn = Turn::Writer;
    if (!sqlite_sql::open_connection(record->_connection_name, path, QString(), path, problem))
        return nullptr;
    // Checked on every opening: a damaged page could otherwise read as fewer
    // rows, or no counter, and a number be handed out twice. The view above
    // checked this very file an instant ago.
    if (!sqlite_sql::prepare_schema(record->database(), path, mode, problem)
        || (!checked && !sqlite_file::verify_integrity(record->database(), path, problem)))
        return nullptr;
    return record;
}

std::unique_ptr<SqliteRecord> SqliteRecord::open_to_read(const QString &given, Problem *problem)
{
    const std::optional<QString> real = sqlite_file::record_file_path(given, problem);
    if (!real || !sqlite_file::check_before_opening(*real, OpenMode::MustExist, problem))
        return nullptr;
    bool current = false;
    std::unique_ptr<SqliteRecord> view =
        size_of(*real) > 0 ? look(*real, false, &current, problem) : nullptr;
    if (size_of(*real) > 0 && !view)
        return nullptr;
    if (current)
        return view;
    // An empty file or an older schema: what a writing opening says of it.
    view.reset();
    return open(*real, OpenMode::MustExist, problem);
}

std::unique_ptr<SqliteRecord> SqliteRecord::look(const QString &path, bool for_devices,
                                                 bool *current, Problem *problem)
{
    const QDeadlineTimer deadline(sqlite_sql::BUSY_TIMEOUT_MS);
    for (;;) {
        const std::optional<UnsharedFiles> before = unshared_files(path);
        Problem found;
        std::unique_ptr<SqliteRecord> view = open_view(path, current, &found);
        if (view && *current && for_devices && !view->check_fit_for_benches(&found))
            view.reset();
        // A bench that wrote the files meanwhile may have left them read as
        // a counter below the high-water file it raised since, or torn: what
        // was found, refusal or not, stands only for files that stood still.
        if (!before || before == unshared_files(path) || deadline.hasExpired()) {
            if (!view)
                report(problem, found);
            return view;
        }
    }
}

std::unique_ptr<SqliteRecord> SqliteRecord::open_view(const QString &path, bool *current,
                                                      Problem *problem)
{
    if (!check_driver(problem))
        return nullptr;
    std::unique_ptr<SqliteRecord> view(new SqliteRecord(connection_name()));
    view->_path = path;
    // Without a log, the main file is the whole record: read as it is, with
    // no log or shared memory made. With a log and its shared memory, both
    // read-only. With a log alone, SQLite would make the shared memory: the
    // file and its log are read from a private copy instead.
    QString name;
    QString options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY");
    if (size_of(path + QStringLiteral("-wal")) <= 0) {
        name = uri_of(path, QStringLiteral("immutable=1"));
    } else if (size_of(path + QStringLiteral("-shm")) >= 0) {
        const bool alone = SharedMemoryTurns::instance().begin_view(path);
        if (alone)
            view->_turn = Turn::View;
        name = uri_of(path,
                      alone ? QStringLiteral("mode=ro&readonly_shm=1") : QStringLiteral("mode=ro"));
    } else {
        view->_copy = std::make_unique<QTemporaryDir>();
        const QString copy = view->_copy->filePath(QStringLiteral("record.sqlite"));
        if (!view->_copy->isValid() || !QFile::copy(path, copy)
            || !QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"))) {
            report(problem,
                   Problem::failure(Problem::Kind::FileError,
                                    QStringLiteral("Production record %1 cannot be read: no "
                                                   "private copy of it could be made")
                                        .arg(path)));
            return nullptr;
        }
        name = copy;
        options = QString();
    }
    if (!sqlite_sql::open_connection(view->_connection_name, name, options, path, problem))
        return nullptr;
    if (!sqlite_sql::check_schema_to_read(view->database(), path, current, problem)
        || (*current
            && (!sqlite_file::verify_integrity(view->database(), path, problem)
                || (view->_copy == nullptr
                    && !sqlite_sql::check_rows_rules(view->database(), path, problem)))))
        return nullptr;
    return view;
}

void SqliteRecord::keep_log_on_close()
{
    // Every connection already does (sqlite_sql::open_connection).
}
