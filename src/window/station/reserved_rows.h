#pragma once

#include "record/production_record.h"

#include <QFutureWatcher>
#include <QVector>
#include <QWidget>

class QLabel;
class QGridLayout;

// Of the rows still reserved, those an earlier station run on this computer
// left: a station's (a run's name kept with them), kept by host, and begun
// before the station started (rows of the run now going are not yet there
// when it looks). A row tolvik-cli's own commands left is theirs to settle. After a power cut the
// device may hold its number or not, and only a person who has looked at it can say.
QVector<RecordRow> rows_left_by_earlier_runs(const QVector<RecordRow> &reserved,
                                             const QString &host, const QString &before_utc);

// One row as the panel lists it: "row 12 on /dev/ttyUSB0, serial number
// 100042, begun 2027-01-05T02:00:00.000Z".
QString reserved_row_text(const RecordRow &row);

// The rows an earlier run left reserved, shown above the tiles once the
// station starts (looked up on a thread of its own, so that a slow server
// never holds up the window). The operator reads that they are there and who
// settles them; only an engineer (tolvik-station --engineer) gets resolve's
// two answers, written or failed, each behind a confirmation naming the row.
// Interface thread only.
class ReservedRowsPanel : public QWidget
{
    Q_OBJECT
public:
    struct Listing
    {
        QVector<RecordRow> rows;
        QString problem;
    };

    ReservedRowsPanel(const QString &record, const QString &host, const QString &before_utc,
                      bool engineer, QWidget *parent = nullptr);
    ~ReservedRowsPanel() override;

    // Looks the rows up; listed() follows.
    void check();
    const QVector<RecordRow> &rows() const { return _rows; }
    QLabel *text_label() const { return _text; }
    // Settles row as written (true) or failed, without asking: the engineer's
    // buttons ask first, then call this.
    void resolve(qint64 row, bool written);

Q_SIGNALS:
    void listed();
    void resolved(qint64 row, const QString &problem);

private:
    void show_listing(const Listing &listing);
    void ask_and_resolve(const RecordRow &row, bool written);

    QString _record;
    QString _host;
    QString _before_utc;
    bool _engineer;
    QVector<RecordRow> _rows;
    QLabel *_text;
    QWidget *_buttons;
    QGridLayout *_button_grid;
    QFutureWatcher<Listing> _listing;
    QFutureWatcher<QString> _resolving;
    qint64 _resolving_row = 0;
};
