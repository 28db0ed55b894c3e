#include "device/serial_ports.h"
#include "ui/combo_box_for_coms.h"
#include "ui_fixture.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The darkest grey in the combo box's edit field as the screen shows it.
int darkest_pixel(QComboBox &box)
{
    QLineEdit *field = box.lineEdit();
    // Without focus, so that no text cursor is drawn among the letters.
    field->clearFocus();
    const QImage image = box.grab(QRect(field->mapTo(&box, QPoint()), field->size())).toImage();
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    return darkest;
}

} // namespace

Q_DECLARE_METATYPE(SerialPortDetails)

class TestComboBoxForCOMs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { set_port_enumerator({}); }

    void shows_the_port_form_of_the_system_data();
    void shows_the_port_form_of_the_system();
    void accepts_only_port_names_of_the_system_data();
    void accepts_only_port_names_of_the_system();
    void is_an_editable_black_box_of_minimum_width();
    void lists_the_ports_present_in_plain_text_order();
    void rebuilds_the_list_at_every_opening();
    void keeps_what_the_user_typed_when_the_list_opens();
    void never_completes_or_adds_what_the_user_types();
    void a_tool_tip_tells_what_is_known_of_the_port_data();
    void a_tool_tip_tells_what_is_known_of_the_port();
    void each_item_is_the_port_name_with_what_is_known_in_its_tool_tip();
    void the_placeholder_is_greyed_under_the_black_style_sheet_data();
    void the_placeholder_is_greyed_under_the_black_style_sheet();
};

void TestComboBoxForCOMs::shows_the_port_form_of_the_system_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("tool_tip");

    QTest::newRow("Windows asks for COMx") << "windows"
                                           << "COMx"
                                           << "Input format: COMx";
    QTest::newRow("Linux asks for a device path")
        << "linux"
        << "/dev/tty(ACM|S|USB)x"
        << "Input format: /dev/ttyACMx, /dev/ttySx, /dev/ttyUSBx";
    QTest::newRow("any other system asks for a device path too")
        << "freebsd"
        << "/dev/tty(ACM|S|USB)x"
        << "Input format: /dev/ttyACMx, /dev/ttySx, /dev/ttyUSBx";
}

void TestComboBoxForCOMs::shows_the_port_form_of_the_system()
{
    QFETCH(QString, system);
    QFETCH(QString, placeholder);
    QFETCH(QString, tool_tip);

    ComboBoxForCOMs combo(system);
    QCOMPARE(combo.lineEdit()->placeholderText(), placeholder);
    QCOMPARE(combo.toolTip(), tool_tip);
}

void TestComboBoxForCOMs::accepts_only_port_names_of_the_system_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("acceptable");

    QTest::newRow("Windows takes COM3") << "windows"
                                        << "COM3"
                                        << "COM3" << true;
    QTest::newRow("Windows takes a many-digit port") << "windows"
                                                     << "COM128"
                                                     << "COM128" << true;
    QTest::newRow("Windows refuses a lower-case com3 from its first key") << "windows"
                                                                          << "com3"
                                                                          << "" << false;
    QTest::newRow("Windows keeps COM alone but does not accept it") << "windows"
                                                                    << "COM"
                                                                    << "COM" << false;
    QTest::newRow("Windows counts an Arabic-Indic digit as a digit")
        << "windows" << QString::fromUtf8("COM\u0663") << QString::fromUtf8("COM\u0663") << true;
    QTest::newRow("Windows refuses a device path") << "windows"
                                                   << "/dev/ttyS0"
                                                   << "" << false;
    QTest::newRow("Linux takes /dev/ttyUSB0") << "linux"
                                              << "/dev/ttyUSB0"
                                              << "/dev/ttyUSB0" << true;
    QTest::newRow("Linux takes /dev/ttyACM1") << "linux"
                                              << "/dev/ttyACM1"
                                              << "/dev/ttyACM1" << true;
    QTest::newRow("Linux takes /dev/ttyS10") << "linux"
                                             << "/dev/ttyS10"
                                             << "/dev/ttyS10" << true;
    QTest::newRow("Linux does not accept /dev/ttyAMA0") << "linux"
                                                        << "/dev/ttyAMA0"
                                                        << "/dev/ttyA" << false;
    QTest::newRow("Linux keeps /dev/ttyUSB without a number but does not accept it")
        << "linux"
        << "/dev/ttyUSB"
        << "/dev/ttyUSB" << false;
    QTest::newRow("Linux refuses a Windows port") << "linux"
                                                  << "COM3"
                                                  << "" << false;
}

void TestComboBoxForCOMs::accepts_only_port_names_of_the_system()
{
    QFETCH(QString, system);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, acceptable);

    ComboBoxForCOMs combo(system);
    ui_fixture::type_text(combo.lineEdit(), typed);
    QCOMPARE(combo.currentText(), shown);
    QCOMPARE(combo.lineEdit()->hasAcceptableInput(), acceptable);
}

