#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of IEEE 802.3 bit by bit, straight from its definition (reflected
// polynomial 0xEDB88320, initial and final value all ones), as the reference
// that the protocol's own table-driven CRC is checked against. Continue a
// running value by passing the previous result as crc.
inline uint32_t reference_crc32(const uint8_t *data, std::size_t size, uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
