#include "record/production_record.h"

#include "platform/accounts.h"

#include <QDateTime>

#if defined(_WIN32)
#include <QtGlobal>
#else
#include <unistd.h>
#endif

QString outcome_text(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Reserved:
        return QStringLiteral("reserved");
    case Outcome::Written:
        return QStringLiteral("written");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

std::optional<QVector<RecordRow>> ProductionRecord::rows(Problem *problem)
{
    return select_rows(QString(), {}, problem);
}

std::optional<QVector<RecordRow>> ProductionRecord::reserved_rows(Problem *problem)
{
    return select_rows(QStringLiteral(" WHERE outcome = 'reserved'"), {}, problem);
}

std::optional<QVector<RecordRow>> ProductionRecord::station_run_rows(const QString &station_run,
                                                                     Problem *problem)
{
    return select_rows(QStringLiteral(" WHERE station_run = ?"), {station_run}, problem);
}

QString current_user_name()
{
#if defined(_WIN32)
    return qEnvironmentVariable("USERNAME");
#else
    // The account, not $USER, which the caller may set to anything.
    const QString name = user_name_of(::geteuid());
    return name.isEmpty() ? QString::number(::geteuid()) : name;
#endif
}

QString record_time_now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
