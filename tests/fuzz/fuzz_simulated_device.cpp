// The simulator's request handling, in process: every request, well formed or
// not, gets exactly one answer, one whole frame with a good CRC of a type the
// device sends, laid out as the protocol says, and the answer that a model of
// the device written here from the protocol's exchanges expects. Runs with
// a store folder check that it then holds exactly the key and the image that
// were accepted last.
//
// The input is a trace: a byte of options (1, 2, 4: refuse firmware, key,
// identity; 8: keep a store), then each request as type, 16-bit length and
// payload.

#include "fuzz_check.h"
#include "protocol.h"
#include "reference_crc32.h"
#include "simulated_device.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace proto = tolvik_protocol;

namespace {

constexpr uint32_t MAX_IMAGE_SIZE = 512u * 1024 * 1024;

uint32_t crc_of(const std::vector<uint8_t> &data)
{
    return reference_crc32(data.data(), data.size());
}

uint32_t u32_at(const std::vector<uint8_t> &p, std::size_t at)
{
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16
        | uint32_t(p[at + 3]) << 24;
}

struct Answer
{
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    bool ends_write = false;
};

Answer ack(uint8_t request, uint32_t value, bool ends_write)
{
    Answer a {proto::ACK, {request}, ends_write};
    for (int shift = 0; shift < 32; shift += 8)
        a.payload.push_back(uint8_t(value >> shift));
    return a;
}

Answer refuse(uint8_t request, uint8_t reason)
{
    return {proto::REFUSE, {request, reason}, true};
}

// The device as the protocol describes it.
struct Model
{
    DeviceOptions options;
    bool greeted = false;
    bool receiving = false;
    uint32_t image_length = 0;
    std::vector<uint8_t> image;
    // What the store folder must hold.
    std::optional<std::vector<uint8_t>> stored_key;
    std::optional<std::vector<uint8_t>> stored_image;

    Answer answer(const proto::Frame &f)
    {
        const std::vector<uint8_t> &p = f.payload;
        const bool firmware = f.type == proto::FIRMWARE_BEGIN || f.type == proto::FIRMWARE_DATA
            || f.type == proto::FIRMWARE_END;
        if (f.type == proto::HELLO) {
            receiving = false;
            greeted = p.size() >= 2 && p[0] == 1 && p[1] == 0;
            if (!greeted)
                return refuse(f.type, proto::REFUSED_VERSION);
            // version 1, chunks of 4096 bytes, thirty-two in flight
            return {proto::HELLO_REPLY, {1, 0, 0x00, 0x10, 32}, false};
        }
        const Answer a = greeted ? answer_greeted(f) : refuse(f.type, proto::REFUSED_OUT_OF_ORDER);
        if (firmware && a.type == proto::REFUSE)
            receiving = false;
        return a;
    }

