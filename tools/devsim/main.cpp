// tolvik-devsim: a device for the device library to talk to, on a
// pseudo-terminal or a real serial port. See usage() and docs/protocol.md.

#include "protocol.h"
#include "simulated_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// Bounds that keep every figure derived from an option (a delay in
// nanoseconds, a pace in bytes per second) far from overflowing.
constexpr long long MAX_DELAY_MS = 3600000; // an hour
constexpr long long MAX_DROP_AFTER = 1LL << 40; // a tebibyte
constexpr long long MAX_BAUD = 4000000;

void on_signal(int)
{
    g_stop = 1;
}

struct Options
{
    bool pty = false;
    std::string port;
    std::string link;
    DeviceOptions device;
    long delay_ms = 0;
    long long drop_after = -1;
    long baud = 0;
};

struct Counters
{
    unsigned long long bytes_received = 0;
    unsigned long long bytes_sent = 0;
    unsigned long long frames_received = 0;
};

void usage(std::FILE *out)
{
    std::fputs(
        "Usage: tolvik-devsim (--pty | --port PATH) [options]\n"
        "\n"
        "  --pty              serve a new pseudo-terminal; its path is the first line of output\n"
        "  --port PATH        serve a real serial port\n"
        "  --link PATH        make PATH a symbolic link to the served terminal\n"
        "  --store DIR        keep accepted writes: firmware.bin, key.bin, ident.json,\n"
        "                     and byte counters in stats.json\n"
        "  --reject KIND      refuse writes of KIND: firmware, key or ident (repeatable)\n"
        "  --delay-ms N       wait N milliseconds before each answer, at most 3600000\n"
        "  --drop-after N     fall silent after N bytes received, like a pulled plug\n"
        "  --baud N           read no faster than a line of N baud, at most 4000000;\n"
        "                     a real port is set to N, which must be a standard rate\n"
        "  --help             show this text\n",
        out);
}

bool parse_number(const char *text, long long max, long long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max;
}

