// Every text of the window whole or cut with an ellipsis, never clipped, at
// the font sizes technicians set (a 16 pt font, Xft.dpi 120): the labels, the
// port field with a port name in it, the firmware details.

#include "tasks/task_queue.h"
#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <memory>

// Lays out the window at a given application font and its smallest size, then measures its texts
// against the pixels they have. Each row sets the font, opens a fresh window, fills the port and
// firmware fields and waits for the firmware details. The font is shared by the whole application
// and the queue by all rows, so both are put back between rows.
class TestWindowFonts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void every_text_fits_or_is_elided_data();
    void every_text_fits_or_is_elided();

private:
    std::unique_ptr<QTemporaryDir> _install;
    TaskQueue _queue;
    QFont _font;
};

void TestWindowFonts::init()
{
    _font = QApplication::font();
    _install = ui_fixture::new_installation();
    QVERIFY(_install);
}

void TestWindowFonts::cleanup()
{
    // Runs after a failed row too, so a 20 pt font never reaches the next init(), which would save
    // it as the normal one.
    QApplication::setFont(_font);
    while (!_queue.empty())
        _queue.take(0);
    _install.reset();
}

void TestWindowFonts::every_text_fits_or_is_elided_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("firmware");
    const QString file = QStringLiteral("gui/icon.png");
    const QString missing = QStringLiteral("firmware/a folder of a long name/and no such file.cod");
    // Four sizes by two files give eight rows.
    for (int points : {9, 12, 16, 20}) {
        QTest::addRow("%d pt, a firmware file's details", points) << points << file;
        QTest::addRow("%d pt, a firmware file that is not there", points) << points << missing;
    }
}

void TestWindowFonts::every_text_fits_or_is_elided()
{
    QFETCH(int, points);
    QFETCH(QString, firmware);
    QFont font = _font;
    font.setPointSize(points);
    // Set before the window is built, so that its first layout already uses this font.
    QApplication::setFont(font);
    auto window = ui_fixture::shown_window(*_install, &_queue, ui_fixture::Shown::Exposed);
    QVERIFY(window);
    window->group_box_developer_mode->setChecked(true);
    window->combo_box_com_ports->setEditText(QStringLiteral("/dev/ttyUSB10"));
    window->line_edit_firmware->setText(_install->filePath(firmware));
    // Empty text and text starting with "Reading" are passing states; measuring then would miss
    // the final details.
    QTRY_VERIFY(!window->label_firmware_info->text().isEmpty()
                && !window->label_firmware_info->text().startsWith(QStringLiteral("Reading")));
    window->resize(window->minimumWidth(), window->minimumSizeHint().height());
    QCoreApplication::processEvents();

    const QChar ellipsis(0x2026);
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // A wrapped label may need more than its width on one line and still show everything, so
        // the one-line measure does not apply.
        if (!label->isVisible() || label->wordWrap() || label->text().isEmpty())
            continue;
        const QString text = label->text();
        // The mnemonic mark is not painted, so "&Port" is measured as "Port".
        const int needed =
            label->fontMetrics().horizontalAdvance(QString(text).remove(QLatin1Char('&')));
        if (needed > label->contentsRect().width()) {
            QVERIFY2(text.endsWith(ellipsis),
                     qPrintable(QStringLiteral("%1 clips \"%2\": %3 of %4 pixels")
                                    .arg(label->objectName(), text)
                                    .arg(label->contentsRect().width())
                                    .arg(needed)));
        }
        // A cut text must offer a tooltip, even where the cut text now fits.
        if (text.endsWith(ellipsis))
            QVERIFY2(!label->toolTip().isEmpty(), qPrintable(label->objectName()));
    }

    // The port name shown from its first character: the field is wide enough
    // for it, so it does not scroll.
    QLineEdit *port = window->combo_box_com_ports->lineEdit();
    const int needed = port->fontMetrics().horizontalAdvance(port->text());
    const QMargins margins = port->textMargins();
    // A field 120 pixels wide with text margins of 2 and 2 leaves 112.
    const int room = port->width() - margins.left() - margins.right() - 4;
    QVERIFY2(
        needed <= room,
        qPrintable(QStringLiteral("the port field has %1 pixels for %2").arg(room).arg(needed)));
}

QTEST_MAIN(TestWindowFonts)
#include "tst_window_fonts.moc"
