// The log view and the port field keep the text colours chosen for a light
// background, and so keep that background under a dark palette: each text
// reads at least as well as on the light palette. Measured on the pixels the
// widgets paint.

#include "tasks/task_queue.h"
#include "ui/combo_box_for_coms.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QStyleFactory>
#include <QTextEdit>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Turns an sRGB channel of 0 to 255 into linear light of 0 to 1. Values up to 10 take the straight
// branch (10 / 255 is 0.0392), higher ones the power curve: 42 gives about 0.023.
double channel(double value)
{
    value /= 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    // The weights add up to 1, so white gives 1 and black 0.
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green())
        + 0.0722 * channel(colour.blue());
}

// WCAG's contrast ratio, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    const double x = luminance(a), y = luminance(b);
    // Lighter over darker, so the order of the arguments does not matter. White on black is 1.05 /
    // 0.05 = 21; pure red on white is 1.05 / 0.2626, about 4.0.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Setting a role without naming a group sets it for active, inactive and disabled widgets alike,
// so the tests can compare colours whichever state the window is in.
QPalette dark_palette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// The colour most pixels of the widget's inner part have: its background.
QColor background_of(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    QHash<QRgb, int> counts;
    // Only the middle half each way is counted, which keeps frames and edges out: a 100 by 40
    // widget is read at x 25 to 74 and y 10 to 29.
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb most = 0;
    // Below any count, so the first colour found is always taken. An image without pixels leaves
    // black.
    int seen = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > seen) {
            seen = it.value();
            most = it.key();
        }
    }
    return QColor(most);
}

// Each text's ratio against the background its widget paints: the log's
// three levels, then the port text.
QList<double> ratios(MainWindow &window)
{
    window.show();
    // The empty list makes the caller's size checks fail before any ratio is read by index.
    if (!QTest::qWaitForWindowExposed(&window))
        return {};
    const QColor log_background = background_of(window.text_edit_logs->viewport());
    QList<double> found;
    for (const char *level : {"INFO", "WARNING", "ERROR"})
        found << contrast(LogView::level_colour(QLatin1String(level)), log_background);
    QLineEdit *port = window.combo_box_com_ports->lineEdit();
    // The text colour comes from the field's palette, the background from its painted pixels.
    found << contrast(port->palette().color(QPalette::Text), background_of(port));
    return found;
}

} // namespace

// Measures the same window under a style's standard palette and under the dark one, and compares
// the ratios text by text. Style and palette belong to the application, so each test sets both
// before it builds a window.
class TestWindowPalette : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        _install = ui_fixture::new_installation();
        QVERIFY(_install);
    }
    void cleanup()
    {
        // Done here rather than at the end of a test, since a failed check returns early and would
        // leave the dark palette on.
        QApplication::setPalette(_light);
        _install.reset();
    }

    void the_log_and_port_read_as_on_the_light_palette_data();
    void the_log_and_port_read_as_on_the_light_palette();
    void the_rest_follows_the_palette();

private:
    std::unique_ptr<QTemporaryDir> _install;
    TaskQueue _queue;
    // Read when the test object is built, before any test changes the palette.
    const QPalette _light = QApplication::palette();
};

void TestWindowPalette::the_log_and_port_read_as_on_the_light_palette_data()
{
    QTest::addColumn<QString>("style");
    QTest::newRow("Fusion") << "Fusion";
    QTest::newRow("Windows") << "Windows";
}

void TestWindowPalette::the_log_and_port_read_as_on_the_light_palette()
{
    QFETCH(QString, style);
    QApplication::setStyle(QStyleFactory::create(style));
    // The style goes first: the palette asked for here is that of the style just set.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QList<double> light;
    {
        // The inner block destroys this window before the palette changes, so the dark measurement
        // is of a window built under the dark palette, not of one switched over.
        auto window = ui_fixture::make_window(*_install, &_queue);
        light = ratios(*window);
    }
    QApplication::setPalette(dark_palette());
    QList<double> dark;
    {
        auto window = ui_fixture::make_window(*_install, &_queue);
        dark = ratios(*window);
    }
    // Both sizes are checked before at() is used, which needs a valid index.
    QCOMPARE(dark.size(), 4);
    QCOMPARE(light.size(), 4);
    const char *names[] = {"INFO", "WARNING", "ERROR", "port"};
    for (int i = 0; i < 4; ++i) {
        // The margin of 0.01 allows for rounding; a ratio of 8.59 on light may be 8.58 on dark,
        // but not 8.5.
        QVERIFY2(dark.at(i) >= light.at(i) - 0.01,
                 qPrintable(QStringLiteral("%1: %2:1 on the dark palette, %3:1 on the light")
                                .arg(QLatin1String(names[i]))
                                .arg(dark.at(i), 0, 'f', 1)
                                .arg(light.at(i), 0, 'f', 1)));
    }
    // As read on white: black 21:1, blue 8.6:1, red 4.0:1.
    QVERIFY(dark.at(0) > 20 && dark.at(1) > 8.5 && dark.at(2) > 3.9);
}

// The counterpart of the comparison above: an ordinary field and the window itself must take the
// dark colours, so a window kept light as a whole would fail here.
void TestWindowPalette::the_rest_follows_the_palette()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(dark_palette());
    auto window = ui_fixture::make_window(*_install, &_queue);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(background_of(window->line_edit_firmware), dark_palette().color(QPalette::Base));
    QCOMPARE(window->palette().color(QPalette::Window), dark_palette().color(QPalette::Window));
}

QTEST_MAIN(TestWindowPalette)
#include "tst_window_palette.moc"
