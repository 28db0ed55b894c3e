#include "ui/announcer.h"

#include <QLabel>
#include <QWidget>

#if QT_CONFIG(accessibility) // a Qt built without it has no screen reader to tell
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

const char *const ALERT_PROPERTY = "tolvik_alert";

class AlertInterface : public QAccessibleWidget
{
public:
    explicit AlertInterface(QWidget *widget) : QAccessibleWidget(widget, QAccessible::AlertMessage)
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
    if (made && made->role() != QAccessible::AlertMessage)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
#else
    Q_UNUSED(widget)
#endif
}

void announce(QWidget *widget, const QString &text)
{
#if QT_CONFIG(accessibility)
    widget->setAccessibleName(text); // sends NameChanged
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
#else
    Q_UNUSED(widget)
    Q_UNUSED(text)
#endif
}

Announcer::Announcer(QWidget *host) : QObject(host), _alert(new QWidget(host))
{
    _alert->setObjectName(QStringLiteral("announcement"));
    _alert->setGeometry(0, 0, 0, 0);
    _alert->setFocusPolicy(Qt::NoFocus);
    make_alert(_alert);
    _alert->hide();
}

void Announcer::say(const QString &text)
{
    // Shown anew: AT-SPI's screen readers speak an alert as it shows.
    _alert->hide();
#if QT_CONFIG(accessibility)
    _alert->setAccessibleName(text);
#endif
    _alert->show();
    announce(_alert, text);
}
