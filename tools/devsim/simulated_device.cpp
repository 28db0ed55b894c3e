/*
 * Answers a host's frames as the device would, one reply frame for each request, and keeps
 * accepted writes as files in the store folder. A greeting must succeed before other requests are
 * looked at. A firmware image then arrives as begin, data and end frames that share the transfer
 * state, while a key or an identity is done in a single frame. Files are built under a ".part"
 * name and renamed once complete, so a failed write leaves the previous file in place. With no
 * store folder the same checks run and nothing is saved.
 */
#include "simulated_device.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace proto = tolvik_protocol;

namespace {

// Larger images are refused rather than filling the disk of whoever runs this.
constexpr uint32_t MAX_IMAGE_SIZE = 512u * 1024 * 1024;

// Loops because write may accept only part of the data or be interrupted by a signal. A result of
// 0 counts as failure, since retrying it could spin forever; a size of 0 succeeds without a write.
bool write_fd(int fd, const uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Two lowercase digits per byte, high half first: 0xA5 becomes "a5".
std::string hex(const uint8_t *data, std::size_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += DIGITS[data[i] >> 4];
        out += DIGITS[data[i] & 0xF];
    }
    return out;
}

std::string json_string(const uint8_t *data, std::size_t size)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

bool store_file(const std::string &path, const uint8_t *data, std::size_t size)
{
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open applies only to a newly created file, so a leftover ".part" file
    // would keep its old permissions without fchmod.
    const bool written = fchmod(fd, 0600) == 0 && write_fd(fd, data, size);
    // The close stands first so that it runs even after a failed write, and its own error counts
    // too. The rename is reached only when everything before it succeeded.
    if (::close(fd) != 0 || !written || std::rename(part.c_str(), path.c_str()) != 0) {
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

SimulatedDevice::SimulatedDevice(DeviceOptions options) : _options(std::move(options)) { }

SimulatedDevice::~SimulatedDevice()
{
    abort_firmware();
}

std::string SimulatedDevice::store_path(const char *name) const
{
    return _options.store_dir + "/" + name;
}

// Can be called at any time, with or without a transfer open. The length, offset and checksum keep
// their old values, which is harmless because they are read only while _receiving is set and
// begin_firmware resets them.
void SimulatedDevice::abort_firmware()
{
    if (_image_fd >= 0) {
        ::close(_image_fd);
        ::unlink(store_path("firmware.bin.part").c_str());
        _image_fd = -1;
    }
    _receiving = false;
}

// Refusing any firmware frame also drops the whole transfer, so the host has to start again from
// the begin frame. A refused key or identity leaves a running transfer alone. The result is true
// so that handlers can return it directly as "this write has ended".
bool SimulatedDevice::refuse(std::vector<uint8_t> &reply, uint8_t request, uint8_t reason)
{
    const uint8_t payload[2] = {request, reason};
    proto::encode_frame(reply, proto::REFUSE, payload, sizeof payload);
    if (request == proto::FIRMWARE_BEGIN || request == proto::FIRMWARE_DATA
        || request == proto::FIRMWARE_END)
        abort_firmware();
    return true;
}

void SimulatedDevice::ack(std::vector<uint8_t> &reply, uint8_t request, uint32_t value)
{
    std::vector<uint8_t> payload {request};
    proto::put_u32(payload, value);
    proto::encode_frame(reply, proto::ACK, payload.data(), payload.size());
}

bool SimulatedDevice::handle(const proto::Frame &frame, std::vector<uint8_t> &reply)
{
    if (frame.type == proto::HELLO) {
        // Every call of the library starts with a greeting: whatever an
        // earlier session left half done is forgotten.
        abort_firmware();
        // Counts greetings, including those refused for their version.
        ++_sessions;
        if (frame.payload.size() < 2
            || proto::get_u16(frame.payload.data()) != proto::PROTOCOL_VERSION) {
            // A failed greeting also cancels an earlier successful one, so later requests are
            // refused until a matching version arrives.
            _greeted = false;
            return refuse(reply, proto::HELLO, proto::REFUSED_VERSION);
        }
        _greeted = true;
        std::vector<uint8_t> payload;
        proto::put_u16(payload, proto::PROTOCOL_VERSION);
        proto::put_u16(payload, static_cast<uint16_t>(proto::MAX_CHUNK_DATA));
        payload.push_back(proto::MAX_WINDOW);
        proto::encode_frame(reply, proto::HELLO_REPLY, payload.data(), payload.size());
        return false;
    }
    if (!_greeted)
        return refuse(reply, frame.type, proto::REFUSED_OUT_OF_ORDER);
    switch (frame.type) {
    case proto::FIRMWARE_BEGIN:
        return begin_firmware(frame, reply);
    case proto::FIRMWARE_DATA:
        return firmware_data(frame, reply);
    case proto::FIRMWARE_END:
        return end_firmware(frame, reply);
    case proto::KEY_WRITE:
        return write_key(frame, reply);
    case proto::IDENT_WRITE:
        return write_ident(frame, reply);
    default:
        return refuse(reply, frame.type, proto::REFUSED_MALFORMED);
    }
}

bool SimulatedDevice::begin_firmware(const proto::Frame &frame, std::vector<uint8_t> &reply)
{
    abort_firmware();
    if (frame.payload.size() != 4)
        return refuse(reply, frame.type, proto::REFUSED_MALFORMED);
    if (_options.reject_firmware)
        return refuse(reply, frame.type, proto::REFUSED_BY_DEVICE);
    const uint32_t length = proto::get_u32(frame.payload.data());
    if (length > MAX_IMAGE_SIZE)
        return refuse(reply, frame.type, proto::REFUSED_TOO_LARGE);
    if (!_options.store_dir.empty()) {
        // The image goes to disk chunk by chunk instead of being held in memory.
        _image_fd = ::open(store_path("firmware.bin.part").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // If only fchmod failed, the file is already open; refuse closes and removes it through
        // abort_firmware.
        if (_image_fd < 0 || fchmod(_image_fd, 0600) != 0)
            return refuse(reply, frame.type, proto::REFUSED_BY_DEVICE);
    }
    _receiving = true;
    _image_length = length;
    _image_received = 0;
    _image_crc = 0;
    ack(reply, frame.type, 0);
    return false;
}

bool SimulatedDevice::firmware_data(const proto::Frame &frame, std::vector<uint8_t> &reply)
{
    if (!_receiving)
        return refuse(reply, frame.type, proto::REFUSED_OUT_OF_ORDER);
    // Four bytes of offset and at least one byte of data.
    if (frame.payload.size() < 5)
        return refuse(reply, frame.type, proto::REFUSED_MALFORMED);
    // Chunks must arrive in order without gaps or repeats. After 100 bytes only offset 100 is
    // accepted; a chunk sent twice ends the transfer.
    if (proto::get_u32(frame.payload.data()) != _image_received)
        return refuse(reply, frame.type, proto::REFUSED_OUT_OF_ORDER);
    const uint8_t *data = frame.payload.data() + 4;
    const std::size_t size = frame.payload.size() - 4;
    // _image_received never exceeds _image_length, so the subtraction cannot wrap. With 10 bytes
    // announced and 8 received, a chunk of 3 is refused because only 2 remain.
    if (size > _image_length - _image_received)
        return refuse(reply, frame.type, proto::REFUSED_TOO_LARGE);
    if (_image_fd >= 0 && !write_fd(_image_fd, data, size))
        return refuse(reply, frame.type, proto::REFUSED_BY_DEVICE);
    // The checksum is carried from chunk to chunk, so the end frame can be checked without reading
    // the image back.
    _image_crc = proto::crc32(data, size, _image_crc);
    _image_received += static_cast<uint32_t>(size);
    ack(reply, frame.type, _image_received);
    return false;
}

bool SimulatedDevice::end_firmware(const proto::Frame &frame, std::vector<uint8_t> &reply)
{
    if (!_receiving || _image_received != _image_length)
        return refuse(reply, frame.type, proto::REFUSED_OUT_OF_ORDER);
    if (frame.payload.size() != 4)
        return refuse(reply, frame.type, proto::REFUSED_MALFORMED);
    if (proto::get_u32(frame.payload.data()) != _image_crc)
        return refuse(reply, frame.type, proto::REFUSED_IMAGE_CRC);
    if (_image_fd >= 0) {
        const bool closed = ::close(_image_fd) == 0;
        // Cleared before the rename so that abort_firmware, called by refuse, does not close the
        // descriptor a second time. It then no longer removes the partial file either, hence the
        // unlink below.
        _image_fd = -1;
        const std::string part = store_path("firmware.bin.part");
        if (!closed || std::rename(part.c_str(), store_path("firmware.bin").c_str()) != 0) {
            ::unlink(part.c_str());
            return refuse(reply, frame.type, proto::REFUSED_BY_DEVICE);
        }
    }
    _receiving = false;
    ack(reply, frame.type, _image_length);
    return true;
}

// The payload is stored as it came, with no check of its size or format.
bool SimulatedDevice::write_key(const proto::Frame &frame, std::vector<uint8_t> &reply)
{
    if (_options.reject_key)
        return refuse(reply, frame.type, proto::REFUSED_BY_DEVICE);
    if (!_options.store_dir.empty()
        && !store_file(store_path("key.bin"), frame.payload.data(), frame.payload.size()))
        return refuse(reply, frame.type, proto::REFUSED_BY_DEVICE);
    ack(reply, frame.type, 0);
    return true;
}

bool SimulatedDevice::write_ident(const proto::Frame &frame, std::vector<uint8_t> &reply)
{
    // key length (16 bits), key, serial number (32 bits), version length (8 bits), version
    const std::vector<uint8_t> &p = frame.payload;
    if (p.size() < 2)
        return refuse(reply, frame.type, proto::REFUSED_MALFORMED);
    const std::size_t key_size = proto::get_u16(p.data());
    // The 5 is the serial number (4 bytes) plus the version length (1 byte). This must hold before
    // either is read, as key_size comes from the frame.
    if (p.size() < 2 + key_size + 5)
        return refuse(reply, frame.type, proto::REFUSED_MALFORMED);
    const uint8_t *key = p.data() + 2;
    const uint32_t serial_number = proto::get_u32(key + key_size);
    const std::size_t version_size = key[key_size + 4];
    const uint8_t *version = key + key_size + 5;
    // The lengths must account for the whole frame: a 3-byte key and a 2-byte version need exactly
    // 2 + 3 + 5 + 2 = 12 bytes.
    if (p.size() != 2 + key_size + 5 + version_size)
        return refuse(reply, frame.type, proto::REFUSED_MALFORMED);
    // Tested after the layout, so a malformed frame is reported as malformed even when identities
    // are set to be rejected.
    if (_options.reject_ident)
        return refuse(reply, frame.type, proto::REFUSED_BY_DEVICE);
    if (!_options.store_dir.empty()) {
        const std::string json = "{\n    \"serial_number\": " + std::to_string(serial_number)
            + ",\n    \"hardware_version\": " + json_string(version, version_size)
            + ",\n    \"key_hex\": \"" + hex(key, key_size) + "\"\n}\n";
        if (!store_file(store_path("ident.json"), reinterpret_cast<const uint8_t *>(json.data()),
                        json.size()))
            return refuse(reply, frame.type, proto::REFUSED_BY_DEVICE);
    }
    // The acknowledgement returns the serial number as it was decoded, where a key write returns
    // 0.
    ack(reply, frame.type, serial_number);
    return true;
}
