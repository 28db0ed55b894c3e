#include "ui/combo_box_for_coms.h"

#include "device/serial_ports.h"

#include <QLineEdit>
#include <QPalette>
#include <QRegExp>
#include <QRegExpValidator>

#include <algorithm>

const QColor ComboBoxForCOMs::PLACEHOLDER_COLOUR = QColor(0, 0, 0, 128);

ComboBoxForCOMs::ComboBoxForCOMs(const QString &system, QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    // An editable combo box completes typed text from its list, letter case
    // aside: "COM1" would become "COM10" and the task would go to another
    // device. What the user typed must stay exactly as typed, and Return must
    // not add it to the list of ports present.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setMinimumWidth(MIN_WIDTH);

    QString pattern;
    if (system == QLatin1String("windows")) {
        lineEdit()->setPlaceholderText(QStringLiteral("COMx"));
        setToolTip(QStringLiteral("Input format: COMx"));
        pattern = QStringLiteral("COM\\d+");
    } else {
        lineEdit()->setPlaceholderText(QStringLiteral("/dev/tty(ACM|S|USB)x"));
        setToolTip(QStringLiteral("Input format: /dev/ttyACMx, /dev/ttySx, /dev/ttyUSBx"));
        pattern = QStringLiteral("/dev/tty(ACM|S|USB)\\d+");
    }
    setStyleSheet(QStringLiteral("color: black"));
    // The style sheet's colour would also paint the placeholder, which then
    // reads as a port already filled in. A role the widget's own palette sets
    // is left alone by the style sheet, so the placeholder is greyed as Qt
    // greys it for black text: black at half opacity.
    QPalette field_palette = lineEdit()->palette();
    field_palette.setColor(QPalette::PlaceholderText, PLACEHOLDER_COLOUR);
    lineEdit()->setPalette(field_palette);
    // Set on the combo box, which hands it on to its edit field (and to any
    // edit field it gets later).
    setValidator(new QRegExpValidator(QRegExp(pattern), this));
}

void ComboBoxForCOMs::showPopup()
{
    // Clearing the items would also wipe a port name the user is typing; keep
    // it, so that opening the list to look costs nothing.
    const QString typed = currentText();
    clear();
    QStringList names = list_port_names();
    // Plain code-unit order, as the enumerator's names are compared elsewhere:
    // COM10 sorts before COM2.
    std::sort(names.begin(), names.end());
    addItems(names);
    const int index = findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
    setCurrentIndex(index);
    setEditText(typed);
    QComboBox::showPopup();
}