    Answer answer_greeted(const proto::Frame &f)
    {
        const std::vector<uint8_t> &p = f.payload;
        switch (f.type) {
        case proto::FIRMWARE_BEGIN:
            receiving = false;
            if (p.size() != 4)
                return refuse(f.type, proto::REFUSED_MALFORMED);
            if (options.reject_firmware)
                return refuse(f.type, proto::REFUSED_BY_DEVICE);
            if (u32_at(p, 0) > MAX_IMAGE_SIZE)
                return refuse(f.type, proto::REFUSED_TOO_LARGE);
            receiving = true;
            image_length = u32_at(p, 0);
            image.clear();
            return ack(f.type, 0, false);
        case proto::FIRMWARE_DATA:
            if (!receiving)
                return refuse(f.type, proto::REFUSED_OUT_OF_ORDER);
            if (p.size() < 5)
                return refuse(f.type, proto::REFUSED_MALFORMED);
            if (u32_at(p, 0) != image.size())
                return refuse(f.type, proto::REFUSED_OUT_OF_ORDER);
            if (p.size() - 4 > image_length - image.size())
                return refuse(f.type, proto::REFUSED_TOO_LARGE);
            image.insert(image.end(), p.begin() + 4, p.end());
            return ack(f.type, uint32_t(image.size()), false);
        case proto::FIRMWARE_END:
            if (!receiving || image.size() != image_length)
                return refuse(f.type, proto::REFUSED_OUT_OF_ORDER);
            if (p.size() != 4)
                return refuse(f.type, proto::REFUSED_MALFORMED);
            if (u32_at(p, 0) != crc_of(image))
                return refuse(f.type, proto::REFUSED_IMAGE_CRC);
            receiving = false;
            stored_image = image;
            return ack(f.type, image_length, true);
        case proto::KEY_WRITE:
            if (options.reject_key)
                return refuse(f.type, proto::REFUSED_BY_DEVICE);
            stored_key = p;
            return ack(f.type, 0, true);
        case proto::IDENT_WRITE: {
            if (p.size() < 2)
                return refuse(f.type, proto::REFUSED_MALFORMED);
            const std::size_t key_size = p[0] | std::size_t(p[1]) << 8;
            if (p.size() < 2 + key_size + 4 + 1
                || p.size() != 2 + key_size + 4 + 1 + p[2 + key_size + 4])
                return refuse(f.type, proto::REFUSED_MALFORMED);
            if (options.reject_ident)
                return refuse(f.type, proto::REFUSED_BY_DEVICE);
            return ack(f.type, u32_at(p, 2 + key_size), true);
        }
        default:
            return refuse(f.type, proto::REFUSED_MALFORMED);
        }
    }
};

// The one frame that reply must be, checked by hand: start marker, length,
// CRC over type, length and payload, no byte before or after it.
Answer only_frame(const std::vector<uint8_t> &reply)
{
    FUZZ_CHECK(reply.size() >= proto::FRAME_OVERHEAD, "a request gets an answer");
    FUZZ_CHECK(reply[0] == proto::START_OF_FRAME, "the answer starts with the marker");
    const std::size_t length = reply[2] | std::size_t(reply[3]) << 8;
    FUZZ_CHECK(reply.size() == proto::FRAME_OVERHEAD + length,
               "the answer is exactly one frame, nothing before or after it");
    const std::vector<uint8_t> covered(reply.begin() + 1, reply.begin() + 4 + long(length));
    FUZZ_CHECK(u32_at(reply, 4 + length) == crc_of(covered), "the answer's CRC is good");
    Answer a;
    a.type = reply[1];
    a.payload.assign(reply.begin() + 4, reply.begin() + 4 + long(length));
    const bool laid_out = (a.type == proto::HELLO_REPLY && length == 5)
        || (a.type == proto::ACK && length == 5) || (a.type == proto::REFUSE && length == 2);
    FUZZ_CHECK(laid_out, "the answer is a HELLO_REPLY, ACK or REFUSE of its size");
    return a;
}

std::optional<std::vector<uint8_t>> stored(const QString &dir, const char *name)
{
    QFile file(QDir(dir).filePath(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The next request of the trace: type, length (16 bits, little-endian, at
// most what a frame may carry) and as much of the payload as the input holds.
std::optional<proto::Frame> next_request(const uint8_t *&data, const uint8_t *end)
{
    if (end - data < 3)
        return std::nullopt;
    proto::Frame f;
    f.type = data[0];
    const std::size_t length =
        std::min<std::size_t>(data[1] | std::size_t(data[2]) << 8, proto::MAX_PAYLOAD);
    data += 3;
    const std::size_t taken = std::min(length, std::size_t(end - data));
    f.payload.assign(data, data + taken);
    data += taken;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    // A trace: one byte of options, then the requests one after the other.
    if (size == 0)
        return 0;
    const uint8_t *const end = data + size;
    DeviceOptions options;
    options.reject_firmware = data[0] & 1;
    options.reject_key = data[0] & 2;
    options.reject_ident = data[0] & 4;
    QTemporaryDir store;
    if (data[0] & 8) {
        FUZZ_CHECK(store.isValid(), "the store folder is made");
        options.store_dir = QFile::encodeName(store.path()).toStdString();
    }
    ++data;

    Model model;
    model.options = options;
    SimulatedDevice device(options);
    std::vector<uint8_t> reply;
    while (const std::optional<proto::Frame> request = next_request(data, end)) {
        reply.clear();
        const bool ends_write = device.handle(*request, reply);
        const Answer answer = only_frame(reply);
        const Answer expected = model.answer(*request);
        FUZZ_CHECK(answer.type == expected.type && answer.payload == expected.payload,
                   "the answer is the one the protocol gives");
        FUZZ_CHECK(ends_write == expected.ends_write,
                   "an answer ends a write exactly when it refuses or completes one");
        if (answer.type != proto::HELLO_REPLY)
            FUZZ_CHECK(answer.payload[0] == request->type, "the answer names the request");
    }

    if (!options.store_dir.empty()) {
        const QString dir = store.path();
        FUZZ_CHECK(stored(dir, "key.bin") == model.stored_key, "the store holds the accepted key");
        FUZZ_CHECK(stored(dir, "firmware.bin") == model.stored_image,
                   "the store holds the accepted image");
    }
    return 0;
}
