#include "ui/window_layout.h"

#include "ui/window_form.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QTextDocument>
#include <QTextEdit>
#include <QVariant>

Q_DECLARE_METATYPE(QMargins)

namespace {

// The margins the developer group's layout had in the form, for the
// group's return to its frame.
const char *const FORM_MARGINS = "tolvik_form_margins";

// Paints a checkable group box whose groups are hidden as its title and check
// box alone. Styles draw a group's frame whatever it holds (Fusion ignores
// "flat"), and an empty frame reads as something missing.
class TitleOnlyPainter : public QObject
{
public:
    explicit TitleOnlyPainter(QGroupBox *group) : QObject(group), _group(group) { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != _group || event->type() != QEvent::Paint || !has_no_visible_child())
            return QObject::eventFilter(watched, event);
        // As QGroupBox::initStyleOption fills it, less the frame.
        QStyleOptionGroupBox option;
        option.initFrom(_group);
        option.text = _group->title();
        option.lineWidth = 1;
        option.midLineWidth = 0;
        option.textAlignment = _group->alignment();
        option.subControls = QStyle::SC_GroupBoxLabel;
        if (_group->isCheckable()) {
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
            option.state |= _group->isChecked() ? QStyle::State_On : QStyle::State_Off;
        }
        option.features = _group->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
        const QColor text = QColor::fromRgba(static_cast<QRgb>(
            _group->style()->styleHint(QStyle::SH_GroupBox_TextLabelColor, &option, _group)));
        if (text.isValid())
            option.textColor = text;
        QStylePainter painter(_group);
        painter.drawComplexControl(QStyle::CC_GroupBox, option);
        return true;
    }

private:
    bool has_no_visible_child() const
    {
        const auto children =
            _group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (const QWidget *child : children) {
            if (!child->isHidden())
                return false;
        }
        return true;
    }

    QGroupBox *_group;
};

// Keeps the window's minimum width at its scrolled content's, plus the
// vertical scroll bar, as the content's layout changes.
class MinimumWidthFollower : public QObject
{
public:
    MinimumWidthFollower(QMainWindow *window, QWidget *content, int bar)
        : QObject(content), _window(window), _content(content), _bar(bar)
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _content && event->type() == QEvent::LayoutRequest) {
            const int width = _content->minimumSizeHint().width() + _bar;
            if (width > _window->minimumWidth())
                _window->setMinimumWidth(width);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMainWindow *_window;
    QWidget *_content;
    int _bar;
};

// Holds the groups in the scroll area at the least height they need at its
// width. Given the groups themselves, the area would lay them out at their
// preferred heights as soon as a wrapped text shows among them (the banner):
// it asks such a layout for its height for a width, and a layout answers that
// with every part's preferred height, the log's too. The log's end and its
// buttons would then scroll off a screen that has room for all of it.
class GroupsHolder : public QWidget
{
public:
    explicit GroupsHolder(QWidget *groups) : _groups(groups)
    {
        _groups->setParent(this);
        _groups->installEventFilter(this);
    }

    QSize sizeHint() const override { return _groups->sizeHint(); }

    QSize minimumSizeHint() const override
    {
        const QSize minimum = _groups->minimumSizeHint();
        const QLayout *layout = _groups->layout();
        if (!layout || !layout->hasHeightForWidth())
            return minimum;
        const QMargins margins = _groups->contentsMargins();
        const int width = qMax(this->width(), minimum.width());
        const int height = layout->minimumHeightForWidth(width - margins.left() - margins.right())
            + margins.top() + margins.bottom();
        return QSize(minimum.width(), qMax(minimum.height(), height));
    }

    // Answered by minimumSizeHint for the width it has.
    bool hasHeightForWidth() const override { return false; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        _groups->setGeometry(rect());
        // A wrapped text needs more or fewer lines at another width.
        if (event->size().width() != event->oldSize().width())
            updateGeometry();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _groups && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget *_groups;
};

int log_view_height_for_lines(const QTextEdit *view, int lines)
{
    const QFontMetrics metrics(view->document()->defaultFont());
    const int margin = static_cast<int>(view->document()->documentMargin());
    return lines * metrics.lineSpacing() + 2 * margin + 2 * view->frameWidth();
}

} // namespace

