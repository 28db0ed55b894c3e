// A stand-in for the device library that does the least a real one must: it
// reads every byte of the image once (a sum of 64-bit words) and answers Ok.
// Whatever else a firmware update costs is the tool's own.

#include <cstdint>
#include <cstring>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

volatile uint64_t checksum_sink;

} // namespace

FIXTURE_EXPORT int32_t qarn_firmware_update(const char *url, const unsigned char *image,
                                            int32_t length)
{
    if (url == nullptr || length < 0)
        return -1;
    uint64_t sum = 0;
    int32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, image + i, sizeof word);
        sum += word;
    }
    for (; i < length; ++i)
        sum += image[i];
    checksum_sink = sum;
    return 0;
}

FIXTURE_EXPORT int32_t qarn_write_key(const char *url, const char *key)
{
    return url != nullptr && key != nullptr ? 0 : -1;
}

FIXTURE_EXPORT int32_t qarn_write_ident(const char *url, const char *key, uint32_t,
                                        const char *hardware_version)
{
    return url != nullptr && key != nullptr && hardware_version != nullptr ? 0 : -1;
}
