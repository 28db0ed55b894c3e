#pragma once

// A TCP proxy on loopback that can stop forwarding: from stall() on, it
// reads and sends nothing more, in either direction, and keeps every
// connection open, so that the kernel acknowledges what each side sends and
// neither TCP keepalives nor tcp_user_timeout see a fault. New connections
// are accepted and then left silent too. What a silent network looks like to
// a client, as a proxy or a firewall that stops passing data makes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

class StallingProxy
{
public:
    StallingProxy() = default;
    ~StallingProxy()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        for (int fd : _held)
            ::close(fd);
        if (_listener >= 0)
            ::close(_listener);
    }
    StallingProxy(const StallingProxy &) = delete;
    StallingProxy &operator=(const StallingProxy &) = delete;

    // Listens on a free loopback port, forwarding to upstream_port; the
    // port, 0 when it could not listen.
    int start(int upstream_port)
    {
        _upstream = upstream_port;
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(_listener, 64) != 0
            || ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return 0;
        _thread = std::thread([this] { run(); });
        return ntohs(address.sin_port);
    }

    void stall() { _stalled = true; }
    void resume() { _stalled = false; }

private:
    struct Pair
    {
        int client;
        int server;
    };

    int connect_upstream() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(_upstream));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    void run()
    {
        std::vector<Pair> pairs;
        while (!_stop) {
            std::vector<pollfd> fds {{_listener, POLLIN, 0}};
            const bool forwarding = !_stalled;
            if (forwarding)
                for (const Pair &pair : pairs) {
                    fds.push_back({pair.client, POLLIN, 0});
                    fds.push_back({pair.server, POLLIN, 0});
                }
            if (::poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(_listener, nullptr, nullptr);
                const int server = client >= 0 ? connect_upstream() : -1;
                if (server >= 0)
                    pairs.push_back({client, server});
                else if (client >= 0)
                    ::close(client);
            }
            if (!forwarding || _stalled)
                continue;
            // A pair accepted just now was not polled: it waits for the next round.
            const size_t polled = (fds.size() - 1) / 2;
            std::vector<Pair> open;
            for (size_t i = 0; i < polled; ++i) {
                const pollfd &from_client = fds[1 + 2 * i];
                const pollfd &from_server = fds[2 + 2 * i];
                bool closed = false;
                if (from_client.revents & (POLLIN | POLLHUP | POLLERR))
                    closed = !pass(pairs[i].client, pairs[i].server);
                if (!closed && (from_server.revents & (POLLIN | POLLHUP | POLLERR)))
                    closed = !pass(pairs[i].server, pairs[i].client);
                if (closed) {
                    ::close(pairs[i].client);
                    ::close(pairs[i].server);
                } else {
                    open.push_back(pairs[i]);
                }
            }
            open.insert(open.end(), pairs.begin() + std::ptrdiff_t(polled), pairs.end());
            pairs.swap(open);
        }
        for (const Pair &pair : pairs) {
            _held.push_back(pair.client);
            _held.push_back(pair.server);
        }
    }

    static bool pass(int from, int to)
    {
        char buffer[16384];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        for (ssize_t sent = 0; sent < got;) {
            // Never SIGPIPE for a side that went away.
            const ssize_t n = ::send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    int _listener = -1;
    int _upstream = 0;
    std::atomic<bool> _stalled {false};
    std::atomic<bool> _stop {false};
    std::thread _thread;
    std::vector<int> _held;
};
