// Tells ThreadSanitizer about the synchronisation that Qt does inside its own
// libraries, which are not instrumented: without this, TSan sees neither a
// QMutex nor a QWaitCondition, nor the hand-over of a queued signal's arguments
// from the emitting thread to the receiving one, nor a thread's GLib main
// context published to those that wake it, and reports races that are none.
// With it (and G_SLICE=always-malloc, which scripts/test-tsan sets), a race
// report means a race.
//
// Preloaded (LD_PRELOAD) into the executables of a -fsanitize=thread tree. Each
// Qt function defined here takes the place of Qt's own for every caller outside
// libQt5Core (the project's code, QtGui, QtWidgets, QtTest; QtCore's calls to
// itself are bound inside it), tells TSan what it does and hands on to Qt's
// function, found with dlsym(RTLD_NEXT). Built without instrumentation, so that
// its own bookkeeping makes no synchronisation that TSan would take for Qt's.
//
// Queued deliveries: a signal emitted towards another thread copies its
// arguments and posts the call inside QMetaObject::activate, where nothing can
// be hooked. So every emission (activate, queued invokeMethod, postEvent)
// releases a common sync object when it ends, and the delivery of a queued
// call first waits until no other thread is still inside an emission that had
// begun by then, then acquires that object. A delivered call is thus ordered
// after every emission that had ended before it: never a race invented, at the
// price of missing one between an emitter and a receiver that a later,
// unrelated emission happened to order.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>
#include <QMutex>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <QWaitCondition>

#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <thread>

// Weak, so that a child process built without TSan still loads the shim.
#pragma weak __tsan_mutex_pre_lock
#pragma weak __tsan_mutex_post_lock
#pragma weak __tsan_mutex_pre_unlock
#pragma weak __tsan_mutex_post_unlock

extern "C" {
// GLib's, declared here so that the shim needs no GLib headers.
struct _GMainContext;
typedef struct _GMainContext GMainContext;
GMainContext *g_main_context_new();
GMainContext *g_main_context_default();
void g_main_context_wakeup(GMainContext *context);

void AnnotateHappensBefore(const char *file, int line, const volatile void *address)
    __attribute__((weak));
void AnnotateHappensAfter(const char *file, int line, const volatile void *address)
    __attribute__((weak));
}

