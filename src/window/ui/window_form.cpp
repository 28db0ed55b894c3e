#include "ui/window_form.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTextEdit>
#include <QToolButton>
#include <QUiLoader>

#include <memory>

namespace {

// Finds the widget named name below root once, and says plainly what is wrong
// when it is missing or of another kind than the window needs.
template<typename Widget>
void bind(QObject *root, Widget *&member, const char *name, QStringList &problems)
{
    QObject *found = root->findChild<QObject *>(QLatin1String(name));
    const QLatin1String kind(Widget::staticMetaObject.className());
    if (!found) {
        problems
            << QStringLiteral("the widget \"%1\" (%2) is missing").arg(QLatin1String(name), kind);
        return;
    }
    member = qobject_cast<Widget *>(found);
    if (!member) {
        problems << QStringLiteral("the widget \"%1\" is a %2, not a %3")
                        .arg(QLatin1String(name), QLatin1String(found->metaObject()->className()),
                             kind);
    }
}

// The window itself is the form's main window: it takes over the parts and
// properties, and the loaded shell is thrown away.
void take_over_form(QMainWindow &window, QMainWindow &form)
{
    window.setWindowTitle(form.windowTitle());
    window.resize(form.size());
    window.setMinimumSize(form.minimumSize());
    if (QWidget *central = form.takeCentralWidget())
        window.setCentralWidget(central);
    // The form's actions are children of the form's own main window, not of
    // the menus that show them: they move first, or the shell takes them along.
    const auto actions = form.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly);
    for (QAction *action : actions)
        action->setParent(&window);
    if (QWidget *menu = form.menuWidget())
        window.setMenuWidget(menu);
    // Only a status bar the form really has: statusBar() would make one. With
    // one, statusBar() gives the form's current bar, not one it replaced.
    if (form.findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly))
        window.setStatusBar(form.statusBar());
}

// Every problem of the form contract, not only the first, so that one look at
// the console is enough to mend the form.
QStringList bind_widgets(QMainWindow &window, FormWidgets &widgets)
{
    QStringList problems;
    bind(&window, widgets.group_box_com_settings, "group_box_com_settings", problems);
    bind(&window, widgets.group_box_firmware_update, "group_box_firmware_update", problems);
    bind(&window, widgets.line_edit_firmware, "line_edit_firmware", problems);
    bind(&window, widgets.button_browse_firmware, "button_browse_firmware", problems);
    bind(&window, widgets.button_update_firmware, "button_update_firmware", problems);
    bind(&window, widgets.group_box_developer_mode, "group_box_developer_mode", problems);
    bind(&window, widgets.group_box_key, "group_box_key", problems);
    bind(&window, widgets.line_edit_key, "line_edit_key", problems);
    bind(&window, widgets.button_browse_key, "button_browse_key", problems);
    bind(&window, widgets.button_set_key, "button_set_key", problems);
    bind(&window, widgets.group_box_identification, "group_box_identification", problems);
    bind(&window, widgets.line_edit_serial_number, "line_edit_serial_number", problems);
    bind(&window, widgets.line_edit_hardware_version, "line_edit_hardware_version", problems);
    bind(&window, widgets.check_box_auto_increment, "check_box_auto_increment", problems);
    bind(&window, widgets.button_set_serial_and_version, "button_set_serial_and_version", problems);
    bind(&window, widgets.text_edit_logs, "text_edit_logs", problems);
    bind(&window, widgets.button_clean_log, "button_clean_log", problems);

    if (widgets.group_box_com_settings
        && !qobject_cast<QBoxLayout *>(widgets.group_box_com_settings->layout()))
        problems << QStringLiteral("the widget \"group_box_com_settings\" has no box layout "
                                   "(QHBoxLayout or QVBoxLayout) for the port selector");
    if (widgets.group_box_developer_mode && !widgets.group_box_developer_mode->isCheckable())
        problems << QStringLiteral("the widget \"group_box_developer_mode\" is not checkable");

    widgets.tool_button_show_key =
        window.findChild<QToolButton *>(QStringLiteral("tool_button_show_key"));
    return problems;
}

} // namespace

bool load_window_form(QMainWindow &window, FormWidgets &widgets, const QString &path,
                      Problem *problem)
{
    const QString shown_path = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report(problem,
                      Problem::failure(Problem::Kind::FileError,
                                       QStringLiteral("Cannot read the form file %1: %2")
                                           .arg(shown_path, file.errorString()),
                                       file.errorString()));

    QUiLoader loader;
    loader.setWorkingDirectory(QFileInfo(path).absoluteDir());
    std::unique_ptr<QWidget> loaded(loader.load(&file));
    if (!loaded)
        return report(problem,
                      Problem::failure(Problem::Kind::Damaged,
                                       QStringLiteral("Cannot load the form file %1: %2")
                                           .arg(shown_path, loader.errorString()),
                                       loader.errorString()));
    auto *form = qobject_cast<QMainWindow *>(loaded.get());
    if (!form)
        return report(problem,
                      Problem::failure(
                          Problem::Kind::Damaged,
                          QStringLiteral("The form file %1 is unusable: its "
                                         "top-level widget is a %2, not a QMainWindow")
                              .arg(shown_path, QLatin1String(loaded->metaObject()->className()))));
    take_over_form(window, *form);

    const QStringList problems = bind_widgets(window, widgets);
    if (problems.isEmpty())
        return true;
    return report(problem,
                  Problem::failure(Problem::Kind::Damaged,
                                   QStringLiteral("The form file %1 is unusable:\n").arg(shown_path)
                                       + problems.join(QLatin1Char('\n'))));
}
