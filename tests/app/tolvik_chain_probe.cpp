// The whole program with a hook that works its window as a technician would, for
// the whole-chain test against the simulator: the real start-up, the port list
// as the system (here: the demo's port-list shim) reports it, button presses,
// the worker, the device library and whatever device sits behind the port.
//
// It picks TOLVIK_CHAIN_PORT from the port list, updates the firmware from
// TOLVIK_CHAIN_FIRMWARE, writes the key, then the identity with the serial
// number 41, hardware version 2.0.1 and advance ticked, each after the window
// has left the busy state of the one before; then it closes the window.
// It reports on standard output, one "key: value" line each: the port list,
// the status bar once the firmware update has run a second, the banner after
// each task, the serial number field and the log view at the end.

#include "app/startup.h"
#include "tasks/task_queue.h"
#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString KEY = QStringLiteral("chain-key-\u00e9-0123");

void say(const QString &key, const QString &value)
{
    QString line = key + QStringLiteral(": ") + value;
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// How many tasks have ended, told by their last lines in the log view.
int outcomes(const MainWindow &window)
{
    int count = 0;
    const QTextDocument *document = window.text_edit_logs->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        if (text.endsWith(QLatin1String(" INFO - Ok"))
            || text.endsWith(QLatin1String(" ERROR - Fail")))
            ++count;
    }
    return count;
}

// The press of a button, then the wait until its task has ended and the window
// takes input again.
struct Step
{
    QString name;
    std::function<bool()> act; // false: the step cannot be taken
    int outcomes_after;
};

class Technician : public QObject
{
public:
    explicit Technician(MainWindow &window) : _window(window)
    {
        const QString port = qEnvironmentVariable("TOLVIK_CHAIN_PORT");
        const QString firmware = qEnvironmentVariable("TOLVIK_CHAIN_FIRMWARE");
        _steps = {
            {QStringLiteral("firmware update"),
             [this, port, firmware] {
                 if (!pick_port(port)) {
                     say(QStringLiteral("error"),
                         port + QStringLiteral(" is not in the port list"));
                     return false;
                 }
                 _window.line_edit_firmware->setText(firmware);
                 _window.button_update_firmware->click();
                 return true;
             },
             1},
            {QStringLiteral("key write"),
             [this] {
                 _window.group_box_developer_mode->setChecked(true);
                 _window.enter_key(KEY);
                 _window.button_set_key->click();
                 return true;
             },
             2},
            {QStringLiteral("identity write"),
             [this] {
                 _window.line_edit_serial_number->setText(QStringLiteral("41"));
                 _window.line_edit_hardware_version->setText(QStringLiteral("2.0.1"));
                 _window.check_box_auto_increment->setChecked(true);
                 _window.button_set_serial_and_version->click();
                 return true;
             },
             3},
        };
        _timer.setInterval(20);
        connect(&_timer, &QTimer::timeout, this, &Technician::check);
        QTimer::singleShot(60000, this, [this] {
            say(QStringLiteral("error"), QStringLiteral("timed out at the ") + current());
            finish();
        });
        // Once the event loop runs, so that a close ends it.
        QTimer::singleShot(0, this, &Technician::next);
    }

private:
    // False when the port is not in the list.
    bool pick_port(const QString &port)
    {
        ComboBoxForCOMs *combo = _window.combo_box_com_ports;
        combo->showPopup();
        combo->hidePopup();
        QStringList names;
        for (int i = 0; i < combo->count(); ++i)
            names << combo->itemText(i);
        say(QStringLiteral("ports"), names.join(QLatin1Char(' ')));
        const int index = combo->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0)
            return false;
        say(QStringLiteral("tool tip"), combo->itemData(index, Qt::ToolTipRole).toString());
        combo->setCurrentIndex(index);
        return true;
    }

    QString current() const
    {
        return _index < _steps.size() ? _steps[_index].name : QStringLiteral("end");
    }

    void next()
    {
        if (_index >= _steps.size()) {
            finish();
            return;
        }
        if (!_steps[_index].act()) {
            finish();
            return;
        }
        _timer.start();
    }

    void check()
    {
        // The window turns busy before the task's first log line arrives and
        // free again only after its last: with the outcome shown, an enabled
        // window has finished the task.
        if (!_window.button_update_firmware->isEnabled())
            report_status_bar();
        if (outcomes(_window) < _steps[_index].outcomes_after
            || !_window.button_update_firmware->isEnabled())
            return;
        _timer.stop();
        say(_steps[_index].name, QStringLiteral("done"));
        const QLabel *banner = _window.findChild<QLabel *>(QStringLiteral("label_result_banner"));
        if (banner)
            say(_steps[_index].name + QStringLiteral(" banner"),
                banner->isVisible() ? banner->text() : QStringLiteral("(hidden)"));
        ++_index;
        next();
    }

    // Once, when the busy window's elapsed time has left 0:00: what the
    // status bar shows then.
    void report_status_bar()
    {
        const auto *elapsed = _window.findChild<QLabel *>(QStringLiteral("label_elapsed_time"));
        if (_status_reported || !elapsed || !elapsed->isVisible() || elapsed->text().isEmpty()
            || elapsed->text() == QLatin1String("0:00"))
            return;
        _status_reported = true;
        const auto *operation = _window.findChild<QLabel *>(QStringLiteral("label_busy_operation"));
        const auto *bar = _window.findChild<QProgressBar *>(QStringLiteral("progress_bar_busy"));
        say(QStringLiteral("busy operation"), operation ? operation->text() : QString());
        say(QStringLiteral("busy elapsed"), elapsed->text());
        // A range of 0 to 0 is Qt's busy indicator, which claims no progress.
        say(QStringLiteral("busy bar"),
            bar && bar->isVisible() && bar->minimum() == 0 && bar->maximum() == 0
                ? QStringLiteral("busy")
                : QStringLiteral("not busy"));
    }

    void finish()
    {
        if (_finished)
            return;
        _finished = true;
        _timer.stop();
        say(QStringLiteral("serial number"), _window.line_edit_serial_number->text());
        say(QStringLiteral("log view"), _window.text_edit_logs->toPlainText());
        _window.close();
    }

    MainWindow &_window;
    std::vector<Step> _steps;
    size_t _index = 0;
    bool _finished = false;
    bool _status_reported = false;
    QTimer _timer;
};

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<Technician> technician;
    const int status = run_tolvik(argc, argv, [&technician](MainWindow &window, TaskQueue &) {
        technician = std::make_unique<Technician>(window);
    });
    technician.reset();
    return status;
}