void TestComboBoxForCOMs::is_an_editable_black_box_of_minimum_width()
{
    ComboBoxForCOMs combo(QStringLiteral("linux"));
    QVERIFY(combo.isEditable());
    QCOMPARE(ComboBoxForCOMs::MIN_WIDTH, 200);
    QVERIFY(combo.minimumSizeHint().width() >= ComboBoxForCOMs::MIN_WIDTH);
    QCOMPARE(combo.minimumContentsLength(), ComboBoxForCOMs::MIN_CHARACTERS);
    QCOMPARE(combo.styleSheet(), QStringLiteral("color: black"));
    QVERIFY(combo.validator());
    QCOMPARE(combo.lineEdit()->validator(), combo.validator());
    QCOMPARE(combo.count(), 0);
}

static QStringList items(const QComboBox &combo)
{
    QStringList names;
    for (int i = 0; i < combo.count(); ++i)
        names << combo.itemText(i);
    return names;
}

void TestComboBoxForCOMs::lists_the_ports_present_in_plain_text_order()
{
    set_port_enumerator([] {
        return QStringList {"COM2", "COM10", "COM1", "/dev/ttyUSB0", "COM3"};
    });
    ComboBoxForCOMs combo(QStringLiteral("windows"));
    combo.show();
    combo.showPopup();
    QCOMPARE(items(combo), (QStringList {"/dev/ttyUSB0", "COM1", "COM10", "COM2", "COM3"}));
    combo.hidePopup();
}

void TestComboBoxForCOMs::rebuilds_the_list_at_every_opening()
{
    QStringList present {"/dev/ttyUSB0"};
    set_port_enumerator([&present] { return present; });
    ComboBoxForCOMs combo(QStringLiteral("linux"));
    combo.show();

    combo.showPopup();
    combo.hidePopup();
    QCOMPARE(items(combo), QStringList {"/dev/ttyUSB0"});

    present = QStringList {"/dev/ttyS0", "/dev/ttyACM0"};
    combo.showPopup();
    combo.hidePopup();
    QCOMPARE(items(combo), (QStringList {"/dev/ttyACM0", "/dev/ttyS0"}));

    present.clear();
    combo.showPopup();
    combo.hidePopup();
    QCOMPARE(combo.count(), 0);
}

void TestComboBoxForCOMs::keeps_what_the_user_typed_when_the_list_opens()
{
    set_port_enumerator([] { return QStringList {"/dev/ttyUSB0", "/dev/ttyUSB1"}; });
    ComboBoxForCOMs combo(QStringLiteral("linux"));
    combo.show();
    ui_fixture::type_text(combo.lineEdit(), QStringLiteral("/dev/ttyS4"));
    combo.showPopup();
    combo.hidePopup();
    QCOMPARE(combo.currentText(), QStringLiteral("/dev/ttyS4"));

    combo.setCurrentIndex(1);
    combo.showPopup();
    combo.hidePopup();
    QCOMPARE(combo.currentText(), QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(combo.currentIndex(), 1);
}

void TestComboBoxForCOMs::never_completes_or_adds_what_the_user_types()
{
    set_port_enumerator([] { return QStringList {"COM10", "COM2"}; });
    ComboBoxForCOMs combo(QStringLiteral("windows"));
    combo.show();
    QApplication::setActiveWindow(&combo);
    QVERIFY(QTest::qWaitForWindowActive(&combo));
    combo.showPopup();
    combo.hidePopup();
    combo.setCurrentIndex(-1);
    combo.lineEdit()->clear();
    combo.lineEdit()->setFocus();

    // A completer would turn this into COM10, another device.
    QTest::keyClicks(combo.lineEdit(), QStringLiteral("COM1"));
    QCOMPARE(combo.currentText(), QStringLiteral("COM1"));
    QTest::keyClick(combo.lineEdit(), Qt::Key_Return);
    QCOMPARE(combo.currentText(), QStringLiteral("COM1"));
    QCOMPARE(combo.count(), 2);
}

void TestComboBoxForCOMs::the_placeholder_is_greyed_under_the_black_style_sheet_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<bool>("in_a_group");
    QTest::newRow("the Windows placeholder COMx") << "windows" << false;
    QTest::newRow("the Linux placeholder /dev/tty(ACM|S|USB)x") << "linux" << false;
    // Moved into a layout as the window moves it, which polishes it afresh.
    QTest::newRow("the placeholder of a box placed in a group") << "linux" << true;
}

void TestComboBoxForCOMs::the_placeholder_is_greyed_under_the_black_style_sheet()
{
    QFETCH(QString, system);
    QFETCH(bool, in_a_group);
    QGroupBox group;
    auto *layout = new QHBoxLayout(&group);
    auto *owned = new ComboBoxForCOMs(system);
    ComboBoxForCOMs &box = *owned;
    QCOMPARE(box.styleSheet(), QStringLiteral("color: black"));
    if (in_a_group) {
        layout->addWidget(owned);
        group.show();
        QVERIFY(QTest::qWaitForWindowExposed(&group));
        group.setEnabled(false);
        group.setEnabled(true);
    } else {
        owned->setParent(nullptr);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
    }
    const std::unique_ptr<ComboBoxForCOMs> alone(in_a_group ? nullptr : owned);

    const QColor placeholder = box.lineEdit()->palette().color(QPalette::PlaceholderText);
    QCOMPARE(placeholder, ComboBoxForCOMs::PLACEHOLDER_COLOUR);
    QVERIFY(placeholder.alpha() < 255);
    // As painted: the placeholder's darkest pixel is mid-grey, a typed port's black.
    const int placeholder_darkest = darkest_pixel(box);
    QVERIFY2(placeholder_darkest >= 96 && placeholder_darkest <= 176,
             qPrintable(QString::number(placeholder_darkest)));
    box.setEditText(system == QLatin1String("windows") ? QStringLiteral("COM3")
                                                       : QStringLiteral("/dev/ttyUSB0"));
    const int text_darkest = darkest_pixel(box);
    QVERIFY2(text_darkest < 48, qPrintable(QString::number(text_darkest)));
}

