#include "fake_device.h"

#include "protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <random>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace proto = tolvik_protocol;

FakeDevice::FakeDevice(Behaviour behaviour) : _behaviour(behaviour)
{
    _master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0) {
        if (_master >= 0)
            ::close(_master);
        _master = -1;
        return;
    }
    _path = QString::fromLocal8Bit(ptsname(_master));
    fcntl(_master, F_SETFL, fcntl(_master, F_GETFL) | O_NONBLOCK);
    _thread = std::thread(&FakeDevice::run, this);
}

FakeDevice::~FakeDevice()
{
    _stop = true;
    if (_thread.joinable())
        _thread.join();
    if (_master >= 0)
        ::close(_master);
}

void FakeDevice::run()
{
    proto::FrameReader reader;
    std::vector<uint8_t> buffer(4096);
    std::vector<uint8_t> answer;
    std::mt19937 random(7);
    bool greeted = false;
    while (!_stop) {
        pollfd pfd {_master, POLLIN, 0};
        if (_behaviour == Noise && greeted)
            pfd.events |= POLLOUT;
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        if (pfd.revents & POLLIN) {
            const ssize_t n = ::read(_master, buffer.data(), buffer.size());
            if (n > 0)
                reader.feed(buffer.data(), static_cast<std::size_t>(n));
            proto::Frame frame;
            if (!greeted && reader.next(frame) && frame.type == proto::HELLO) {
                greeted = true;
                answer.clear();
                const uint8_t reply[5] = {1, 0, 0, 0x10, 4};
                switch (_behaviour) {
                case Silent:
                case Noise:
                    break;
                case BrokenAnswer:
                    proto::encode_frame(answer, proto::HELLO_REPLY, reply, sizeof reply);
                    answer.back() ^= 0x40;
                    break;
                case WrongAnswer:
                    proto::encode_frame(answer, proto::ACK, reply, sizeof reply);
                    break;
                case HangUp:
                    ::close(_master);
                    _master = -1;
                    return;
                }
                if (!answer.empty() && ::write(_master, answer.data(), answer.size()) < 0)
                    return;
            }
        }
        if (pfd.revents & POLLOUT) {
            for (auto &b : buffer)
                b = static_cast<uint8_t>(random());
            if (::write(_master, buffer.data(), buffer.size()) < 0)
                continue;
        }
    }
}
