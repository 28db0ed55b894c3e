#pragma once

// Helpers shared by the window's tests: a throw-away installation folder that
// holds a copy of the form and the icon, optionally edited to break it.

#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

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

// A window built from the form in dir, for the Linux form of the port field,
// keeping its settings file in dir too.
inline std::unique_ptr<MainWindow> make_window(const QTemporaryDir &dir, TaskQueue *queue)
{
    return std::make_unique<MainWindow>(queue, dir.path(), dir.path(), QStringLiteral("linux"));
}

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Answers the next modal dialog once it is up: run from the dialog's own event
// loop, so the test can look at it and close it. The timer dies with context,
// so a test that ends early leaves no answer behind for a later one.
inline void answer_modal_dialog(QObject *context, const std::function<void(QWidget *)> &answer)
{
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

// Chooses path in the next file dialog, typed into its name field; then
// runs after, for a dialog that may follow.
inline void answer_file_dialog(QObject *context, const QString &path, QString *directory,
                               const std::function<void()> &after = {})
{
    answer_modal_dialog(context, [path, directory, after](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog) {
            widget->close();
            return;
        }
        *directory = dialog->directory().absolutePath();
        if (auto *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView")))
            list->clearSelection();
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        static_cast<QDialog *>(dialog)->accept();
        if (after)
            after();
    });
}

} // namespace ui_fixture
