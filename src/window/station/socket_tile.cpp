#include "station/socket_tile.h"

#include "ui/announcer.h"
#include "ui/display_formats.h"
#include "ui/elided_label.h"
#include "ui/result_banner.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor WRITING_BACKGROUND = QColor(0xd6, 0xe6, 0xf5);

QString duration(double seconds)
{
    return format_duration(static_cast<qint64>(std::floor(seconds * 1000.0)));
}

void scale_font(QWidget *widget, double factor, bool bold)
{
    QFont font = widget->font();
    font.setBold(bold);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(static_cast<int>(font.pixelSize() * factor));
    widget->setFont(font);
}

} // namespace

QKeySequence start_key(int index)
{
    if (index < 0 || index >= 24)
        return {};
    const int key = Qt::Key_F1 + index % 12;
    return QKeySequence(index < 12 ? key : static_cast<int>(Qt::SHIFT) | key);
}

QString tile_state_text(const SocketView &view)
{
    switch (view.state) {
    case SocketView::State::Waiting:
        return QStringLiteral("Waiting");
    case SocketView::State::Writing:
        return QStringLiteral("Writing %1").arg(duration(view.elapsed));
    case SocketView::State::Ok:
        return QStringLiteral("OK");
    case SocketView::State::Fail:
        return QStringLiteral("FAIL");
    }
    return {};
}

QString tile_detail_text(const SocketView &view)
{
    QStringList lines;
    switch (view.state) {
    case SocketView::State::Waiting:
        lines << view.note;
        break;
    case SocketView::State::Writing:
        if (view.serial_number)
            lines << QStringLiteral("Serial number %1").arg(*view.serial_number);
        if (view.seconds_left)
            lines << QStringLiteral("About %1 left (estimate)")
                         .arg(duration(std::max(0.0, *view.seconds_left)));
        else if (view.serial_number || view.elapsed > 0)
            lines << QStringLiteral("Time left not known yet");
        else
            lines << view.note;
        break;
    case SocketView::State::Ok:
        lines << (view.serial_number ? QStringLiteral("Serial number %1").arg(*view.serial_number)
                                     : QStringLiteral("Written"));
        break;
    case SocketView::State::Fail:
        lines << view.reason;
        if (!view.port_hint.isEmpty())
            lines << view.port_hint;
        break;
    }
    return lines.join(QLatin1Char('\n'));
}

SocketTile::SocketTile(SocketSession *session, int index, QWidget *parent)
    : QFrame(parent),
      _session(session),
      _name(new QLabel(session->socket().label)),
      _port(new QLabel),
      _port_text(new ElidedLabel(_port)),
      _state(new QLabel),
      _detail(new QLabel),
      _progress(new QProgressBar),
      _start(new QPushButton),
      _log_button(new QPushButton(QStringLiteral("Log"))),
      _log_window(new QDialog(this)),
      _log(new QPlainTextEdit)
{
    const QString label = session->socket().label;
    setObjectName(QStringLiteral("tile_") + label);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setMinimumWidth(260);
#if QT_CONFIG(accessibility)
    setAccessibleName(QStringLiteral("Socket %1").arg(label));
#endif

    // Labels and ports come from the station file: shown as written, never as markup.
    for (QLabel *text : {_name, _port, _state, _detail})
        text->setTextFormat(Qt::PlainText);
    scale_font(_name, 1.6, true);
    scale_font(_state, 2.0, true);
    _port_text->set_text(session->socket().port);
    _detail->setWordWrap(true);
    _detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A reason and a port's hint of a few lines each, so that tiles keep one
    // height whatever they show.
    _detail->setMinimumHeight(_detail->fontMetrics().lineSpacing() * 6);
    _progress->setTextVisible(false);
    // Its room kept while hidden: a tile keeps its height as it starts writing.
    QSizePolicy keep_room = _progress->sizePolicy();
    keep_room.setRetainSizeWhenHidden(true);
    _progress->setSizePolicy(keep_room);
    _progress->setMaximumHeight(_progress->fontMetrics().height() / 2 + 4);
    make_alert(_state);

    const QKeySequence key = start_key(index);
    _start->setText(key.isEmpty()
                        ? QStringLiteral("Start")
                        : QStringLiteral("Start (%1)").arg(key.toString(QKeySequence::NativeText)));
    _start->setShortcut(key);
    _start->setObjectName(QStringLiteral("button_start_") + label);
    _log_button->setObjectName(QStringLiteral("button_log_") + label);
#if QT_CONFIG(accessibility)
    _start->setAccessibleName(QStringLiteral("Start %1").arg(label));
    _log_button->setAccessibleName(QStringLiteral("Log of %1").arg(label));
#endif

    auto *heading = new QHBoxLayout;
    heading->addWidget(_name);
    heading->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(_start, 1);
    buttons->addWidget(_log_button);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addWidget(_port);
    layout->addWidget(_state);
    layout->addWidget(_progress);
    layout->addWidget(_detail, 1);
    layout->addLayout(buttons);

    // The socket's log, in a window of its own that stays open beside the
    // station while the operator works on.
    _log_window->setWindowTitle(QStringLiteral("Log of socket %1").arg(label));
    _log->setReadOnly(true);
    _log->setMaximumBlockCount(LOG_LINES);
    _log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _log->setObjectName(QStringLiteral("log_") + label);
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close);
    auto *log_layout = new QVBoxLayout(_log_window);
    log_layout->addWidget(_log);
    log_layout->addWidget(close);
    _log_window->resize(720, 420);
    connect(close, &QDialogButtonBox::rejected, _log_window, &QDialog::reject);

    connect(_start, &QPushButton::clicked, session, &SocketSession::start);
    connect(_log_button, &QPushButton::clicked, this, &SocketTile::open_log);
    connect(_log_window, &QDialog::finished, _log, &QPlainTextEdit::clear);
    connect(session, &SocketSession::changed, this, &SocketTile::show_view);
    connect(session, &SocketSession::result, this, &SocketTile::announce_result);
    connect(session, &SocketSession::log_line, this, &SocketTile::add_log_line);
    show_view();
}

