#pragma once

// The device library's interface: three entry points with C linkage.
// Every pointer belongs to the caller; the library keeps none after a call returns.
// Each call opens the port named by the device URL for itself alone, talks to
// the device and closes the port again; no call waits more than a few seconds
// for a device that does not answer.

#include <stdint.h>

#if defined(_WIN32)
#define TOLVIKLIB_CALL __stdcall
#define TOLVIKLIB_EXPORT __declspec(dllexport)
#else
#define TOLVIKLIB_CALL
#define TOLVIKLIB_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Result codes: 0 is success, every other value a failure.
#define TOLVIKLIB_OK 0
// A null pointer, a negative image length, or a key or hardware version too long.
#define TOLVIKLIB_E_ARGUMENT (-1)
// The device URL is not "com://" + device path (Linux) or "com:\\.\" + port (Windows).
#define TOLVIKLIB_E_URL (-2)
// The port does not exist, may not be opened, or is no serial port.
#define TOLVIKLIB_E_OPEN (-3)
// Another program holds the port.
#define TOLVIKLIB_E_BUSY (-4)
// The device did not answer in time.
#define TOLVIKLIB_E_TIMEOUT (-5)
// The device answered and refused the write.
#define TOLVIKLIB_E_REFUSED (-6)
// What came from the line was no valid answer: broken frames, noise, or an
// answer that does not fit the request.
#define TOLVIKLIB_E_FRAME (-7)
// The device found that the image it received does not match its CRC-32.
#define TOLVIKLIB_E_CRC (-8)
// The line went away during the call (device unplugged, I/O error).
#define TOLVIKLIB_E_LINE_LOST (-9)
// The library itself failed (out of memory); nothing was sent.
#define TOLVIKLIB_E_INTERNAL (-10)

TOLVIKLIB_EXPORT int32_t TOLVIKLIB_CALL qarn_firmware_update(const char *url,
                                                             const unsigned char *image,
                                                             int32_t length);
TOLVIKLIB_EXPORT int32_t TOLVIKLIB_CALL qarn_write_key(const char *url, const char *key);
TOLVIKLIB_EXPORT int32_t TOLVIKLIB_CALL qarn_write_ident(const char *url, const char *key,
                                                         uint32_t serial_number,
                                                         const char *hardware_version);

#ifdef __cplusplus
}
#endif
