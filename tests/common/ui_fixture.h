#pragma once

// Helpers shared by the window's tests: a throw-away installation folder that
// holds a copy of the form and the icon, optionally edited to break it; the
// window built from it; typing, dialogs answered, the log view read back.

#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "tasks/task_queue.h"
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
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

// A new installation folder with the form and the icon, as a window test
// makes one in its init(); null when it could not be made.
inline std::unique_ptr<QTemporaryDir> new_installation()
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid() || !install_gui(*dir))
        return nullptr;
    return dir;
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

// Which form of the window a test starts from.
enum class Mode { Plain, Developer };

// A window built from the form in dir, for the Linux form of the port field,
// keeping its settings file in dir too, its tasks going to queue: the one way
// a window test builds its window.
inline std::unique_ptr<MainWindow> make_window(const QTemporaryDir &dir, TaskQueue *queue,
                                               Mode mode = Mode::Plain)
{
    auto window =
        std::make_unique<MainWindow>(queue, dir.path(), dir.path(), QStringLiteral("linux"));
    if (mode == Mode::Developer)
        window->group_box_developer_mode->setChecked(true);
    return window;
}

// How far a shown window must have come before the test goes on: on the
// screen, or also holding the keyboard focus.
enum class Shown { Exposed, Active };

// make_window, shown; null when it did not come that far.
inline std::unique_ptr<MainWindow> shown_window(const QTemporaryDir &dir, TaskQueue *queue,
                                                Shown until)
{
    auto window = make_window(dir, queue);
    window->show();
    const bool shown = until == Shown::Active ? QTest::qWaitForWindowActive(window.get())
                                              : QTest::qWaitForWindowExposed(window.get());
    if (!shown)
        return nullptr;
    return window;
}

// The text of every paragraph of a view, and the colour of every piece of its
// text, paragraph by paragraph: what the log view shows.
inline QStringList paragraphs(const QTextEdit *view)
{
    QStringList texts;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        texts << block.text();
    return texts;
}

inline QList<QColor> text_colours(const QTextEdit *view)
{
    QList<QColor> colours;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            colours << it.fragment().charFormat().foreground().color();
    }
    return colours;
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

// What a file dialog showed when it came up.
struct DialogSeen
{
    bool shown = false;
    QWidget *parent = nullptr;
    QString title;
    QString directory;
    QStringList name_filters;
    QString selected_filter;
};

// Answers the next file dialog: chooses path, typed into its name field, or
// cancels when path is empty, and tells what the dialog showed; then runs
// after, once, for a dialog that may follow. Another modal dialog in its place
// is closed. The dialog lists its folder on a thread of its own, so the answer
// is repeated until this very dialog has gone; the state is the timer's own,
// so a timer left over from an earlier dialog can never answer a later one;
// and the timer dies with context, so a test that ends early leaves no answer
// behind.
inline std::shared_ptr<const DialogSeen> answer_file_dialog(QObject *context, const QString &path,
                                                            const std::function<void()> &after = {})
{
    auto seen = std::make_shared<DialogSeen>();
    auto target = std::make_shared<QPointer<QFileDialog>>();
    auto then = std::make_shared<std::function<void()>>(after);
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, path, target, then] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (seen->shown && (!*target || dialog != *target)) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (!dialog) {
            if (modal) {
                timer->stop();
                timer->deleteLater();
                modal->close();
            }
            return;
        }
        if (!seen->shown) {
            *target = dialog;
            seen->shown = true;
            seen->parent = dialog->parentWidget();
            seen->title = dialog->windowTitle();
            seen->directory = dialog->directory().absolutePath();
            seen->name_filters = dialog->nameFilters();
            seen->selected_filter = dialog->selectedNameFilter();
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // selectFile is no help here: it selects in a listing that may not
        // have arrived yet, and a selection in the list wins over the typed
        // name.
        if (auto *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView")))
            list->clearSelection();
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept, by its base
        if (*then) {
            const std::function<void()> run = std::move(*then);
            *then = nullptr;
            run();
        }
    });
    timer->start();
    return seen;
}

} // namespace ui_fixture
