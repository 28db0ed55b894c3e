#include "ui/result_banner.h"

#include "ui/announcer.h"

#include <QFont>
#include <QLabel>
#include <QPalette>

const QColor ResultBanner::OK_BACKGROUND = QColor(0x1e, 0x7b, 0x34);
const QColor ResultBanner::FAIL_BACKGROUND = QColor(0xb3, 0x26, 0x1e);
const QColor ResultBanner::TEXT_COLOUR = QColor(Qt::white);

QString ResultBanner::text_for(const OperationReport &report)
{
    QString text = (report.succeeded ? QStringLiteral("OK") : QStringLiteral("FAIL"))
        + QStringLiteral(" \u2014 ") + operation_name(report.operation) + QStringLiteral(" on ")
        + report.port();
    if (report.operation == DeviceOperation::IdentityWrite)
        text += QStringLiteral(": serial number %1, hardware version %2")
                    .arg(report.serial_number)
                    .arg(report.hardware_version);
    return text;
}

ResultBanner::ResultBanner(QLabel *label, QObject *parent) : QObject(parent), _label(label)
{
    // A screen reader speaks the outcome as it appears, wherever the focus is.
    make_alert(_label);
    // Port names and versions come from the user: shown as typed, never as markup.
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setMargin(8);
    // Without this the label would not paint the Window colour that show_outcome puts in its
    // palette.
    _label->setAutoFillBackground(true);
    QFont font = _label->font();
    font.setBold(true);
    // A font sized in pixels reports a point size of -1, so its pixel size is scaled instead, in
    // whole pixels: 13 becomes 39 / 2 = 19.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.5);
    else
        font.setPixelSize(font.pixelSize() * 3 / 2);
    _label->setFont(font);
    clear();
}

void ResultBanner::hold()
{
    _held = true;
}

void ResultBanner::release()
{
    _held = false;
    if (_waiting) {
        const OperationReport report = *_waiting;
        _waiting.reset();
        show_now(report);
    }
}

void ResultBanner::show_outcome(const OperationReport &report)
{
    if (_held)
        _waiting = report;
    else
        show_now(report);
}

void ResultBanner::show_now(const OperationReport &report)
{
    QPalette palette = _label->palette();
    palette.setColor(QPalette::Window, report.succeeded ? OK_BACKGROUND : FAIL_BACKGROUND);
    palette.setColor(QPalette::WindowText, TEXT_COLOUR);
    _label->setPalette(palette);
    _label->setText(text_for(report));
    announce(_label, text_for(report));
}

void ResultBanner::clear()
{
    _waiting.reset();
    _label->clear();
#if QT_CONFIG(accessibility)
    _label->setAccessibleName(QString());
#endif
    _label->hide();
}
