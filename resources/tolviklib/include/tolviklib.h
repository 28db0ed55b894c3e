#pragma once

// The device library's interface: three entry points with C linkage.
// Every pointer belongs to the caller; the library keeps none after a call returns.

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
