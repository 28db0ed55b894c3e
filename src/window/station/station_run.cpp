/*
 * Names a station run, counts its jobs and writes them to a CSV table. Each finished job goes
 * through StationRun::add(), which updates the totals, opens the file if this is the first job and
 * appends one line built by station_csv_line(). A failed write does not stop the run: the error is
 * kept and summary() reports it at the close.
 */
#include "station/station_run.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>

namespace {

// Quotes only a field that needs it. Inner quotes are doubled before the outer pair is added, or
// that pair would be doubled too: a"b,c becomes "a""b,c".
QByteArray csv_field(const QString &text)
{
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n')
        || field.contains('\r')) {
        field.replace('"', "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

// A missing number becomes an empty field, which keeps it apart from a real 0.
template<typename T> QString optional_number(const std::optional<T> &value)
{
    return value ? QString::number(*value) : QString();
}

} // namespace

QString new_station_run_id(const QString &host)
{
    // Within what the record keeps as a run's name (requests/station_run.h):
    // the host's name cut to 40 characters, anything else in it a '-'.
    QString name = host.left(40);
    // Only ASCII letters and digits, '.' and '_' stay: "Bench 3/é" becomes "Bench-3--".
    for (QChar &c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.')
            && c != QLatin1Char('_'))
            c = QLatin1Char('-');
    }
    if (name.isEmpty())
        name = QStringLiteral("station");
    // The name holds no '%' by now, so the second arg() call finds only its own place, %3. The
    // random part is padded to four digits (10 gives "000a") and tells apart most runs started on
    // one host in the same second.
    return QStringLiteral("%1-%2-%3")
        .arg(name, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ")))
        .arg(QRandomGenerator::global()->bounded(0x10000), 4, 16, QLatin1Char('0'));
}

QByteArray station_csv_header()
{
    return "finished_utc,socket,port,row,serial_number,outcome,result_code,seconds,reason\r\n";
}

QByteArray station_csv_line(const JobResult &result)
{
    // The order must match station_csv_header(). QString::number ignores the locale, so seconds
    // has a point, as in 3.20, and never a decimal comma.
    const QStringList fields {result.finished_utc,
                              result.socket,
                              result.port,
                              optional_number(result.row),
                              optional_number(result.serial_number),
                              result.outcome,
                              optional_number(result.result_code),
                              QString::number(result.seconds, 'f', 2),
                              result.reason};
    QByteArrayList line;
    for (const QString &field : fields)
        line << csv_field(field);
    return line.join(',') + "\r\n";
}

StationRun::StationRun(const QString &id, const QString &folder) : _id(id), _folder(folder) { }

QString StationRun::csv_path() const
{
    return QDir(_folder).filePath(QStringLiteral("station-%1.csv").arg(_id));
}

void StationRun::add(const JobResult &result)
{
    // Every outcome but "written" counts as failed, "reserved" included; a reserved row is also
    // listed for the summary.
    if (result.outcome == QLatin1String("written"))
        ++_totals.written;
    else
        ++_totals.failed;
    if (result.outcome == QLatin1String("reserved") && result.row)
        _reserved_rows << *result.row;
    // A failed open is not tried again, since the error is then set. If only the header fails, the
    // file stays open and later lines are still tried.
    if (!_csv.isOpen() && _csv_error.isEmpty()) {
        QDir().mkpath(_folder);
        _csv.setFileName(csv_path());
        if (!_csv.open(QIODevice::WriteOnly | QIODevice::Append)
            || _csv.write(station_csv_header()) < 0)
            _csv_error = QStringLiteral("%1: %2").arg(csv_path(), _csv.errorString());
    }
    if (!_csv.isOpen())
        return;
    // The flush hands each line to the system at once, so it does not wait in the program's buffer
    // for the next job.
    if (_csv.write(station_csv_line(result)) < 0 || !_csv.flush())
        _csv_error = QStringLiteral("%1: %2").arg(csv_path(), _csv.errorString());
}

QString StationRun::summary() const
{
    QString text =
        QStringLiteral("Station run %1\n\nDevices written: %2\nFailed: %3\nNumbers used: %4\n\n")
            .arg(_id)
            .arg(_totals.written)
            .arg(_totals.failed)
            .arg(_totals.numbers_used);
    if (!_reserved_rows.isEmpty()) {
        QStringList rows;
        for (const qint64 row : _reserved_rows)
            rows << QString::number(row);
        text += QStringLiteral("Left reserved (a worker ended without saying how its write "
                               "went): row %1. An engineer settles them.\n\n")
                    .arg(rows.join(QStringLiteral(", ")));
    }
    // Tested first because before the first add() there is neither a file nor an error, and the
    // last branch would name a table that does not exist.
    if (_totals.written + _totals.failed == 0)
        text += QStringLiteral("No device was started, so no table was written.");
    else if (!_csv_error.isEmpty())
        text += QStringLiteral("The table of this run could not be written: %1").arg(_csv_error);
    else
        text += QStringLiteral("The table of this run is in %1").arg(csv_path());
    return text;
}
