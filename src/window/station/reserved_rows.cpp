#include "station/reserved_rows.h"

#include "ui/announcer.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

const QColor NOTICE_BACKGROUND = QColor(0xff, 0xe0, 0x8a);

// On a thread of its own: a record object lives and dies on one thread.
ReservedRowsPanel::Listing list_rows(const QString &record, const QString &host,
                                     const QString &before_utc)
{
    Problem problem;
    const std::unique_ptr<ProductionRecord> opened =
        ProductionRecord::open(record, ProductionRecord::OpenMode::MustExist, &problem);
    if (!opened)
        return {{}, problem.message};
    const std::optional<QVector<RecordRow>> reserved = opened->reserved_rows(&problem);
    if (!reserved)
        return {{}, problem.message};
    return {rows_left_by_earlier_runs(*reserved, host, before_utc), QString()};
}

QString resolve_row(const QString &record, qint64 row, bool written)
{
    Problem problem;
    const std::unique_ptr<ProductionRecord> opened =
        ProductionRecord::open(record, ProductionRecord::OpenMode::MustExist, &problem);
    if (!opened)
        return problem.message;
    const ProductionRecord::Resolver resolver {current_user_name(), QSysInfo::machineHostName()};
    if (!opened->resolve(row, written ? Outcome::Written : Outcome::Failed, resolver, &problem))
        return problem.message;
    return QString();
}

} // namespace

QVector<RecordRow> rows_left_by_earlier_runs(const QVector<RecordRow> &reserved,
                                             const QString &host, const QString &before_utc)
{
    QVector<RecordRow> left;
    for (const RecordRow &row : reserved) {
        // The record's times are ISO 8601 in UTC with milliseconds: as text
        // they sort as the times do.
        if (!row.station_run.isEmpty() && row.bench == host && row.started_utc < before_utc)
            left << row;
    }
    return left;
}

QString reserved_row_text(const RecordRow &row)
{
    QString text = QStringLiteral("row %1 on %2").arg(row.id).arg(row.port);
    if (row.serial_number)
        text += QStringLiteral(", serial number %1").arg(*row.serial_number);
    return text + QStringLiteral(", begun %1").arg(row.started_utc);
}

ReservedRowsPanel::ReservedRowsPanel(const QString &record, const QString &host,
                                     const QString &before_utc, bool engineer, QWidget *parent)
    : QWidget(parent),
      _record(record),
      _host(host),
      _before_utc(before_utc),
      _engineer(engineer),
      _text(new QLabel),
      _buttons(new QWidget),
      _button_grid(new QGridLayout(_buttons))
{
    setObjectName(QStringLiteral("panel_reserved_rows"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, NOTICE_BACKGROUND);
    colours.setColor(QPalette::WindowText, QColor(Qt::black));
    setPalette(colours);
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    make_alert(_text);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_text);
    layout->addWidget(_buttons);
    _button_grid->setContentsMargins(0, 0, 0, 0);
    hide();
    connect(&_listing, &QFutureWatcher<Listing>::finished, this,
            [this] { show_listing(_listing.result()); });
    connect(&_resolving, &QFutureWatcher<QString>::finished, this, [this] {
        const QString problem = _resolving.result();
        Q_EMIT resolved(_resolving_row, problem);
        if (!problem.isEmpty())
            QMessageBox::warning(this, QStringLiteral("Row not settled"), problem);
        check();
    });
}

ReservedRowsPanel::~ReservedRowsPanel()
{
    // A look-up still running ends before the panel's parts go.
    _listing.waitForFinished();
    _resolving.waitForFinished();
}

void ReservedRowsPanel::check()
{
    if (_listing.isRunning())
        return;
    _listing.setFuture(QtConcurrent::run(list_rows, _record, _host, _before_utc));
}

void ReservedRowsPanel::show_listing(const Listing &listing)
{
    _rows = listing.rows;
    while (QLayoutItem *item = _button_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!listing.problem.isEmpty()) {
        // The workers say the same about the record, louder; this is only
        // that the rows could not be looked at.
        _text->setText(QStringLiteral("The rows earlier runs left reserved could not be listed: %1")
                           .arg(listing.problem));
        _buttons->hide();
        show();
        Q_EMIT listed();
        return;
    }
    if (_rows.isEmpty()) {
        hide();
        Q_EMIT listed();
        return;
    }
    QStringList lines;
    lines << (_rows.size() == 1
                  ? QStringLiteral("A row of the record was left reserved by an earlier run on "
                                   "this computer (a power cut or a crash); whether its device "
                                   "holds its number is not known:")
                  : QStringLiteral("%1 rows of the record were left reserved by an earlier run "
                                   "on this computer (a power cut or a crash); whether those "
                                   "devices hold their number is not known:")
                        .arg(_rows.size()));
    for (const RecordRow &row : qAsConst(_rows))
        lines << QStringLiteral("  \u2022 ") + reserved_row_text(row);
    if (_engineer)
        lines << QStringLiteral("Settle each once you have looked at its device.");
    else
        lines << QStringLiteral(
            "An engineer settles them (tolvik-station --engineer, or tolvik-cli "
            "resolve). Set those devices aside; the station works on.");
    _text->setText(lines.join(QLatin1Char('\n')));
    _buttons->setVisible(_engineer);
    if (_engineer) {
        int line = 0;
        for (const RecordRow &row : qAsConst(_rows)) {
            auto *name = new QLabel(QStringLiteral("Row %1").arg(row.id));
            auto *written = new QPushButton(QStringLiteral("Written…"));
            auto *failed = new QPushButton(QStringLiteral("Failed…"));
#if QT_CONFIG(accessibility)
            written->setAccessibleName(QStringLiteral("Row %1 written").arg(row.id));
            failed->setAccessibleName(QStringLiteral("Row %1 failed").arg(row.id));
#endif
            written->setObjectName(QStringLiteral("button_written_%1").arg(row.id));
            failed->setObjectName(QStringLiteral("button_failed_%1").arg(row.id));
            connect(written, &QPushButton::clicked, this,
                    [this, row] { ask_and_resolve(row, true); });
            connect(failed, &QPushButton::clicked, this,
                    [this, row] { ask_and_resolve(row, false); });
            _button_grid->addWidget(name, line, 0);
            _button_grid->addWidget(written, line, 1);
            _button_grid->addWidget(failed, line, 2);
            ++line;
        }
        _button_grid->setColumnStretch(3, 1);
    }
    show();
    announce(_text, lines.first());
    Q_EMIT listed();
}

void ReservedRowsPanel::ask_and_resolve(const RecordRow &row, bool written)
{
    const QString question = written
        ? QStringLiteral("Settle %1 as written? Say so only when its device is known to hold "
                         "the number.")
              .arg(reserved_row_text(row))
        : QStringLiteral("Settle %1 as failed? Its number is then never handed out again.")
              .arg(reserved_row_text(row));
    if (QMessageBox::question(this, QStringLiteral("Settle a reserved row"), question)
        != QMessageBox::Yes)
        return;
    resolve(row.id, written);
}

void ReservedRowsPanel::resolve(qint64 row, bool written)
{
    if (_resolving.isRunning())
        return;
    _resolving_row = row;
    _resolving.setFuture(QtConcurrent::run(resolve_row, _record, row, written));
}
