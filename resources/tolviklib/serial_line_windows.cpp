#include "serial_line.h"
#include "tolviklib.h"

#include <cstring>
#include <windows.h>

namespace tolviklib {

namespace {

constexpr char URL_PREFIX[] = "com:\\\\.\\";

// How long the line may stay quiet after a byte before a read returns.
constexpr DWORD READ_INTERVAL_MS = 2;

HANDLE handle_of(void *handle)
{
    return static_cast<HANDLE>(handle);
}

} // namespace

bool port_from_url(const char *url, std::string &port)
{
    const std::size_t prefix_size = sizeof(URL_PREFIX) - 1;
    if (std::strncmp(url, URL_PREFIX, prefix_size) != 0)
        return false;
    const char *name = url + prefix_size;
    const std::size_t size = std::strlen(name);
    if (size == 0 || size > 64 || std::strpbrk(name, "\\/:") != nullptr)
        return false;
    port.assign("\\\\.\\");
    port.append(name, size);
    return true;
}

int32_t SerialLine::open(const std::string &port)
{
    close();
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, port.c_str(), -1, nullptr, 0);
    if (wide_size <= 0)
        return TOLVIKLIB_E_OPEN;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, port.c_str(), -1, &wide[0], wide_size);

    // No sharing: a second program opening the port gets an error.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            ? TOLVIKLIB_E_BUSY
            : TOLVIKLIB_E_OPEN;
    }
    _handle = handle;

    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        close();
        return TOLVIKLIB_E_OPEN;
    }
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle, &dcb) || !set_timeouts(0, 0)) {
        close();
        return TOLVIKLIB_E_OPEN;
    }
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return TOLVIKLIB_OK;
}

bool SerialLine::set_timeouts(int read_ms, int write_ms)
{
    if (read_ms == _read_ms && write_ms == _write_ms)
        return true;
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    if (read_ms > 0) {
        // Wait up to read_ms for the first byte, then return once the line
        // has been quiet for READ_INTERVAL_MS. Windows' own form for "return
        // at the first byte" (MAXDWORD / MAXDWORD / n) is a special case that
        // Wine does not know: there every read would wait out its whole
        // timeout, a 1 MiB image taking minutes instead of a fraction of a
        // second. The interval form means the same on both. What it costs is
        // READ_INTERVAL_MS (on Windows rounded up to the timer's tick, some
        // 16 ms) per answer, while up to four chunks of 357 ms each are on
        // the line at 115200 baud: the transfer is no slower for it. A frame
        // split across two reads is joined again by the frame reader.
        timeouts.ReadIntervalTimeout = READ_INTERVAL_MS;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(read_ms);
    } else {
        // MAXDWORD / 0 / 0: return at once with what is there.
        timeouts.ReadIntervalTimeout = MAXDWORD;
    }
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(write_ms);
    if (!SetCommTimeouts(handle_of(_handle), &timeouts))
        return false;
    _read_ms = read_ms;
    _write_ms = write_ms;
    return true;
}

int SerialLine::read_some(uint8_t *buffer, std::size_t size, int timeout_ms)
{
    if (!set_timeouts(timeout_ms, _write_ms < 0 ? 0 : _write_ms))
        return TOLVIKLIB_E_LINE_LOST;
    DWORD got = 0;
    if (!ReadFile(handle_of(_handle), buffer, static_cast<DWORD>(size), &got, nullptr))
        return TOLVIKLIB_E_LINE_LOST;
    return static_cast<int>(got);
}

int32_t SerialLine::write_all(const uint8_t *data, std::size_t size, int timeout_ms)
{
    if (!set_timeouts(_read_ms < 0 ? 0 : _read_ms, timeout_ms))
        return TOLVIKLIB_E_LINE_LOST;
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle_of(_handle), data, static_cast<DWORD>(size), &written, nullptr))
            return TOLVIKLIB_E_LINE_LOST;
        if (written == 0)
            return TOLVIKLIB_E_TIMEOUT;
        data += written;
        size -= written;
    }
    return TOLVIKLIB_OK;
}

void SerialLine::close()
{
    if (_handle == nullptr)
        return;
    CloseHandle(handle_of(_handle));
    _handle = nullptr;
    _read_ms = -1;
    _write_ms = -1;
}

} // namespace tolviklib
