#include "ui/announcer.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#if QT_CONFIG(accessibility) // a Qt built without it has no screen reader to tell
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

const char *const ALERT_PROPERTY = "tolvik_alert";

class AlertInterface : public QAccessibleWidget
{
public:
    explicit AlertInterface(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Notification)
    { }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (const auto *label = qobject_cast<const QLabel *>(widget()))
                return label->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

// Installed after Qt's own factory, so asked first.
QAccessibleInterface *alert_factory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->property(ALERT_PROPERTY).toBool())
        return new AlertInterface(widget);
    return nullptr;
}

} // namespace

#endif

void make_alert(QWidget *widget)
{
#if QT_CONFIG(accessibility)
    static const bool installed = [] {
        QAccessible::installFactory(alert_factory);
        return true;
    }();
    Q_UNUSED(installed)
    widget->setProperty(ALERT_PROPERTY, true);
    // An interface made before (an event sent while the form was built) is
    // cached under the widget's old role; the next one comes from the factory.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
    if (made && made->role() != QAccessible::Notification)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
#else
    Q_UNUSED(widget)
#endif
}

void announce(QWidget *widget, const QString &text)
{
    // Shown anew, or a second message in a row would not be spoken.
    widget->hide();
#if QT_CONFIG(accessibility)
    widget->setAccessibleName(text);
#else
    Q_UNUSED(text)
#endif
    widget->show();
#if QT_CONFIG(accessibility)
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
#endif
}

Announcer::Announcer(QWidget *host)
    : QObject(host), _alert(new QWidget(host)), _expiry(new QTimer(this))
{
    _alert->setObjectName(QStringLiteral("announcement"));
    _alert->setGeometry(0, 0, 0, 0);
    _alert->setFocusPolicy(Qt::NoFocus);
    make_alert(_alert);
    _alert->hide();
    _expiry->setSingleShot(true);
    _expiry->setInterval(SHOWN_MS);
    connect(_expiry, &QTimer::timeout, this, &Announcer::withdraw);
}

void Announcer::say(const QString &text)
{
    announce(_alert, text);
    _expiry->start();
}

void Announcer::withdraw()
{
    _expiry->stop();
    _alert->hide();
#if QT_CONFIG(accessibility)
    _alert->setAccessibleName(QString());
#endif
}
