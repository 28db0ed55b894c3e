#include "ui/window_parts.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace {

// The layout, at any depth below its parent's, that holds widget itself.
QLayout *layout_holding(QLayout *layout, QWidget *widget)
{
    if (!layout)
        return nullptr;
    if (layout->indexOf(widget) >= 0)
        return layout;
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayout *found = layout_holding(layout->itemAt(i)->layout(), widget))
            return found;
    }
    return nullptr;
}

QLayout *layout_holding(QWidget *widget)
{
    QWidget *parent = widget->parentWidget();
    return parent ? layout_holding(parent->layout(), widget) : nullptr;
}

// Beside anchor (after it when after is true, else before it) in a box
// layout; below it in a grid; else just into anchor's parent.
void place_beside(QWidget *anchor, QWidget *widget, bool after)
{
    QLayout *layout = layout_holding(anchor);
    const int index = layout ? layout->indexOf(anchor) : -1;
    if (auto *box = qobject_cast<QBoxLayout *>(layout)) {
        box->insertWidget(after ? index + 1 : index, widget);
    } else if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        int row, column, row_span, column_span;
        grid->getItemPosition(index, &row, &column, &row_span, &column_span);
        grid->addWidget(widget, grid->rowCount(), column, 1, column_span);
    } else {
        widget->setParent(anchor->parentWidget());
        if (anchor->parentWidget() && anchor->parentWidget()->layout())
            anchor->parentWidget()->layout()->addWidget(widget);
    }
}

template<typename Widget> Widget *built(const char *name)
{
    auto *widget = new Widget;
    widget->setObjectName(QLatin1String(name));
    return widget;
}

template<typename Widget>
Widget *find_or_place(QMainWindow *window, const char *name, QWidget *anchor, bool after)
{
    if (auto *found = window->findChild<Widget *>(QLatin1String(name)))
        return found;
    auto *widget = built<Widget>(name);
    place_beside(anchor, widget, after);
    return widget;
}

// A status bar part in the form is a plain child of the status bar (the form
// cannot put it into the bar's own layout); this puts it there.
template<typename Widget>
Widget *find_or_add_to_status_bar(QMainWindow *window, const char *name, bool permanent)
{
    QStatusBar *bar = window->statusBar();
    auto *widget = window->findChild<Widget *>(QLatin1String(name));
    if (widget && widget->parentWidget() != bar)
        return widget;
    if (!widget)
        widget = built<Widget>(name);
    if (permanent)
        bar->addPermanentWidget(widget);
    else
        bar->addWidget(widget, 1);
    return widget;
}

} // namespace

WindowParts find_or_build_parts(QMainWindow *window, QWidget *firmware_field,
                                QWidget *clean_log_button, QWidget *log_view)
{
    // The banner goes between the groups of the central widget, above the log's.
    QWidget *log_group = log_view;
    while (log_group->parentWidget() && log_group->parentWidget() != window->centralWidget())
        log_group = log_group->parentWidget();

    WindowParts parts;
    parts.label_result_banner =
        find_or_place<QLabel>(window, "label_result_banner", log_group, false);
    parts.label_firmware_info =
        find_or_place<QLabel>(window, "label_firmware_info", firmware_field, true);
    parts.button_save_log =
        find_or_place<QPushButton>(window, "button_save_log", clean_log_button, true);
    if (parts.button_save_log->text().isEmpty())
        parts.button_save_log->setText(QStringLiteral("&Save log..."));
    parts.label_busy_operation =
        find_or_add_to_status_bar<QLabel>(window, "label_busy_operation", false);
    parts.progress_bar_busy =
        find_or_add_to_status_bar<QProgressBar>(window, "progress_bar_busy", true);
    parts.label_elapsed_time =
        find_or_add_to_status_bar<QLabel>(window, "label_elapsed_time", true);
    return parts;
}

void chain_tab_order(const QList<QWidget *> &widgets)
{
    QWidget *previous = nullptr;
    for (QWidget *widget : widgets) {
        if (!widget)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}
