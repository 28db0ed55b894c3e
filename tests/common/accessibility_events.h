#pragma once

// The events Qt's accessibility sends a screen reader, caught for a window
// test. Qt passes no event on until a screen reader is attached, so the test
// switches it on through Qt's platform layer first, as Qt's own tests do;
// that needs Qt's private headers (a test that links Qt5::GuiPrivate has
// TOLVIK_HAVE_QT_GUI_PRIVATE). A Qt built without accessibility (the Windows
// kits) has no events and no screen reader to send them to.

#include <QAccessible>

#if defined(TOLVIK_HAVE_QT_GUI_PRIVATE) && QT_CONFIG(accessibility)
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#endif

#include <functional>
#include <utility>

namespace accessibility_events {

// Switches Qt's accessibility on, as an attached screen reader does; true
// when it is on. From initTestCase, once the application is there.
inline bool switch_on()
{
#if defined(TOLVIK_HAVE_QT_GUI_PRIVATE) && QT_CONFIG(accessibility)
    if (QPlatformAccessibility *accessibility =
            QGuiApplicationPrivate::platformIntegration()->accessibility())
        accessibility->setActive(true);
#endif
#if QT_CONFIG(accessibility)
    return QAccessible::isActive();
#else
    return false;
#endif
}

#if QT_CONFIG(accessibility)
// Hands every event to its handler while it lives, from a test's init to its
// cleanup. Qt keeps one update handler for the whole process, so one Catch
// at a time.
class Catch
{
public:
    using Handler = std::function<void(QAccessibleEvent *)>;

    explicit Catch(Handler handler)
    {
        current() = std::move(handler);
        QAccessible::installUpdateHandler(&deliver);
    }
    ~Catch()
    {
        QAccessible::installUpdateHandler(nullptr);
        current() = nullptr;
    }
    Catch(const Catch &) = delete;
    Catch &operator=(const Catch &) = delete;

private:
    // Qt takes a plain function, which finds the handler here.
    static Handler &current()
    {
        static Handler handler;
        return handler;
    }
    static void deliver(QAccessibleEvent *event)
    {
        if (current())
            current()(event);
    }
};
#endif

} // namespace accessibility_events
