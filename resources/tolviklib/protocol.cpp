#include "protocol.h"

#include <array>

namespace tolvik_protocol {

namespace {

// Written here because zlib would be a whole dependency for forty lines.
// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes,
// so eight bytes take eight independent look-ups instead of a chain of eight.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables()
{
    CrcTables tables {};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    }
    return tables;
}

constexpr CrcTables CRC_TABLES = make_crc_tables();

} // namespace

uint32_t crc32(const uint8_t *data, std::size_t size, uint32_t crc)
{
    const auto &t = CRC_TABLES;
    crc = ~crc;
    for (; size >= 8; data += 8, size -= 8) {
        const uint32_t low = get_u32(data) ^ crc;
        const uint32_t high = get_u32(data + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF]
            ^ t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF]
            ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; size > 0; ++data, --size)
        crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put_u16(std::vector<uint8_t> &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint16_t get_u16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
        | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void encode_frame(std::vector<uint8_t> &out, uint8_t type, const uint8_t *payload, std::size_t size)
{
    const std::size_t first = out.size();
    out.reserve(first + FRAME_OVERHEAD + size);
    out.push_back(START_OF_FRAME);
    out.push_back(type);
    put_u16(out, static_cast<uint16_t>(size));
    if (size > 0)
        out.insert(out.end(), payload, payload + size);
    // The CRC covers type, length and payload: a corrupted length is caught too.
    put_u32(out, crc32(out.data() + first + 1, out.size() - first - 1));
}

void FrameReader::feed(const uint8_t *data, std::size_t size)
{
    // Drop what has been consumed before growing, so the buffer stays at about
    // one frame however long the stream runs.
    if (_start > 0 && (_start == _buffer.size() || _start > MAX_PAYLOAD)) {
        _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(_start));
        _start = 0;
    }
    _buffer.insert(_buffer.end(), data, data + size);
}

bool FrameReader::next(Frame &frame, bool stalled)
{
    for (;;) {
        while (_start < _buffer.size() && _buffer[_start] != START_OF_FRAME) {
            ++_start;
            ++_discarded;
        }
        const std::size_t available = _buffer.size() - _start;
        if (available == 0)
            return false;
        const uint8_t *head = _buffer.data() + _start;
        const bool complete_header = available >= HEADER_SIZE;
        const std::size_t length = complete_header ? get_u16(head + 2) : 0;
        if (complete_header && length > MAX_PAYLOAD) {
            ++_start;
            ++_discarded;
            continue;
        }
        if (!complete_header || available < HEADER_SIZE + length + TRAILER_SIZE) {
            if (!stalled)
                return false;
            ++_start;
            ++_discarded;
            continue;
        }
        const uint32_t expected = get_u32(head + HEADER_SIZE + length);
        if (crc32(head + 1, HEADER_SIZE - 1 + length) != expected) {
            // Skip only the marker: a real frame may start inside this one.
            ++_broken;
            ++_start;
            ++_discarded;
            continue;
        }
        frame.type = head[1];
        frame.payload.assign(head + HEADER_SIZE, head + HEADER_SIZE + length);
        _start += HEADER_SIZE + length + TRAILER_SIZE;
        return true;
    }
}

void FrameReader::clear()
{
    _buffer.clear();
    _start = 0;
    _discarded = 0;
    _broken = 0;
}

} // namespace tolvik_protocol