// The rates a real port can be set to; 0, no rate given, leaves it at 115200.
bool line_speed(long baud, speed_t &speed)
{
    static const struct
    {
        long baud;
        speed_t speed;
    } SPEEDS[] = {{0, B115200},      {1200, B1200},     {2400, B2400},     {4800, B4800},
                  {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                  {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto &entry : SPEEDS) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

bool parse_options(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            usage(stdout);
            std::exit(0);
        }
        if (arg == "--pty") {
            options.pty = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tolvik-devsim: unknown option or missing value: %s\n", argv[i]);
            return false;
        }
        const char *value = argv[++i];
        long long number = 0;
        if (arg == "--port") {
            options.port = value;
        } else if (arg == "--link") {
            options.link = value;
        } else if (arg == "--store") {
            options.device.store_dir = value;
        } else if (arg == "--reject") {
            const std::string kind = value;
            if (kind == "firmware")
                options.device.reject_firmware = true;
            else if (kind == "key")
                options.device.reject_key = true;
            else if (kind == "ident")
                options.device.reject_ident = true;
            else {
                std::fprintf(stderr, "tolvik-devsim: --reject takes firmware, key or ident\n");
                return false;
            }
        } else if (arg == "--delay-ms" || arg == "--drop-after" || arg == "--baud") {
            long long max = MAX_BAUD;
            if (arg == "--delay-ms")
                max = MAX_DELAY_MS;
            else if (arg == "--drop-after")
                max = MAX_DROP_AFTER;
            if (!parse_number(value, max, number)) {
                std::fprintf(stderr,
                             "tolvik-devsim: %s takes a whole number from 0 to %lld, not %s\n",
                             arg.c_str(), max, value);
                return false;
            }
            if (arg == "--delay-ms")
                options.delay_ms = static_cast<long>(number);
            else if (arg == "--drop-after")
                options.drop_after = number;
            else
                options.baud = static_cast<long>(number);
        } else {
            std::fprintf(stderr, "tolvik-devsim: bad option: %s %s\n", arg.c_str(), value);
            return false;
        }
    }
    if (options.pty == !options.port.empty()) {
        std::fprintf(stderr, "tolvik-devsim: give exactly one of --pty and --port PATH\n");
        return false;
    }
    // A pseudo-terminal has no rate and is only paced; a real port set to a
    // rate other than the one asked for would talk past the host.
    speed_t speed = B115200;
    if (!options.pty && !line_speed(options.baud, speed)) {
        std::fprintf(stderr,
                     "tolvik-devsim: a real port runs at 1200, 2400, 4800, 9600, 19200, 38400, "
                     "57600, 115200, 230400, 460800 or 921600 baud, not %ld\n",
                     options.baud);
        return false;
    }
    return true;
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

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage(stderr);
        return 2;
    }

    // SIGINT and SIGTERM are blocked except while waiting in ppoll, so a stop
    // request can never slip in between checking the flag and going to sleep.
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

    int fd = -1;
    int held_slave = -1;
    std::string path;
    if (options.pty) {
        fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname(fd) == nullptr) {
            std::perror("tolvik-devsim: cannot create a pseudo-terminal");
            return 1;
        }
        path = ptsname(fd);
        // The library closes the terminal after every call; holding one end
        // open here keeps the master from hanging up between sessions.
        held_slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (held_slave < 0 || !make_raw(held_slave, 0)) {
            std::perror("tolvik-devsim: cannot set up the pseudo-terminal");
            return 1;
        }
    } else {
        path = options.port;
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !make_raw(fd, options.baud)) {
            std::fprintf(stderr, "tolvik-devsim: cannot open %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    if (!options.link.empty()) {
        struct stat st
        {
        };
        if (lstat(options.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(options.link.c_str());
        if (symlink(path.c_str(), options.link.c_str()) != 0) {
            std::fprintf(stderr, "tolvik-devsim: cannot link %s: %s\n", options.link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    SimulatedDevice device(options.device);
    proto::FrameReader reader;
    Counters counters;
    std::vector<uint8_t> buffer(64 * 1024);
    std::vector<uint8_t> reply;
    proto::Frame frame;
    // At N baud a byte with start and stop bits takes 10/N seconds; reading in
    // slices of a hundredth of a second keeps the pace smooth.
    const double bytes_per_second = options.baud > 0 ? options.baud / 10.0 : 0.0;
    const std::size_t slice = options.baud > 0
        ? std::max<std::size_t>(1, static_cast<std::size_t>(bytes_per_second / 100))
        : buffer.size();
    // When the simulated line has carried the last byte read; idle time is
    // no credit for later, as on a real line.
    Clock::time_point line_free = Clock::now();
    int status = 0;

    // Answers wait in reply while more bytes are already on the line, up to
    // half a window's worth (so that the host refills while the rest still
    // arrives), and then go out in one write, as from a device with a
    // transmit buffer; with a delay each goes out on its own.
    std::size_t answered = 0;
    const auto send_answers = [&] {
        send_all(fd, reply.data(), reply.size(), wake_mask);
        reply.clear();
        answered = 0;
    };
    const auto serve_frames = [&](bool stalled) {
        while (!g_stop && reader.next(frame, stalled)) {
            ++answered;
            ++counters.frames_received;
            const std::size_t answered = reply.size();
            const bool finished = device.handle(frame, reply);
            if (options.delay_ms > 0
                && !pause_for(std::chrono::milliseconds(options.delay_ms), wake_mask))
                break;
            counters.bytes_sent += reply.size() - answered;
            // Counted before the answer goes out, so whoever waits for the
            // answer finds the figures already in place.
            if (finished)
                write_stats(options, counters, reader, device.sessions());
            if (finished || options.delay_ms > 0)
                send_answers();
        }
    };

    while (!g_stop) {
        pollfd pfd {fd, POLLIN, 0};
        const timespec stall {0, proto::STALL_MS * 1000000L};
        const timespec at_once {0, 0};
        int ready;
        if (!reply.empty()) {
            ready = answered < proto::MAX_WINDOW / 2 ? ppoll(&pfd, 1, &at_once, &wake_mask) : 0;
            if (ready == 0) {
                send_answers();
                continue;
            }
        } else {
            ready = ppoll(&pfd, 1, reader.pending() ? &stall : nullptr, &wake_mask);
        }
        if (ready < 0)
            continue; // interrupted: look at the stop flag
        if (ready == 0) {
            // The line went quiet inside what looked like a frame.
            serve_frames(true);
            continue;
        }
        if ((pfd.revents & POLLIN) == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            if (options.pty) {
                pause_for(std::chrono::milliseconds(20), wake_mask);
                continue;
            }
            std::fprintf(stderr, "tolvik-devsim: %s hung up\n", path.c_str());
            status = 1;
            break;
        }
        const ssize_t n = ::read(fd, buffer.data(), std::min(slice, buffer.size()));
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR || options.pty))
                continue;
            std::fprintf(stderr, "tolvik-devsim: %s hung up\n", path.c_str());
            status = 1;
            break;
        }
        const unsigned long long before = counters.bytes_received;
        counters.bytes_received += static_cast<unsigned long long>(n);
        if (bytes_per_second > 0) {
            line_free = std::max(line_free, Clock::now())
                + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(n / bytes_per_second));
            if (!pause_for(line_free - Clock::now(), wake_mask))
                break;
        }
        // A pulled plug: what arrives after the limit is read and thrown away,
        // so the host sees silence, not a blocked line.
        std::size_t usable = static_cast<std::size_t>(n);
        if (options.drop_after >= 0) {
            const unsigned long long limit = static_cast<unsigned long long>(options.drop_after);
            usable = before >= limit
                ? 0
                : static_cast<std::size_t>(std::min<unsigned long long>(usable, limit - before));
        }
        reader.feed(buffer.data(), usable);
        serve_frames(false);
    }

    write_stats(options, counters, reader, device.sessions());
    std::fprintf(stderr,
                 "tolvik-devsim: %llu bytes received, %llu bytes sent, %llu frames, %zu broken, "
                 "%llu sessions\n",
                 counters.bytes_received, counters.bytes_sent, counters.frames_received,
                 reader.broken_frames(), static_cast<unsigned long long>(device.sessions()));
    if (!options.link.empty())
        ::unlink(options.link.c_str());
    if (held_slave >= 0)
        ::close(held_slave);
    ::close(fd);
    return status;
}
