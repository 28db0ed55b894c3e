#include "protocol.h"

#include <array>

namespace tolvik_protocol {

namespace {

// Written here because zlib would be a whole dependency for twenty lines.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();

} // namespace

uint32_t crc32(const uint8_t *data, std::size_t size, uint32_t crc)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = CRC_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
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