void fit_field_to_characters(QLineEdit *field, int characters)
{
    const QFontMetrics metrics(field->font());
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->hasFrame()
        ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field)
        : 0;
    const QMargins margins = field->textMargins();
    // QLineEdit's own horizontal margin is 2 pixels on each side.
    const QSize content(metrics.horizontalAdvance(QLatin1Char('0')) * characters + 4
                            + margins.left() + margins.right(),
                        metrics.height());
    const int width =
        field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, content, field).width();
    field->setFixedWidth(width);
    if (QWidget *parent = field->parentWidget()) {
        if (QLayout *layout = parent->layout())
            layout->setAlignment(field, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void fit_window_layout(QMainWindow &window, const FormWidgets &form, QLabel *banner)
{
    Q_UNUSED(banner)
    fit_field_to_characters(form.line_edit_serial_number, SHORT_FIELD_CHARACTERS);
    fit_field_to_characters(form.line_edit_hardware_version, SHORT_FIELD_CHARACTERS);
    form.text_edit_logs->setMinimumHeight(
        log_view_height_for_lines(form.text_edit_logs, MIN_LOG_LINES));

    // The groups scroll when the screen is too small for them (a 1080p
    // screen at 200 %); the status bar, with the busy bar and the times,
    // stays below them in view. Each part keeps the room it asks for inside
    // the scrolled area, the banner included once it shows, and no more: the
    // log takes what is left, so that all of it fits wherever it can.
    QWidget *content = window.takeCentralWidget();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("scroll_area_groups"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Not a stop of its own in the tab order: it follows the focus instead.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Never sideways: the window is kept as wide as the groups need.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new GroupsHolder(content));
    window.setCentralWidget(scroll);
    // However the focus comes (Tab, a mnemonic, a task's end), its widget is
    // brought into view.
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget *, QWidget *now) {
        if (now && scroll->widget() && scroll->widget()->isAncestorOf(now))
            scroll->ensureWidgetVisible(now);
    });

    // Measured while the developer groups still count in the layout: as wide
    // as every group whole, with room for the scroll bar; as high as the
    // first two groups and the status bar at least.
    form.group_box_key->setVisible(true);
    form.group_box_identification->setVisible(true);
    const QSize content_minimum = content->minimumSizeHint();
    const int bar = qMax(scroll->verticalScrollBar()->sizeHint().width(),
                         scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll));
    int height = form.group_box_com_settings->minimumSizeHint().height()
        + form.group_box_firmware_update->minimumSizeHint().height();
    if (QStatusBar *status = window.statusBar())
        height += status->sizeHint().height();
    const QSize minimum(content_minimum.width() + bar, height);
    window.setMinimumSize(minimum.expandedTo(window.minimumSize()));
    // First shown with every group in view where the screen has the room.
    QSize wanted = content->sizeHint().expandedTo(content_minimum);
    wanted.rwidth() += bar;
    if (QStatusBar *status = window.statusBar())
        wanted.rheight() += status->sizeHint().height();
    if (const QScreen *screen = window.screen()) {
        const QSize room = screen->availableGeometry().size();
        wanted = wanted.boundedTo(room);
    }
    window.resize(wanted.expandedTo(minimum));
    // A part that asks for more width later (a long file's details) widens
    // the window's minimum rather than being cut at its right.
    content->installEventFilter(new MinimumWidthFollower(&window, content, bar));
}

void show_developer_groups(QGroupBox *group, QGroupBox *key, QGroupBox *identification, bool shown)
{
    key->setVisible(shown);
    identification->setVisible(shown);
    QLayout *layout = group->layout();
    if (!group->property(FORM_MARGINS).isValid()) {
        group->setProperty(FORM_MARGINS,
                           QVariant::fromValue(layout ? layout->contentsMargins() : QMargins()));
        group->installEventFilter(new TitleOnlyPainter(group));
    }
    if (layout)
        layout->setContentsMargins(shown ? group->property(FORM_MARGINS).value<QMargins>()
                                         : QMargins());
    // Without its groups, the group is as high as its title.
    const QMargins frame = group->contentsMargins();
    group->setMaximumHeight(shown ? QWIDGETSIZE_MAX : frame.top() + frame.bottom());
    group->update();
    // Laid out now, not on the next turn: the groups are there to be used
    // the moment they show.
    if (QLayout *top = group->window()->layout())
        top->activate();
    if (QLayout *central = group->parentWidget() ? group->parentWidget()->layout() : nullptr)
        central->activate();
    if (layout)
        layout->activate();
    // Inside the scrolled area that is not yet the whole of it: the area
    // gives its content the new height only when the content's layout
    // request reaches it, a turn later. Until then the groups just shown
    // would share the height the window had without them, their buttons a
    // few pixels high or none, and a press that came first would miss.
    for (QWidget *above = group->parentWidget(); above; above = above->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(above)) {
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(scroll, &request);
            break;
        }
    }
}
