#pragma once

#include "problem.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ElidedLabel;
class QLabel;
class QLineEdit;
template<typename T> class QFutureWatcher;

// What the firmware field's file is.
struct FirmwareDigest
{
    qint64 size = -1;
    QByteArray sha256_hex; // 64 lower-case hex digits
};

// Reads the file at path whole and digests it; stops early, with Cancelled,
// once cancelled is set. Never opens anything but a regular file (a pipe would
// block), and skips a file too large for the device. No value when the file
// cannot be sent, with *problem's message in the few words that fit beside the
// field ("No such file", "A folder, not a file", ...). Any thread.
std::optional<FirmwareDigest>
digest_firmware_file(const QString &path, const std::atomic_bool &cancelled, Problem *problem);

using DigestFunction = std::function<std::optional<FirmwareDigest>(
    const QString &, const std::atomic_bool &, Problem *)>;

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
    // A digest, or why there is none, from the pool thread.
    struct Outcome
    {
        std::optional<FirmwareDigest> digest;
        Problem problem;
    };

    void show_digest(const QString &path, const Outcome &outcome);
    void show_note(const QString &text);
    void describe_field();

    QLineEdit *_field;
    QLabel *_label;
    // Keeps the label's text within its width, the whole in its tool tip.
    ElidedLabel *_text;
    DigestFunction _digest;
    QTimer _settle;
    QFutureWatcher<Outcome> *_watcher = nullptr;
    std::shared_ptr<std::atomic_bool> _cancelled;
    QString _digesting; // the path of the digest under way
};
