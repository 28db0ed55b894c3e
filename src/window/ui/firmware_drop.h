#pragma once

#include <QObject>
#include <QString>

class QMimeData;
class QWidget;

// The path of the one local, existing, regular file that a drag carries, as
// the firmware field takes it (forward slashes); empty for anything else:
// several files, a folder, a file that is gone, a remote URL, text.
QString dropped_firmware_path(const QMimeData *mime);

// Lets one file dragged from a file manager onto target be dropped there, and
// tells its path. Refuses everything else, and every drag while field (the
// firmware field) is disabled. Interface thread only.
class FirmwareDrop : public QObject
{
    Q_OBJECT
public:
    FirmwareDrop(QWidget *target, QWidget *field);

Q_SIGNALS:
    void file_dropped(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_field;
};
