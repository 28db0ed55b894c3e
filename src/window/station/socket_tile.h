#pragma once

#include "station/socket_session.h"

#include <QFrame>
#include <QKeySequence>

#include <deque>

class ElidedLabel;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The key that starts the socket at index (from 0): F1 to F12, then Shift+F1
// to Shift+F12; none beyond the 24th socket.
QKeySequence start_key(int index);

// The tile's lines for a view: the state in a word or two ("Waiting",
// "Writing 0:03", "OK", "FAIL") and what goes under it.
QString tile_state_text(const SocketView &view);
QString tile_detail_text(const SocketView &view);

// One socket on the screen, readable from a step away: its label, its port,
// its state on a colour that says it as well as the word (green OK, red
// FAIL), "Start" with its key, and "Log" for the socket's log lines in a
// window of their own. A result is spoken by a screen reader as it shows,
// the way the tool's own result banner is. Interface thread only.
class SocketTile : public QFrame
{
    Q_OBJECT
public:
    // Lines a socket's log keeps (its last hundred devices or so); older
    // ones go, so that a long run holds the same memory after its thousandth
    // device as after its hundredth. They are kept as text and go into the
    // log's view only while its window is open: a text document holds many
    // times a line's size.
    static constexpr int LOG_LINES = 600;

    SocketTile(SocketSession *session, int index, QWidget *parent = nullptr);

    QPushButton *start_button() const { return _start; }
    QPushButton *log_button() const { return _log_button; }
    QLabel *state_label() const { return _state; }
    QLabel *detail_label() const { return _detail; }
    // The log window's view: the socket's last LOG_LINES lines while it is open.
    QPlainTextEdit *log() const { return _log; }
    QDialog *log_window() const { return _log_window; }

private:
    void show_view();
    void announce_result(const QString &text);
    void add_log_line(const QString &line);
    void open_log();

    SocketSession *_session;
    QLabel *_name;
    QLabel *_port;
    ElidedLabel *_port_text;
    QLabel *_state;
    QLabel *_detail;
    QProgressBar *_progress;
    QPushButton *_start;
    QPushButton *_log_button;
    QDialog *_log_window;
    QPlainTextEdit *_log;
    std::deque<QString> _log_lines;
};
