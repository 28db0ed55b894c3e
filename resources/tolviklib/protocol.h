#pragma once

// The wire protocol between the device library and the device (or its
// simulator): frame layout, frame types, limits and the CRC-32. Both sides
// compile this one file, so they cannot drift apart. docs/protocol.md is the
// prose description of the same thing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvik_protocol {

constexpr uint8_t START_OF_FRAME = 0xA5;
constexpr uint16_t PROTOCOL_VERSION = 1;

// Start marker, type, two length bytes; the CRC-32 follows the payload.
constexpr std::size_t HEADER_SIZE = 4;
constexpr std::size_t TRAILER_SIZE = 4;
constexpr std::size_t FRAME_OVERHEAD = HEADER_SIZE + TRAILER_SIZE;

constexpr std::size_t MAX_CHUNK_DATA = 4096;
constexpr std::size_t MAX_KEY_SIZE = 4000;
constexpr std::size_t MAX_HARDWARE_VERSION_SIZE = 255;

// Key length, key, serial number, version length, version.
constexpr std::size_t MAX_IDENT_PAYLOAD = 2 + MAX_KEY_SIZE + 4 + 1 + MAX_HARDWARE_VERSION_SIZE;
// A firmware chunk is its offset and data.
constexpr std::size_t MAX_CHUNK_PAYLOAD = 4 + MAX_CHUNK_DATA;

// The largest payload any request may carry; a length field above it is taken
// for noise and the reader resynchronises.
constexpr std::size_t MAX_PAYLOAD =
    MAX_IDENT_PAYLOAD > MAX_CHUNK_PAYLOAD ? MAX_IDENT_PAYLOAD : MAX_CHUNK_PAYLOAD;
static_assert(MAX_PAYLOAD >= MAX_KEY_SIZE, "a key write must fit one frame");
static_assert(MAX_PAYLOAD <= 0xFFFF, "the length field has 16 bits");

// Thirty-two chunks in flight keep the host from ever waiting on an answer's
// round trip, which on a pseudo-terminal or a fast adapter costs more than
// the chunk itself; the host waits at most for the oldest chunk's answer,
// which at 115200 baud comes 0.36 s after that chunk went out, well within
// ANSWER_TIMEOUT_MS.
constexpr uint8_t MAX_WINDOW = 32;

// How long the host waits for any answer before it gives up on the device.
constexpr int ANSWER_TIMEOUT_MS = 2000;

// A quiet line for this long means no more bytes of the current frame come.
constexpr int STALL_MS = 100;

enum FrameType : uint8_t {
    // host to device
    HELLO = 0x01,
    FIRMWARE_BEGIN = 0x10,
    FIRMWARE_DATA = 0x11,
    FIRMWARE_END = 0x12,
    KEY_WRITE = 0x20,
    IDENT_WRITE = 0x30,
    // device to host
    HELLO_REPLY = 0x81,
    ACK = 0x90,
    REFUSE = 0x91,
};

// Why the device refused, second byte of a REFUSE payload.
enum RefuseReason : uint8_t {
    REFUSED_BY_DEVICE = 1,
    REFUSED_OUT_OF_ORDER = 2,
    REFUSED_IMAGE_CRC = 3,
    REFUSED_MALFORMED = 4,
    REFUSED_TOO_LARGE = 5,
    REFUSED_VERSION = 6,
};

struct Frame
{
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

// IEEE 802.3 CRC-32 (reflected, 0xEDB88320), as zlib's crc32(). Continue a
// running value by passing the previous result as crc.
uint32_t crc32(const uint8_t *data, std::size_t size, uint32_t crc = 0);

void put_u16(std::vector<uint8_t> &out, uint16_t value);
void put_u32(std::vector<uint8_t> &out, uint32_t value);
uint16_t get_u16(const uint8_t *p);
uint32_t get_u32(const uint8_t *p);

// Appends one whole frame to out. The payload must not exceed MAX_PAYLOAD.
void encode_frame(std::vector<uint8_t> &out, uint8_t type, const uint8_t *payload,
                  std::size_t size);

// Splits a byte stream into frames. Whatever does not form a frame with a good
// CRC is skipped byte by byte until the next start marker, and counted, so
// noise on the line costs time but never a crash or a false frame.
class FrameReader
{
public:
    void feed(const uint8_t *data, std::size_t size);
    // Takes the next complete frame, if one has arrived. Pass stalled when the
    // line has been quiet for STALL_MS: a sender never pauses inside a frame,
    // so a frame still incomplete then is noise that looked like a start and
    // would otherwise swallow the real frames behind it.
    bool next(Frame &frame, bool stalled = false);
    // Whether bytes wait that might still become a frame.
    bool pending() const { return _start < _buffer.size(); }
    // Bytes skipped as noise since construction or the last reset_discarded().
    std::size_t discarded() const { return _discarded; }
    void reset_discarded() { _discarded = 0; }
    // Frames whose header looked right but whose CRC did not match.
    std::size_t broken_frames() const { return _broken; }
    void clear();

private:
    std::vector<uint8_t> _buffer;
    std::size_t _start = 0;
    std::size_t _discarded = 0;
    std::size_t _broken = 0;
};

} // namespace tolvik_protocol
