#pragma once

#include "device/operation_report.h"

#include <QColor>
#include <QObject>

#include <optional>

class QLabel;

// The outcome of the last device task, large enough to read from a step away:
// "OK" on green or "FAIL" on red, with the operation, the port and, for an
// identity write, the serial number and hardware version written. The word
// says it as well as the colour, and a screen reader speaks it as it shows.
// Interface thread only.
class ResultBanner : public QObject
{
    Q_OBJECT
public:
    // Text and background, each pair well above 4.5:1 in contrast.
    static const QColor OK_BACKGROUND;
    static const QColor FAIL_BACKGROUND;
    static const QColor TEXT_COLOUR;

    // The banner's text for a finished report.
    static QString text_for(const OperationReport &report);

    // Shows the outcomes on label, which starts hidden.
    explicit ResultBanner(QLabel *label, QObject *parent = nullptr);

    // While held (a task running), an outcome waits to be shown until the
    // release: the window gives the focus back first, so that a screen reader
    // speaks the button and then the outcome, instead of cutting the outcome
    // short with the button.
    void hold();
    void release();

public Q_SLOTS:
    void show_outcome(const OperationReport &report);
    void clear();

private:
    void show_now(const OperationReport &report);

    QLabel *_label;
    bool _held = false;
    std::optional<OperationReport> _waiting;
};
