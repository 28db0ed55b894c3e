#include "ui/combo_box_for_coms.h"

#include "device/port_access.h"
#include "device/serial_ports.h"
#include "requests/port_entry.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QRegExp>
#include <QRegExpValidator>

#include <algorithm>

const QColor ComboBoxForCOMs::PLACEHOLDER_COLOUR = QColor(0, 0, 0, 128);
const QColor ComboBoxForCOMs::FIELD_BACKGROUND = QColor(Qt::white);

ComboBoxForCOMs::ComboBoxForCOMs(const QString &system, QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    // An editable combo box completes typed text from its list, letter case
    // aside: "COM1" would become "COM10" and the task would go to another
    // device. What the user typed must stay exactly as typed, and Return must
    // not add it to the list of ports present.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setMinimumContentsLength(MIN_CHARACTERS);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    if (system == QLatin1String("windows")) {
        lineEdit()->setPlaceholderText(QStringLiteral("COMx"));
        setToolTip(QStringLiteral("Input format: COMx"));
    } else {
        lineEdit()->setPlaceholderText(QStringLiteral("/dev/tty(ACM|S|USB)x"));
        setToolTip(QStringLiteral("Input format: /dev/ttyACMx, /dev/ttySx, /dev/ttyUSBx"));
    }
    setStyleSheet(QStringLiteral("color: black"));
    lineEdit()->installEventFilter(this);
    keep_placeholder_grey();
    // Set on the combo box, which hands it on to its edit field (and to any
    // edit field it gets later).
    setValidator(new QRegExpValidator(QRegExp(port_pattern(system)), this));
}

void ComboBoxForCOMs::keep_placeholder_grey()
{
    QLineEdit *field = lineEdit();
    // Black was chosen for a light field: the field and the list stay white
    // under a dark palette too, where black could not be read.
    for (QWidget *part : {static_cast<QWidget *>(field), static_cast<QWidget *>(view())}) {
        if (!part)
            continue;
        QPalette palette = part->palette();
        if (palette.color(QPalette::PlaceholderText) == PLACEHOLDER_COLOUR
            && palette.color(QPalette::Base) == FIELD_BACKGROUND)
            continue;
        palette.setColor(QPalette::PlaceholderText, PLACEHOLDER_COLOUR);
        for (QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, FIELD_BACKGROUND);
        part->setPalette(palette);
    }
}

bool ComboBoxForCOMs::eventFilter(QObject *watched, QEvent *event)
{
    // The style sheet's colour paints the placeholder too, so that it reads as
    // a port already filled in; and the style sheet sets the edit field's
    // palette afresh whenever it polishes it (when the box moves into the
    // window, for one). Each time, the placeholder is greyed again, as Qt
    // greys it for black text: black at half opacity.
    if (watched == lineEdit()
        && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        keep_placeholder_grey();
    return QComboBox::eventFilter(watched, event);
}

QSize ComboBoxForCOMs::minimumSizeHint() const
{
    // The width of the characters comes from QComboBox, for the font in use.
    const QSize hint = QComboBox::minimumSizeHint();
    return {std::max(hint.width(), MIN_WIDTH), hint.height()};
}

void ComboBoxForCOMs::showPopup()
{
    // Clearing the items would also wipe a port name the user is typing; keep
    // it, so that opening the list to look costs nothing.
    const QString typed = currentText();
    clear();
    QList<SerialPortDetails> ports = list_port_details();
    // Plain code-unit order, as the enumerator's names are compared elsewhere:
    // COM10 sorts before COM2.
    std::stable_sort(
        ports.begin(), ports.end(),
        [](const SerialPortDetails &a, const SerialPortDetails &b) { return a.name < b.name; });
    // Access is a fact of the machine running the tool, whatever form of port
    // name the selector was made for; asked without opening a port, since an
    // open can reset the device behind it.
    const QString system = system_name();
    for (const SerialPortDetails &port : ports) {
        const QString access =
            port_access_summary(gather_port_access_facts(port.name, false), system);
        addItem(port.name);
        setItemData(count() - 1, port_tool_tip(port, access), Qt::ToolTipRole);
        // Screen readers speak no tool tip of a list item; they do speak this.
        setItemData(count() - 1, access, Qt::AccessibleDescriptionRole);
    }
    const int index = findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
    setCurrentIndex(index);
    setEditText(typed);
    QComboBox::showPopup();
}

QString port_tool_tip(const SerialPortDetails &port, const QString &access)
{
    const auto hex = [](quint16 id) {
        return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
    };
    QStringList lines;
    if (!port.description.isEmpty())
        lines << QStringLiteral("Description: ") + port.description;
    if (!port.manufacturer.isEmpty())
        lines << QStringLiteral("Manufacturer: ") + port.manufacturer;
    if (!port.serial_number.isEmpty())
        lines << QStringLiteral("Serial number: ") + port.serial_number;
    if (port.vendor_id)
        lines << QStringLiteral("USB vendor ID: ") + hex(*port.vendor_id);
    if (port.product_id)
        lines << QStringLiteral("USB product ID: ") + hex(*port.product_id);
    if (!access.isEmpty())
        lines << access;
    return lines.join(QLatin1Char('\n'));
}
