// tolvik-devsim: a device for the device library to talk to, on a
// pseudo-terminal or a real serial port. See usage() and docs/protocol.md.

#include "options.h"
#include "protocol.h"
#include "simulated_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

namespace proto = tolvik_protocol;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

struct Counters
{
    unsigned long long bytes_received = 0;
    unsigned long long bytes_sent = 0;
    unsigned long long frames_received = 0;
};

// The served terminal or port.
struct Line
{
    int fd = -1;
    // The library closes the terminal after every call; holding one end
    // open here keeps the master from hanging up between sessions.
    int held_slave = -1;
    std::string path;
};

// SIGINT and SIGTERM are blocked except while waiting in ppoll, so a stop
// request can never slip in between checking the flag and going to sleep.
// Returns the mask to wait with.
sigset_t watch_for_stop()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigset_t wake_mask;
    sigprocmask(SIG_BLOCK, &stop_signals, &wake_mask);
    sigdelset(&wake_mask, SIGINT);
    sigdelset(&wake_mask, SIGTERM);
    struct sigaction action
    {
    };
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return wake_mask;
}

bool make_raw(int fd, long baud)
{
    termios tio {};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    speed_t speed = B115200;
    if (!line_speed(baud, speed))
        return false;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool open_pty(Line &line)
{
    line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0 || grantpt(line.fd) != 0 || unlockpt(line.fd) != 0
        || ptsname(line.fd) == nullptr) {
        std::perror("tolvik-devsim: cannot create a pseudo-terminal");
        return false;
    }
    line.path = ptsname(line.fd);
    line.held_slave = ::open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.held_slave < 0 || !make_raw(line.held_slave, 0)) {
        std::perror("tolvik-devsim: cannot set up the pseudo-terminal");
        return false;
    }
    return true;
}

