#include "serial_line.h"
#include "tolviklib.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tolviklib {

namespace {

constexpr char URL_PREFIX[] = "com://";

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

bool port_from_url(const char *url, std::string &port)
{
    const std::size_t prefix_size = sizeof(URL_PREFIX) - 1;
    if (std::strncmp(url, URL_PREFIX, prefix_size) != 0)
        return false;
    const char *path = url + prefix_size;
    const std::size_t size = std::strlen(path);
    if (size < 2 || path[0] != '/' || size >= PATH_MAX)
        return false;
    port.assign(path, size);
    return true;
}

int32_t SerialLine::open(const std::string &port)
{
    close();
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? TOLVIKLIB_E_BUSY : TOLVIKLIB_E_OPEN;
    _fd = fd;
    if (!isatty(fd)) {
        close();
        return TOLVIKLIB_E_OPEN;
    }
    // flock holds against root as well, where TIOCEXCL does not; TIOCEXCL
    // keeps out programs that open the port without taking the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        _fd = -1;
        return error == EWOULDBLOCK ? TOLVIKLIB_E_BUSY : TOLVIKLIB_E_OPEN;
    }
    ioctl(fd, TIOCEXCL);

    termios tio {};
    if (tcgetattr(fd, &tio) != 0) {
        close();
        return TOLVIKLIB_E_OPEN;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN 0 an empty read returns 0, which could not be told from a
    // hang-up; with VMIN 1 and O_NONBLOCK it fails with EAGAIN instead.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0
        || tcsetattr(fd, TCSANOW, &tio) != 0) {
        close();
        return TOLVIKLIB_E_OPEN;
    }
    // Whatever the device said before this call is no answer to it.
    tcflush(fd, TCIOFLUSH);
    return TOLVIKLIB_OK;
}

int SerialLine::read_some(uint8_t *buffer, std::size_t size, int timeout_ms)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const ssize_t n = ::read(_fd, buffer, size);
        if (n > 0)
            return static_cast<int>(n);
        // End of file on a terminal means its other side is gone.
        if (n == 0)
            return TOLVIKLIB_E_LINE_LOST;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return TOLVIKLIB_E_LINE_LOST;

        pollfd pfd {_fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return TOLVIKLIB_E_LINE_LOST;
        if (ready == 0)
            return 0;
        if ((pfd.revents & POLLIN) == 0)
            return TOLVIKLIB_E_LINE_LOST; // POLLHUP, POLLERR: the device vanished
    }
}

int32_t SerialLine::write_all(const uint8_t *data, std::size_t size, int timeout_ms)
{
    while (size > 0) {
        const ssize_t n = ::write(_fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return TOLVIKLIB_E_LINE_LOST;

        pollfd pfd {_fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&pfd, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return TOLVIKLIB_E_TIMEOUT;
        if (ready < 0 || (pfd.revents & POLLOUT) == 0)
            return TOLVIKLIB_E_LINE_LOST;
    }
    return TOLVIKLIB_OK;
}

void SerialLine::close()
{
    if (_fd < 0)
        return;
    // The exclusive flag belongs to the terminal, not to this descriptor, and
    // would outlive the call while anything else keeps the terminal open.
    ioctl(_fd, TIOCNXCL);
    ::close(_fd);
    _fd = -1;
}

} // namespace tolviklib