void SocketTile::show_view()
{
    const SocketView &view = _session->view();
    _state->setText(tile_state_text(view));
    _detail->setText(tile_detail_text(view));
    _start->setEnabled(view.can_start);
    _progress->setVisible(view.state == SocketView::State::Writing);
    if (view.state == SocketView::State::Writing) {
        // A busy bar until an earlier write of the image gives a pace.
        if (view.percent) {
            _progress->setRange(0, 1000);
            _progress->setValue(static_cast<int>(std::clamp(*view.percent, 0.0, 100.0) * 10));
        } else {
            _progress->setRange(0, 0);
        }
    }
    QPalette colours = palette();
    const QPalette plain = QApplication::palette();
    switch (view.state) {
    case SocketView::State::Ok:
        colours.setColor(QPalette::Window, ResultBanner::OK_BACKGROUND);
        colours.setColor(QPalette::WindowText, ResultBanner::TEXT_COLOUR);
        break;
    case SocketView::State::Fail:
        colours.setColor(QPalette::Window, ResultBanner::FAIL_BACKGROUND);
        colours.setColor(QPalette::WindowText, ResultBanner::TEXT_COLOUR);
        break;
    case SocketView::State::Writing:
        colours.setColor(QPalette::Window, WRITING_BACKGROUND);
        colours.setColor(QPalette::WindowText, QColor(Qt::black));
        break;
    case SocketView::State::Waiting:
        colours.setColor(QPalette::Window,
                         parentWidget() ? parentWidget()->palette().color(QPalette::Base)
                                        : plain.color(QPalette::Base));
        colours.setColor(QPalette::WindowText, plain.color(QPalette::Text));
        break;
    }
    for (QWidget *part : std::initializer_list<QWidget *> {this, _name, _port, _state, _detail})
        part->setPalette(colours);
}

void SocketTile::add_log_line(const QString &line)
{
    _log_lines.push_back(line);
    while (_log_lines.size() > static_cast<size_t>(LOG_LINES))
        _log_lines.pop_front();
    if (_log_window->isVisible())
        _log->appendPlainText(line);
}

void SocketTile::open_log()
{
    if (!_log_window->isVisible()) {
        QStringList lines;
        for (const QString &line : _log_lines)
            lines << line;
        _log->setPlainText(lines.join(QLatin1Char('\n')));
        _log->moveCursor(QTextCursor::End);
    }
    _log_window->show();
    _log_window->raise();
    _log_window->activateWindow();
}

void SocketTile::announce_result(const QString &text)
{
    announce(_state, text);
}