bool open_port(const Options &options, Line &line)
{
    line.path = options.port;
    line.fd = ::open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0 || !make_raw(line.fd, options.baud)) {
        std::fprintf(stderr, "tolvik-devsim: cannot open %s: %s\n", line.path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Makes options.link a symbolic link to the line, replacing a link left there.
bool link_line(const Options &options, const Line &line)
{
    if (options.link.empty())
        return true;
    struct stat st
    {
    };
    if (lstat(options.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(options.link.c_str());
    if (symlink(line.path.c_str(), options.link.c_str()) != 0) {
        std::fprintf(stderr, "tolvik-devsim: cannot link %s: %s\n", options.link.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Opens the line, links it and tells its path as the first line of output.
bool open_line(const Options &options, Line &line)
{
    if (!(options.pty ? open_pty(line) : open_port(options, line)))
        return false;
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    if (!link_line(options, line))
        return false;
    std::printf("%s\n", line.path.c_str());
    std::fflush(stdout);
    return true;
}

void close_line(const Options &options, const Line &line)
{
    if (!options.link.empty())
        ::unlink(options.link.c_str());
    if (line.held_slave >= 0)
        ::close(line.held_slave);
    ::close(line.fd);
}

// Sleeps, but wakes at once for SIGINT or SIGTERM. Returns false when asked to stop.
bool pause_for(std::chrono::nanoseconds duration, const sigset_t &wake_mask)
{
    const Clock::time_point until = Clock::now() + duration;
    while (!g_stop) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts {static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
        ppoll(nullptr, 0, &ts, &wake_mask);
    }
    return false;
}

// Writes an answer; a host that takes nothing for two seconds has gone away,
// and the answer is dropped rather than blocking the device.
void send_all(int fd, const uint8_t *data, std::size_t size, const sigset_t &wake_mask)
{
    while (size > 0 && !g_stop) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return;
        pollfd pfd {fd, POLLOUT, 0};
        const timespec ts {2, 0};
        if (ppoll(&pfd, 1, &ts, &wake_mask) == 0)
            return;
    }
}

void write_stats(const Options &options, const Counters &counters, const proto::FrameReader &reader,
                 uint64_t sessions)
{
    if (options.device.store_dir.empty())
        return;
    char text[512];
    const int size = std::snprintf(text, sizeof text,
                                   "{\n    \"bytes_received\": %llu,\n    \"bytes_sent\": %llu,\n"
                                   "    \"frames_received\": %llu,\n    \"broken_frames\": %zu,\n"
                                   "    \"noise_bytes\": %zu,\n    \"sessions\": %llu\n}\n",
                                   counters.bytes_received, counters.bytes_sent,
                                   counters.frames_received, reader.broken_frames(),
                                   reader.discarded(), static_cast<unsigned long long>(sessions));
    store_file(options.device.store_dir + "/stats.json", reinterpret_cast<const uint8_t *>(text),
               static_cast<std::size_t>(size));
}

// The device on its line: reads what the host sends, at the line's pace when
// one is set, and answers each frame.
class Server
{
public:
    Server(const Options &options, const Line &line, const sigset_t &wake_mask)
        : _options(options),
          _line(line),
          _wake_mask(wake_mask),
          _device(options.device),
          _buffer(64 * 1024)
    {
        // At N baud a byte with start and stop bits takes 10/N seconds;
        // reading in slices of a hundredth of a second keeps the pace smooth.
        _bytes_per_second = options.baud > 0 ? options.baud / 10.0 : 0.0;
        _slice = options.baud > 0
            ? std::max<std::size_t>(1, static_cast<std::size_t>(_bytes_per_second / 100))
            : _buffer.size();
    }

    // Serves until asked to stop (0) or until a real port hangs up (1).
    int run();

    // Writes the counters to the store and a summary to standard error.
    void report() const;

private:
    enum class Next { GoOn, Stop, HungUp };

    Next serve_once();
    int wait_for_line(pollfd &pfd, bool answering);
    Next ride_out_hang_up();
    Next read_from_host();
    bool keep_line_pace(ssize_t n);
    std::size_t usable_bytes(unsigned long long before, ssize_t n) const;
    void serve_frames(bool stalled);
    void send_answers();

    const Options &_options;
    const Line &_line;
    const sigset_t _wake_mask;
    SimulatedDevice _device;
    proto::FrameReader _reader;
    Counters _counters;
    std::vector<uint8_t> _buffer;
    std::vector<uint8_t> _reply;
    proto::Frame _frame;
    double _bytes_per_second = 0;
    std::size_t _slice = 0;
    // When the simulated line has carried the last byte read; idle time is
    // no credit for later, as on a real line.
    Clock::time_point _line_free = Clock::now();
    // Answers wait in _reply while more bytes are already on the line, up to
    // half a window's worth (so that the host refills while the rest still
    // arrives), and then go out in one write, as from a device with a
    // transmit buffer; with a delay each goes out on its own.
    std::size_t _answered = 0;
};

int Server::run()
{
    Next next = Next::GoOn;
    while (!g_stop && next == Next::GoOn)
        next = serve_once();
    if (next != Next::HungUp)
        return 0;
    std::fprintf(stderr, "tolvik-devsim: %s hung up\n", _line.path.c_str());
    return 1;
}

// Waits for what is due next (the host's bytes, the moment to send the
// answers held back, or the end of a frame the line went quiet in) and does it.
Server::Next Server::serve_once()
{
    pollfd pfd {_line.fd, POLLIN, 0};
    const bool answering = !_reply.empty();
    const int ready = wait_for_line(pfd, answering);
    if (ready < 0)
        return Next::GoOn; // interrupted: look at the stop flag
    if (ready == 0) {
        if (answering)
            send_answers();
        else
            serve_frames(true); // the line went quiet inside what looked like a frame
        return Next::GoOn;
    }
    if ((pfd.revents & POLLIN) == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return ride_out_hang_up();
    return read_from_host();
}

// ppoll's answer: with answers held back, a look at the line only while the
// window is less than half full; else a wait, bounded only inside a frame.
int Server::wait_for_line(pollfd &pfd, bool answering)
{
    const timespec stall {0, proto::STALL_MS * 1000000L};
    const timespec at_once {0, 0};
    if (answering)
        return _answered < proto::MAX_WINDOW / 2 ? ppoll(&pfd, 1, &at_once, &_wake_mask) : 0;
    return ppoll(&pfd, 1, _reader.pending() ? &stall : nullptr, &_wake_mask);
}

// A terminal hangs up whenever the host closes its end, and comes back; a
// real port that hangs up has gone.
Server::Next Server::ride_out_hang_up()
{
    if (!_options.pty)
        return Next::HungUp;
    pause_for(std::chrono::milliseconds(20), _wake_mask);
    return Next::GoOn;
}

Server::Next Server::read_from_host()
{
    const ssize_t n = ::read(_line.fd, _buffer.data(), std::min(_slice, _buffer.size()));
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EINTR || _options.pty) ? Next::GoOn
                                                                            : Next::HungUp;
    const unsigned long long before = _counters.bytes_received;
    _counters.bytes_received += static_cast<unsigned long long>(n);
    if (!keep_line_pace(n))
        return Next::Stop;
    _reader.feed(_buffer.data(), usable_bytes(before, n));
    serve_frames(false);
    return Next::GoOn;
}

// Waits until a line of the given rate would have carried n more bytes;
// false when asked to stop meanwhile.
bool Server::keep_line_pace(ssize_t n)
{
    if (_bytes_per_second <= 0)
        return true;
    _line_free = std::max(_line_free, Clock::now())
        + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(n / _bytes_per_second));
    return pause_for(_line_free - Clock::now(), _wake_mask);
}

// A pulled plug: what arrives after the limit is read and thrown away, so the
// host sees silence, not a blocked line.
std::size_t Server::usable_bytes(unsigned long long before, ssize_t n) const
{
    const std::size_t usable = static_cast<std::size_t>(n);
    if (_options.drop_after < 0)
        return usable;
    const unsigned long long limit = static_cast<unsigned long long>(_options.drop_after);
    return before >= limit
        ? 0
        : static_cast<std::size_t>(std::min<unsigned long long>(usable, limit - before));
}

void Server::serve_frames(bool stalled)
{
    while (!g_stop && _reader.next(_frame, stalled)) {
        ++_answered;
        ++_counters.frames_received;
        const std::size_t reply_before = _reply.size();
        const bool finished = _device.handle(_frame, _reply);
        if (_options.delay_ms > 0
            && !pause_for(std::chrono::milliseconds(_options.delay_ms), _wake_mask))
            break;
        _counters.bytes_sent += _reply.size() - reply_before;
        // Counted before the answer goes out, so whoever waits for the
        // answer finds the figures already in place.
        if (finished)
            write_stats(_options, _counters, _reader, _device.sessions());
        if (finished || _options.delay_ms > 0)
            send_answers();
    }
}

void Server::send_answers()
{
    send_all(_line.fd, _reply.data(), _reply.size(), _wake_mask);
    _reply.clear();
    _answered = 0;
}

void Server::report() const
{
    write_stats(_options, _counters, _reader, _device.sessions());
    std::fprintf(stderr,
                 "tolvik-devsim: %llu bytes received, %llu bytes sent, %llu frames, %zu broken, "
                 "%llu sessions\n",
                 _counters.bytes_received, _counters.bytes_sent, _counters.frames_received,
                 _reader.broken_frames(), static_cast<unsigned long long>(_device.sessions()));
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    const sigset_t wake_mask = watch_for_stop();
    Line line;
    if (!open_line(options, line))
        return 1;
    Server server(options, line, wake_mask);
    const int status = server.run();
    server.report();
    close_line(options, line);
    return status;
}
