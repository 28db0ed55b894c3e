#pragma once

#include "device/serial_ports.h"
#include "platform/platform.h"

#include <QColor>
#include <QComboBox>

// The port selector: an editable combo box whose list is the serial ports
// present, refreshed each time it opens. What the user typed or chose is its
// current text; its validator tells whether that text is a port name of the
// running system's form. Each item's text is the port name alone; its tool tip
// tells what else is known of the port. Interface thread only.
class ComboBoxForCOMs : public QComboBox
{
    Q_OBJECT
public:
    // Never narrower than this, nor than a port name of this many characters
    // ("/dev/ttyUSB10") in its font: a fixed width alone clips the name's
    // start under a large font.
    static constexpr int MIN_WIDTH = 200;
    static constexpr int MIN_CHARACTERS = 13;
    // The edit field's placeholder, greyed under the black of the style sheet.
    static const QColor PLACEHOLDER_COLOUR;
    // The edit field's and the list's background in every palette.
    static const QColor FIELD_BACKGROUND;

    // system: the running system's name in lower case; passed in so that the
    // Windows and the other form can both be exercised on any machine.
    explicit ComboBoxForCOMs(const QString &system = system_name(), QWidget *parent = nullptr);

    // Rebuilds the list from the serial-port enumerator, then opens it.
    void showPopup() override;
    QSize minimumSizeHint() const override;

protected:
    // Watches the edit field, as QComboBox does, to keep its placeholder grey.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keep_placeholder_grey();
};

// An item's tool tip: what the enumerator knows of the port, one fact a line
// (description, manufacturer, serial number, USB vendor and product id in
// hex), then access, the line that tells whether this user can open it.
QString port_tool_tip(const SerialPortDetails &port, const QString &access);
