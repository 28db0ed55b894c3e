#pragma once

#include "logs/log_record.h"

#include <QObject>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>

// Owns the signal that carries records to the log view. Emitting is safe from any
// thread: Qt's automatic connection queues the call when the receiver lives on
// another thread, and calls it directly otherwise.
class Signaller : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void signal(const LogRecord &record);
};

// The window handler: a log sink that renders nothing itself and hands each
// record to whoever is connected to its signaller. spdlog calls the sink under
// the sink's own mutex, so emit runs for one record at a time.
class LoggerHandler : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Creates the signaller on the calling thread (the interface thread at start-up).
    LoggerHandler();

    // Adds one more connection; with no receiver or slot it does nothing.
    // Nothing ever disconnects, and every slot gets every record, in the order added.
    template<typename Receiver>
    void add_slot(Receiver *receiver, void (Receiver::*slot_func)(const LogRecord &))
    {
        if (!receiver || !slot_func)
            return;
        QObject::connect(signaller.get(), &Signaller::signal, receiver, slot_func);
    }

    const std::unique_ptr<Signaller> signaller;

protected:
    // The handler's hook for one record that passed its level.
    virtual void emit(const spdlog::details::log_msg &msg);

    void sink_it_(const spdlog::details::log_msg &msg) final { emit(msg); }
    void flush_() final { }

private:
    // Guarded by the sink's mutex, which spdlog holds around sink_it_. Not a
    // thread_local: MinGW's runtime runs such destructors at thread exit in a
    // way that crashed a std::thread that had logged, and hung a QThread's end.
    const std::unique_ptr<spdlog::formatter> _stamp_formatter;
};