void TestComboBoxForCOMs::a_tool_tip_tells_what_is_known_of_the_port_data()
{
    QTest::addColumn<SerialPortDetails>("port");
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("tool_tip");

    QTest::newRow("a USB adapter shows every fact, the ids in hex")
        << SerialPortDetails {"/dev/ttyUSB0", "FT232R USB UART", "FTDI",
                              "A50285BI",     quint16(0x0403),   quint16(0x6001)}
        << "This user can open it for reading and writing."
        << "Description: FT232R USB UART\nManufacturer: FTDI\nSerial number: A50285BI\n"
           "USB vendor ID: 0x0403\nUSB product ID: 0x6001\n"
           "This user can open it for reading and writing.";
    QTest::newRow("small ids keep their four hex digits")
        << SerialPortDetails {"/dev/ttyACM0", {}, {}, {}, quint16(0x2a), quint16(0xf)} << QString()
        << "USB vendor ID: 0x002a\nUSB product ID: 0x000f";
    QTest::newRow("a built-in port shows only whether it can be opened")
        << SerialPortDetails {"/dev/ttyS0", {}, {}, {}, {}, {}}
        << "This user cannot open it for reading and writing."
        << "This user cannot open it for reading and writing.";
    QTest::newRow("a Windows port of which nothing is known has an empty tool tip")
        << SerialPortDetails {"COM1", {}, {}, {}, {}, {}} << QString() << QString();
    QTest::newRow("the simulator's port says that the device is simulated")
        << SerialPortDetails {"/dev/ttyUSB90",
                              "tolvik-devsim (simulated device)",
                              "tolvik-devsim",
                              {},
                              {},
                              {}}
        << QString()
        << "Description: tolvik-devsim (simulated device)\nManufacturer: tolvik-devsim";
}

void TestComboBoxForCOMs::a_tool_tip_tells_what_is_known_of_the_port()
{
    QFETCH(SerialPortDetails, port);
    QFETCH(QString, access);
    QFETCH(QString, tool_tip);
    QCOMPARE(port_tool_tip(port, access), tool_tip);
}

void TestComboBoxForCOMs::each_item_is_the_port_name_with_what_is_known_in_its_tool_tip()
{
    // Two device files, one present and one gone, so that the access line
    // comes from the file system and not from any serial port of the machine.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString present = dir.filePath(QStringLiteral("ttyUSB3"));
    const QString gone = dir.filePath(QStringLiteral("ttyUSB4"));
    QFile file(present);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    set_port_details_enumerator([present, gone] {
        return QList<SerialPortDetails> {{gone, {}, {}, {}, {}, {}},
                                         {present, "CP2102 USB to UART Bridge Controller",
                                          "Silicon Labs", "0001", quint16(0x10c4),
                                          quint16(0xea60)}};
    });
    ComboBoxForCOMs combo(QStringLiteral("linux"));
    combo.show();
    combo.showPopup();
    combo.hidePopup();

    QCOMPARE(items(combo), (QStringList {present, gone}));
    const QString tip = combo.itemData(0, Qt::ToolTipRole).toString();
    const QString details = QStringLiteral("Description: CP2102 USB to UART Bridge Controller\n"
                                           "Manufacturer: Silicon Labs\nSerial number: 0001\n"
                                           "USB vendor ID: 0x10c4\nUSB product ID: 0xea60");
#ifdef Q_OS_WIN
    // Windows tells whether a port can be used only when it is opened, which
    // the list never does: no access line.
    QCOMPARE(tip, details);
    QCOMPARE(combo.itemData(1, Qt::ToolTipRole).toString(), QString());
#else
    QVERIFY2(tip.startsWith(details + QLatin1Char('\n')), qPrintable(tip));
    // The test made the file, so it is its owner's to read and write.
    QVERIFY2(tip.endsWith(QStringLiteral("\nThis user can open it for reading and writing.")),
             qPrintable(tip));
    QCOMPARE(combo.itemData(1, Qt::ToolTipRole).toString(),
             QStringLiteral("The device file is not there."));
#endif
    // The selector's own tool tip stays the input format.
    QCOMPARE(combo.toolTip(),
             QStringLiteral("Input format: /dev/ttyACMx, /dev/ttySx, /dev/ttyUSBx"));
}

QTEST_MAIN(TestComboBoxForCOMs)
#include "tst_combo_box_for_coms.moc"
