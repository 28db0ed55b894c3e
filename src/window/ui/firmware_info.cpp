#include "ui/firmware_info.h"

#include "ui/elided_label.h"

#include "device/device_operations.h"
#include "device/firmware_file.h"
#include "ui/display_formats.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QtConcurrent>

namespace {

// Grey, yet readable: the label's text colour taken 40% towards its background.
QColor note_colour(const QPalette &palette)
{
    const QColor &text = palette.color(QPalette::WindowText);
    const QColor &back = palette.color(QPalette::Window);
    const auto mix = [](int a, int b) { return (a * 6 + b * 4) / 10; };
    return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()),
                  mix(text.blue(), back.blue()));
}

// Why the file cannot be sent, in the few words that fit beside the field.
QString firmware_note(const Problem &problem, qint64 size)
{
    switch (problem.kind) {
    case Problem::Kind::NotFound:
        return QStringLiteral("No such file");
    case Problem::Kind::Folder:
        return QStringLiteral("A folder, not a file");
    case Problem::Kind::NotRegular:
        return QStringLiteral("Not a regular file");
    case Problem::Kind::TooLarge:
        return QStringLiteral("Too large for the device: %1; the largest is %2")
            .arg(format_byte_size(size), format_byte_size(MAX_FIRMWARE_SIZE));
    case Problem::Kind::Cancelled:
        return QStringLiteral("Cancelled");
    default:
        break;
    }
    return QStringLiteral("Cannot read: ") + problem.reason;
}

} // namespace

std::optional<FirmwareDigest>
digest_firmware_file(const QString &path, const std::atomic_bool &cancelled, Problem *problem)
{
    // The update's own reader, so that the label refuses what the update would.
    FirmwareFile file;
    Problem why;
    std::optional<QByteArray> sha256_hex;
    if (file.open(path, &why))
        sha256_hex = file.sha256_hex(cancelled, &why);
    if (!sha256_hex) {
        why.message = firmware_note(why, file.size());
        report(problem, why);
        return std::nullopt;
    }
    return FirmwareDigest {file.size(), *sha256_hex};
}

FirmwareInfo::FirmwareInfo(QLineEdit *field, QLabel *label, QObject *parent, DigestFunction digest)
    : QObject(parent), _field(field), _label(label), _digest(std::move(digest))
{
    _text = new ElidedLabel(_label);
    _text->set_text(QString());
    _settle.setSingleShot(true);
    _settle.setInterval(SETTLE_MS);
    connect(&_settle, &QTimer::timeout, this, &FirmwareInfo::settle);
    connect(_field, &QLineEdit::textChanged, this, [this] {
        // The shown facts belong to the old text: gone at once, not when the
        // new text settles. A digest under way runs on until the text has
        // settled: the user may come back to its file.
        _text->set_text(QString());
        describe_field();
        _settle.start();
    });
}

FirmwareInfo::~FirmwareInfo()
{
    // The pool thread stops within a chunk; its watcher dies with this object,
    // so nothing is delivered to it.
    if (_cancelled)
        *_cancelled = true;
}

void FirmwareInfo::settle()
{
    const QString path = _field->text();
    if (_watcher && _watcher->isRunning() && path == _digesting) {
        show_note(QStringLiteral("Reading the file\u2026"));
        return;
    }
    if (_cancelled)
        *_cancelled = true;
    delete _watcher;
    _watcher = nullptr;
    _cancelled.reset();
    _digesting = path;

    if (path.isEmpty())
        return;
    show_note(QStringLiteral("Reading the file\u2026"));

    auto cancelled = std::make_shared<std::atomic_bool>(false);
    _cancelled = cancelled;
    _watcher = new QFutureWatcher<Outcome>(this);
    QFutureWatcher<Outcome> *watcher = _watcher;
    // Delivered on this thread by the watcher, only while it is the current one.
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, path] {
        if (watcher != _watcher)
            return;
        show_digest(path, watcher->result());
    });
    const DigestFunction digest = _digest;
    watcher->setFuture(QtConcurrent::run([digest, path, cancelled] {
        Outcome outcome;
        outcome.digest = digest(path, *cancelled, &outcome.problem);
        return outcome;
    }));
}

void FirmwareInfo::show_digest(const QString &path, const Outcome &outcome)
{
    if (path != _field->text())
        return;
    if (!outcome.digest) {
        show_note(outcome.problem.message);
        return;
    }
    const FirmwareDigest &digest = *outcome.digest;
    _label->setPalette(QPalette());
    _text->set_text(
        QStringLiteral("%1 \u00b7 SHA-256 %2\u2026")
            .arg(format_byte_size(digest.size),
                 QString::fromLatin1(digest.sha256_hex.left(SHOWN_DIGITS))),
        QStringLiteral("%1 bytes\nSHA-256: %2")
            .arg(QLocale::system().toString(digest.size), QString::fromLatin1(digest.sha256_hex)));
    describe_field();
}

void FirmwareInfo::show_note(const QString &text)
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, note_colour(palette));
    _label->setPalette(palette);
    _text->set_text(text);
    describe_field();
}

void FirmwareInfo::describe_field()
{
    // A screen reader reads the field with what the label says of its file.
#if QT_CONFIG(accessibility) // a Qt built without it has no accessible descriptions
    _field->setAccessibleDescription(_text->text());
#endif
}
