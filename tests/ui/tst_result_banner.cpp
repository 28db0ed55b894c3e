// The result banner: its texts, its colours and when it shows.

#include "device/operation_report.h"
#include "ui/result_banner.h"

#include "operation_reports.h"

#include <QLabel>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

using operation_reports::report;

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class TestResultBanner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void banner_texts_name_the_outcome_operation_and_port_data();
    void banner_texts_name_the_outcome_operation_and_port();
    void banner_colours_read_from_a_step_away();
    void the_banner_starts_hidden_and_clears();
};

void TestResultBanner::banner_texts_name_the_outcome_operation_and_port_data()
{
    QTest::addColumn<OperationReport>("finished");
    QTest::addColumn<QString>("text");
    const QString dash = QStringLiteral(" \u2014 ");
    QTest::newRow("a firmware update that went well")
        << report(DeviceOperation::FirmwareUpdate, 10, true)
        << "OK" + dash + "Firmware update on /dev/ttyUSB3";
    QTest::newRow("a key write that failed") << report(DeviceOperation::KeyWrite, -1, false)
                                             << "FAIL" + dash + "Key write on /dev/ttyUSB3";
    QTest::newRow("an identity write names what it wrote")
        << report(DeviceOperation::IdentityWrite, -1, true)
        << "OK" + dash + "Identity write on /dev/ttyUSB3: serial number 9, hardware version 1.0.0";
    OperationReport windows = report(DeviceOperation::KeyWrite, -1, false);
    windows.url = QStringLiteral("com:\\\\.\\COM4");
    QTest::newRow("a Windows URL shows its port name")
        << windows << "FAIL" + dash + "Key write on COM4";
}

void TestResultBanner::banner_texts_name_the_outcome_operation_and_port()
{
    QFETCH(OperationReport, finished);
    QFETCH(QString, text);
    QCOMPARE(ResultBanner::text_for(finished), text);
}

void TestResultBanner::banner_colours_read_from_a_step_away()
{
    // WCAG AA for text: at least 4.5 to 1.
    QVERIFY(contrast(ResultBanner::OK_BACKGROUND, ResultBanner::TEXT_COLOUR) >= 4.5);
    QVERIFY(contrast(ResultBanner::FAIL_BACKGROUND, ResultBanner::TEXT_COLOUR) >= 4.5);
    QCOMPARE(ResultBanner::OK_BACKGROUND.green() > ResultBanner::OK_BACKGROUND.red(), true);
    QCOMPARE(ResultBanner::FAIL_BACKGROUND.red() > ResultBanner::FAIL_BACKGROUND.green(), true);

    QLabel label;
    const QFont plain = label.font();
    ResultBanner banner(&label);
    QVERIFY(label.font().bold());
    QVERIFY(label.font().pointSizeF() > plain.pointSizeF());
    banner.show_outcome(report(DeviceOperation::KeyWrite, -1, false));
    QCOMPARE(label.palette().color(QPalette::Window), ResultBanner::FAIL_BACKGROUND);
    QCOMPARE(label.palette().color(QPalette::WindowText), ResultBanner::TEXT_COLOUR);
    QVERIFY(label.autoFillBackground());
    QCOMPARE(label.textFormat(), Qt::PlainText);
}

void TestResultBanner::the_banner_starts_hidden_and_clears()
{
    QWidget host;
    auto *label = new QLabel(&host);
    ResultBanner banner(label);
    host.show();
    QVERIFY(!label->isVisible());
    banner.show_outcome(report(DeviceOperation::FirmwareUpdate, 1, true));
    QVERIFY(label->isVisible());
    banner.clear();
    QVERIFY(!label->isVisible());
    QCOMPARE(label->text(), QString());
}

QTEST_MAIN(TestResultBanner)
#include "tst_result_banner.moc"
