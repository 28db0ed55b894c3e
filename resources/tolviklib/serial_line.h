#pragma once

// The serial port as the library needs it, one implementation per platform:
// exclusive open at 115200 baud 8N1 raw, and reads and writes that give up
// after a time instead of blocking on a device that went quiet.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolviklib {

// Takes the port out of a device URL: "com://" + device path on Linux,
// "com:\\.\" + port name on Windows. Returns false for anything else.
bool port_from_url(const char *url, std::string &port);

class SerialLine
{
public:
    SerialLine() = default;
    ~SerialLine() { close(); }
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // Returns TOLVIKLIB_OK, TOLVIKLIB_E_OPEN or TOLVIKLIB_E_BUSY.
    int32_t open(const std::string &port);
    // Waits at most timeout_ms for data. Returns the number of bytes read, 0
    // when nothing came in time, or a negative result code.
    int read_some(uint8_t *buffer, std::size_t size, int timeout_ms);
    // Fails with TOLVIKLIB_E_TIMEOUT when the line takes no byte for timeout_ms.
    int32_t write_all(const uint8_t *data, std::size_t size, int timeout_ms);
    void close();

private:
#if defined(_WIN32)
    bool set_timeouts(int read_ms, int write_ms);
    void *_handle = nullptr;
    int _read_ms = -1;
    int _write_ms = -1;
#else
    int _fd = -1;
#endif
};

} // namespace tolviklib
