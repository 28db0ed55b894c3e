// A stand-in for the device library that accepts every call after a short
// pause, so that the tool runs from the build tree with no device attached.

#include "tolviklib.h"

#include <chrono>
#include <thread>

namespace {

int32_t accept_after_pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return TOLVIKLIB_OK;
}

} // namespace

extern "C" {

int32_t TOLVIKLIB_CALL qarn_firmware_update(const char *, const unsigned char *, int32_t)
{
    return accept_after_pause();
}

int32_t TOLVIKLIB_CALL qarn_write_key(const char *, const char *)
{
    return accept_after_pause();
}

int32_t TOLVIKLIB_CALL qarn_write_ident(const char *, const char *, uint32_t, const char *)
{
    return accept_after_pause();
}
}