namespace {

bool tsan_present()
{
    return __tsan_mutex_pre_lock != nullptr && AnnotateHappensBefore != nullptr;
}

void release(const void *address)
{
    if (tsan_present())
        AnnotateHappensBefore(__FILE__, __LINE__, address);
}

void acquire(const void *address)
{
    if (tsan_present())
        AnnotateHappensAfter(__FILE__, __LINE__, address);
}

template<typename Function> Function real(const char *name)
{
    void *function = dlsym(RTLD_NEXT, name);
    if (!function) {
        std::fprintf(stderr, "qt_tsan_shim: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(function);
}

// What every queued delivery acquires and every emission releases.
char emissions_ended;

// One per thread that ever emitted; never freed, as threads come and go.
struct EmitterState
{
    std::atomic<unsigned> depth {0};
    // Counts outermost emissions, to tell a new one from the one seen before.
    std::atomic<unsigned long> generation {0};
    EmitterState *next = nullptr;
};

std::atomic<EmitterState *> emitters {nullptr};

EmitterState &this_emitter()
{
    thread_local EmitterState *state = nullptr;
    if (!state) {
        state = new EmitterState;
        EmitterState *head = emitters.load();
        do
            state->next = head;
        while (!emitters.compare_exchange_weak(head, state));
    }
    return *state;
}

class Emission
{
public:
    Emission() : _state(this_emitter())
    {
        if (_state.depth.fetch_add(1) == 0)
            _state.generation.fetch_add(1);
    }
    ~Emission()
    {
        // Released before the depth drops, so that whoever sees it drop finds
        // the release in place.
        release(&emissions_ended);
        _state.depth.fetch_sub(1);
    }
    Emission(const Emission &) = delete;
    Emission &operator=(const Emission &) = delete;

private:
    EmitterState &_state;
};

void wait_for_emissions_of_other_threads()
{
    EmitterState *own = &this_emitter();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (EmitterState *state = emitters.load(); state; state = state->next) {
        if (state == own || state->depth.load() == 0)
            continue;
        const unsigned long generation = state->generation.load();
        while (state->depth.load() != 0 && state->generation.load() == generation) {
            if (std::chrono::steady_clock::now() > limit) {
                // An emission that waits for this thread (a blocking queued
                // call, a slot that waits): the order stays unknown to TSan.
                std::fprintf(stderr,
                             "qt_tsan_shim: an emission on another thread did not end within "
                             "5 s; this delivery is not ordered after it\n");
                return;
            }
            std::this_thread::yield();
        }
    }
}

bool before_delivery(void **data)
{
    const auto *event = static_cast<const QEvent *>(data[1]);
    if (event && event->type() == QEvent::MetaCall)
        wait_for_emissions_of_other_threads();
    acquire(&emissions_ended);
    return false; // deliver as usual
}

__attribute__((constructor)) void register_delivery_hook()
{
    QInternal::registerCallback(QInternal::EventNotifyCallback, before_delivery);
}

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto lock = real<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    if (!tsan_present())
        return lock(this);
    __tsan_mutex_pre_lock(this, 0);
    lock(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto try_lock = real<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    if (!tsan_present())
        return try_lock(this, timeout);
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = try_lock(this, timeout);
    __tsan_mutex_post_lock(this,
                           __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto unlock = real<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    if (!tsan_present())
        return unlock(this);
    __tsan_mutex_pre_unlock(this, 0);
    unlock(this);
    __tsan_mutex_post_unlock(this, 0);
}

// The slow paths of a QBasicMutex whose fast path, inline in the caller, is an
// atomic operation that TSan sees by itself. Plain happens-before here, since
// TSan cannot tell which path the other side of the mutex took.
void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto lock = real<void (*)(QBasicMutex *)>("_ZN11QBasicMutex12lockInternalEv");
    lock(this);
    acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto lock = real<bool (*)(QBasicMutex *, int)>("_ZN11QBasicMutex12lockInternalEi");
    const bool locked = lock(this, timeout);
    if (locked)
        acquire(this);
    return locked;
}

void QBasicMutex::unlockInternal() noexcept
{
    static const auto unlock = real<void (*)(QBasicMutex *)>("_ZN11QBasicMutex14unlockInternalEv");
    release(this);
    unlock(this);
}

namespace {

// The wait gives the mutex up and takes it again inside Qt.
template<typename Wait> bool wait_on(QWaitCondition *condition, QMutex *mutex, Wait wait)
{
    if (!tsan_present())
        return wait();
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
    const bool woken = wait();
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
    acquire(condition);
    return woken;
}

} // namespace

bool QWaitCondition::wait(QMutex *mutex, QDeadlineTimer deadline)
{
    static const auto wait = real<bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    return wait_on(this, mutex, [&] { return wait(this, mutex, deadline); });
}

bool QWaitCondition::wait(QMutex *mutex, unsigned long time)
{
    static const auto wait = real<bool (*)(QWaitCondition *, QMutex *, unsigned long)>(
        "_ZN14QWaitCondition4waitEP6QMutexm");
    return wait_on(this, mutex, [&] { return wait(this, mutex, time); });
}

void QWaitCondition::wakeOne()
{
    static const auto wake = real<void (*)(QWaitCondition *)>("_ZN14QWaitCondition7wakeOneEv");
    release(this);
    wake(this);
}

void QWaitCondition::wakeAll()
{
    static const auto wake = real<void (*)(QWaitCondition *)>("_ZN14QWaitCondition7wakeAllEv");
    release(this);
    wake(this);
}

// A QThread's end reaches QThread::wait through QThread's private mutex. The
// thread releases itself from its finished signal, called on the thread after
// run() and before wait() can return; wait() acquires it.
void QThread::start(Priority priority)
{
    static const auto start =
        real<void (*)(QThread *, Priority)>("_ZN7QThread5startENS_8PriorityE");
    static const char *const watched = "_qt_tsan_shim_watched";
    if (tsan_present() && !property(watched).toBool()) {
        setProperty(watched, true);
        connect(
            this, &QThread::finished, this, [this] { release(this); }, Qt::DirectConnection);
    }
    start(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto wait =
        real<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = wait(this, deadline);
    if (ended)
        acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto wait = real<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = wait(this, time);
    if (ended)
        acquire(this);
    return ended;
}

void QMetaObject::activate(QObject *sender, const QMetaObject *meta, int local_signal_index,
                           void **argv)
{
    static const auto activate = real<void (*)(QObject *, const QMetaObject *, int, void **)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    const Emission emission;
    activate(sender, meta, local_signal_index, argv);
}

void QMetaObject::activate(QObject *sender, int signal_offset, int local_signal_index, void **argv)
{
    static const auto activate =
        real<void (*)(QObject *, int, int, void **)>("_ZN11QMetaObject8activateEP7QObjectiiPPv");
    const Emission emission;
    activate(sender, signal_offset, local_signal_index, argv);
}

void QMetaObject::activate(QObject *sender, int signal_index, void **argv)
{
    static const auto activate =
        real<void (*)(QObject *, int, void **)>("_ZN11QMetaObject8activateEP7QObjectiPPv");
    const Emission emission;
    activate(sender, signal_index, argv);
}

bool QMetaObject::invokeMethod(QObject *object, const char *member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1,
                               QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                               QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                               QGenericArgument a8, QGenericArgument a9)
{
    using Invoke = bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument);
    static const auto invoke =
        real<Invoke>("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22"
                     "QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    // A direct call posts nothing; QtTest runs every test function as one, so
    // counting it as an emission would hold up every delivery meanwhile.
    if (type == Qt::DirectConnection)
        return invoke(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    const Emission emission;
    return invoke(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                   Qt::ConnectionType type, void *ret)
{
    static const auto invoke =
        real<bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *)>(
            "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt"
            "14ConnectionTypeEPv");
    if (type == Qt::DirectConnection)
        return invoke(object, slot, type, ret);
    const Emission emission;
    return invoke(object, slot, type, ret);
}

void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    static const auto post = real<void (*)(QObject *, QEvent *, int)>(
        "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    const Emission emission;
    post(receiver, event, priority);
}

// A thread's event dispatcher makes its GLib main context, and with it the
// eventfd that wakes it, as the thread starts; Qt publishes the dispatcher
// through an atomic pointer, and whoever posts to the thread then wakes the
// context through it. So a wake-up is ordered after the context's making.
// QtCore calls these through the dynamic linker, so the shim takes each of its
// calls; GLib's calls to itself stay GLib's, and nothing is ordered beyond
// what Qt's hand-over orders.
GMainContext *g_main_context_new()
{
    static const auto make = real<GMainContext *(*)()>("g_main_context_new");
    GMainContext *context = make();
    release(context);
    return context;
}

// The interface thread's context, made on the first call.
GMainContext *g_main_context_default()
{
    static const auto get = real<GMainContext *(*)()>("g_main_context_default");
    GMainContext *context = get();
    static const bool released = (release(context), true);
    (void)released;
    return context;
}

void g_main_context_wakeup(GMainContext *context)
{
    static const auto wake = real<void (*)(GMainContext *)>("g_main_context_wakeup");
    acquire(context ? context : g_main_context_default());
    wake(context);
}

namespace {

// A task handed to a QThreadPool (QtConcurrent::run) crosses to the worker
// under the pool's private mutex. The pool gets this stand-in, which acquires
// what the starting thread released before it runs the task.
class OrderedRunnable : public QRunnable
{
public:
    explicit OrderedRunnable(QRunnable *task) : _task(task) { }
    void run() override
    {
        acquire(_task);
        const bool owned = _task->autoDelete();
        _task->run();
        if (owned)
            delete _task;
    }

private:
    QRunnable *_task;
};

} // namespace

void QThreadPool::start(QRunnable *runnable, int priority)
{
    static const auto start =
        real<void (*)(QThreadPool *, QRunnable *, int)>("_ZN11QThreadPool5startEP9QRunnablei");
    if (!tsan_present() || !runnable)
        return start(this, runnable, priority);
    release(runnable);
    start(this, new OrderedRunnable(runnable), priority);
}

bool QThreadPool::tryStart(QRunnable *runnable)
{
    static const auto try_start =
        real<bool (*)(QThreadPool *, QRunnable *)>("_ZN11QThreadPool8tryStartEP9QRunnable");
    if (!tsan_present() || !runnable)
        return try_start(this, runnable);
    release(runnable);
    auto *ordered = new OrderedRunnable(runnable);
    if (try_start(this, ordered))
        return true;
    ordered->setAutoDelete(false);
    delete ordered;
    return false;
}
