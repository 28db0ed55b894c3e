#pragma once

// A misbehaving device on a pseudo-terminal of the test's own: it answers the
// library's greeting in one of a few wrong ways, on a thread of its own.

#include <QString>

#include <atomic>
#include <thread>

class FakeDevice
{
public:
    enum Behaviour {
        Silent, // reads everything, never answers
        Noise, // answers with an endless stream of random bytes
        BrokenAnswer, // answers the greeting with a frame whose CRC is wrong
        WrongAnswer, // answers the greeting with a well-formed frame of the wrong kind
        HangUp, // closes its side of the terminal when the greeting arrives
    };

    explicit FakeDevice(Behaviour behaviour);
    ~FakeDevice();
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    bool is_open() const { return _master >= 0; }
    QString path() const { return _path; }

private:
    void run();

    Behaviour _behaviour;
    std::atomic<int> _master {-1};
    QString _path;
    std::atomic<bool> _stop {false};
    std::thread _thread;
};
