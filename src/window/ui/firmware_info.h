#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
template<typename T> class QFutureWatcher;

// What the firmware field's file is: its size and SHA-256, or why it cannot
// be read.
struct FirmwareDigest
{
    QString error; // empty when the file was read whole
    qint64 size = -1;
    QByteArray sha256_hex; // 64 lower-case hex digits

    bool ok() const { return error.isEmpty(); }
};

// Reads the file at path whole and digests it; stops early, with an error,
// once cancelled is set. Never opens anything but a regular file (a pipe would
// block), and skips a file too large for the device. Any thread.
FirmwareDigest digest_firmware_file(const QString &path, const std::atomic_bool &cancelled);

using DigestFunction = std::function<FirmwareDigest(const QString &, const std::atomic_bool &)>;

// Shows beside the firmware field what the file it names is. The digest is
// taken on a pool thread once the field's text has stayed the same for
// SETTLE_MS, so typing never waits for a disk and a huge image never stops
// the window; a result for a text the field no longer holds is dropped.
// Logs nothing. Interface thread only.
class FirmwareInfo : public QObject
{
    Q_OBJECT
public:
    static constexpr int SETTLE_MS = 300;
    // Hex digits shown; the whole digest is in the tool tip.
    static constexpr int SHOWN_DIGITS = 16;

    FirmwareInfo(QLineEdit *field, QLabel *label, QObject *parent = nullptr,
                 DigestFunction digest = digest_firmware_file);
    ~FirmwareInfo() override;

private:
    void settle();
    void show_digest(const QString &path, const FirmwareDigest &digest);
    void show_note(const QString &text);
    void describe_field();

    QLineEdit *_field;
    QLabel *_label;
    DigestFunction _digest;
    QTimer _settle;
    QFutureWatcher<FirmwareDigest> *_watcher = nullptr;
    std::shared_ptr<std::atomic_bool> _cancelled;
    QString _digesting; // the path of the digest under way
};
