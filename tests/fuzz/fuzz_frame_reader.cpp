// The frame reader fed one stream whole, in pieces split at random points and
// byte by byte finds the same frames, skips the same bytes and counts the same
// broken frames each way, and the same as a plain reading of the frame rules
// written here with a bit-by-bit CRC-32. At the end the line goes quiet, so what
// is left over is noise.

#include "fuzz_check.h"
#include "protocol.h"
#include "reference_crc32.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace proto = tolvik_protocol;

namespace {

struct Reading
{
    std::vector<proto::Frame> frames;
    std::size_t discarded = 0;
    std::size_t broken = 0;
};

bool operator==(const Reading &a, const Reading &b)
{
    if (a.frames.size() != b.frames.size() || a.discarded != b.discarded || a.broken != b.broken)
        return false;
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        if (a.frames[i].type != b.frames[i].type || a.frames[i].payload != b.frames[i].payload)
            return false;
    }
    return true;
}

// The rules in one pass over the whole stream, the line quiet at its end: at
// each start marker, a frame is taken when its length is within the limit, it
// is all there and its CRC over type, length and payload matches; otherwise
// the marker alone is skipped.
Reading by_the_rules(const std::vector<uint8_t> &stream)
{
    Reading reading;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t left = stream.size() - at;
        if (stream[at] != proto::START_OF_FRAME || left < 4) {
            ++at;
            ++reading.discarded;
            continue;
        }
        const std::size_t length = stream[at + 2] | (std::size_t(stream[at + 3]) << 8);
        if (length > proto::MAX_PAYLOAD || left < 4 + length + 4) {
            ++at;
            ++reading.discarded;
            continue;
        }
        const uint8_t *crc = &stream[at + 4 + length];
        const uint32_t sent = uint32_t(crc[0]) | uint32_t(crc[1]) << 8 | uint32_t(crc[2]) << 16
            | uint32_t(crc[3]) << 24;
        if (reference_crc32(&stream[at + 1], 3 + length) != sent) {
            ++reading.broken;
            ++at;
            ++reading.discarded;
            continue;
        }
        proto::Frame frame;
        frame.type = stream[at + 1];
        frame.payload.assign(&stream[at + 4], &stream[at + 4 + length]);
        reading.frames.push_back(frame);
        at += 4 + length + 4;
    }
    return reading;
}

void take_frames(proto::FrameReader &reader, Reading &reading, bool stalled)
{
    proto::Frame frame;
    while (reader.next(frame, stalled))
        reading.frames.push_back(frame);
}

// Feeds the stream in pieces of the given sizes (the last piece takes the
// rest), taking the frames after each piece.
Reading by_the_reader(const std::vector<uint8_t> &stream, const std::vector<std::size_t> &pieces)
{
    proto::FrameReader reader;
    Reading reading;
    std::size_t at = 0;
    for (const std::size_t piece : pieces) {
        const std::size_t n = std::min(piece, stream.size() - at);
        reader.feed(stream.data() + at, n);
        at += n;
        take_frames(reader, reading, false);
    }
    reader.feed(stream.data() + at, stream.size() - at);
    take_frames(reader, reading, false);
    take_frames(reader, reading, true);
    FUZZ_CHECK(!reader.pending(), "after a quiet line nothing waits");
    reading.discarded = reader.discarded();
    reading.broken = reader.broken_frames();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::vector<uint8_t> stream(data, data + size);
    // The split points follow from the stream itself (FNV-1a), so a crash
    // replays from its input alone.
    uint64_t split = 0xcbf29ce484222325u;
    for (const uint8_t byte : stream)
        split = (split ^ byte) * 0x100000001b3u;
    split |= 1;
    const std::size_t largest_piece = 1 + std::size_t(split >> 40) % std::max<std::size_t>(size, 1);

    const Reading expected = by_the_rules(stream);
    std::size_t framed = 0;
    for (const proto::Frame &frame : expected.frames)
        framed += proto::FRAME_OVERHEAD + frame.payload.size();
    FUZZ_CHECK(framed + expected.discarded == stream.size(), "every byte is in a frame or skipped");

    FUZZ_CHECK(by_the_reader(stream, {}) == expected, "the stream fed whole reads by the rules");

    std::vector<std::size_t> pieces;
    for (std::size_t fed = 0; fed < stream.size();) {
        // xorshift64: split points from the input's seed, empty pieces included.
        split ^= split << 13;
        split ^= split >> 7;
        split ^= split << 17;
        pieces.push_back(std::size_t(split % (largest_piece + 1)));
        fed += pieces.back();
    }
    FUZZ_CHECK(by_the_reader(stream, pieces) == expected,
               "the stream split at random points reads as fed whole");

    FUZZ_CHECK(by_the_reader(stream, std::vector<std::size_t>(stream.size(), 1)) == expected,
               "the stream fed byte by byte reads as fed whole");
    return 0;
}
