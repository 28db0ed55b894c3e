#pragma once

// Helpers shared by the window's tests: a throw-away installation folder that
// holds a copy of the form and the icon, optionally edited to break it.

#include "logs/logger.h"
#include "logs/logger_handler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ui_fixture {

inline QString source_gui_file(const QString &name)
{
    return QStringLiteral(TOLVIK_SOURCE_DIR "/gui/") + name;
}

// Copies gui/main_window.ui and gui/icon.png into dir/gui. The form's text is
// passed through edit first, so that a test can break exactly one thing.
template<typename Edit> inline bool install_gui(const QTemporaryDir &dir, Edit edit)
{
    if (!QDir(dir.path()).mkpath(QStringLiteral("gui")))
        return false;
    QFile source(source_gui_file(QStringLiteral("main_window.ui")));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QString form = QString::fromUtf8(source.readAll());
    edit(form);
    QFile target(dir.filePath(QStringLiteral("gui/main_window.ui")));
    if (!target.open(QIODevice::WriteOnly) || target.write(form.toUtf8()) < 0)
        return false;
    const QString icon = dir.filePath(QStringLiteral("gui/icon.png"));
    QFile::remove(icon);
    return QFile::copy(source_gui_file(QStringLiteral("icon.png")), icon);
}

inline bool install_gui(const QTemporaryDir &dir)
{
    return install_gui(dir, [](QString &) {});
}

// Types text key by key, as a keyboard would, so that validators judge each
// keystroke. Unlike QTest::keyClicks it takes characters beyond Latin-1.
inline void type_text(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Every record that reaches the window handler while it lives, as
// "LEVEL - message". Records logged on this thread arrive at once.
class LogLines
{
public:
    LogLines()
    {
        QObject::connect(tolvik_handler().signaller.get(), &Signaller::signal, &_context,
                         [this](const LogRecord &record) {
                             lines << record.level_name + QStringLiteral(" - ") + record.message;
                         });
    }

    QStringList lines;

private:
    QObject _context;
};

} // namespace ui_fixture
