// The device library: each entry point opens the port named by the device
// URL, greets the device, performs one write and closes the port. The wire
// protocol is in protocol.h and docs/protocol.md.

#include "tolviklib.h"

#include "protocol.h"
#include "serial_line.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

namespace {

namespace proto = tolvik_protocol;
using Clock = std::chrono::steady_clock;

// More noise than two largest frames without one good frame: the line carries
// no device speaking this protocol, and waiting longer would not help.
constexpr std::size_t NOISE_LIMIT = 2 * (proto::MAX_PAYLOAD + proto::FRAME_OVERHEAD);

// Zeroes bytes that held the key before their memory goes back to the heap.
// The volatile access keeps the compiler from dropping stores to memory that
// is about to be released.
void secure_wipe(std::vector<uint8_t> &bytes)
{
    volatile uint8_t *p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
}

// Wipes a buffer however the scope that fills it is left.
class WipeOnExit
{
public:
    explicit WipeOnExit(std::vector<uint8_t> &bytes) : _bytes(bytes) { }
    ~WipeOnExit() { secure_wipe(_bytes); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    std::vector<uint8_t> &_bytes;
};

class Session
{
public:
    Session() = default;
    ~Session() { secure_wipe(_out); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int32_t open(const char *url)
    {
        std::string port;
        if (!tolviklib::port_from_url(url, port))
            return TOLVIKLIB_E_URL;
        return _line.open(port);
    }

    int32_t handshake()
    {
        std::vector<uint8_t> payload;
        proto::put_u16(payload, proto::PROTOCOL_VERSION);
        proto::put_u16(payload, static_cast<uint16_t>(proto::MAX_CHUNK_DATA));
        int32_t result = send(proto::HELLO, payload.data(), payload.size());
        if (result != TOLVIKLIB_OK)
            return result;
        proto::Frame reply;
        if ((result = receive(reply)) != TOLVIKLIB_OK)
            return result;
        if (reply.type == proto::REFUSE)
            return refusal(proto::HELLO, reply);
        if (reply.type != proto::HELLO_REPLY || reply.payload.size() != 5)
            return TOLVIKLIB_E_FRAME;
        const uint16_t version = proto::get_u16(reply.payload.data());
        const uint16_t chunk = proto::get_u16(reply.payload.data() + 2);
        const uint8_t window = reply.payload[4];
        if (version != proto::PROTOCOL_VERSION || chunk == 0 || window == 0)
            return TOLVIKLIB_E_FRAME;
        _chunk = std::min<std::size_t>(chunk, proto::MAX_CHUNK_DATA);
        _window = std::min<std::size_t>(window, proto::MAX_WINDOW);
        return TOLVIKLIB_OK;
    }

    // The frame may hold the key: the previous one is wiped before it is
    // dropped, and encode_frame() reserves the whole frame at once, so a
    // buffer given up on growing holds nothing but zeros.
    int32_t send(uint8_t type, const uint8_t *payload, std::size_t size)
    {
        secure_wipe(_out);
        _out.clear();
        proto::encode_frame(_out, type, payload, size);
        return _line.write_all(_out.data(), _out.size(), proto::ANSWER_TIMEOUT_MS);
    }

    // Waits for the acknowledgement of request and hands back its value.
    // With wait false, takes one only if it has already arrived, and says
    // in *arrived whether it had.
    int32_t expect_ack(uint8_t request, uint32_t *value = nullptr, bool wait = true,
                       bool *arrived = nullptr)
    {
        proto::Frame reply;
        if (!wait) {
            *arrived = _reader.next(reply);
            if (!*arrived)
                return TOLVIKLIB_OK;
        }
        const int32_t result = wait ? receive(reply) : TOLVIKLIB_OK;
        if (result != TOLVIKLIB_OK)
            return result;
        if (reply.type == proto::REFUSE)
            return refusal(request, reply);
        if (reply.type != proto::ACK || reply.payload.size() != 5 || reply.payload[0] != request)
            return TOLVIKLIB_E_FRAME;
        if (value != nullptr)
            *value = proto::get_u32(reply.payload.data() + 1);
        return TOLVIKLIB_OK;
    }

    int32_t send_image(const unsigned char *image, uint32_t length)
    {
        std::vector<uint8_t> payload;
        proto::put_u32(payload, length);
        int32_t result = send(proto::FIRMWARE_BEGIN, payload.data(), payload.size());
        if (result != TOLVIKLIB_OK || (result = expect_ack(proto::FIRMWARE_BEGIN)) != TOLVIKLIB_OK)
            return result;

        // Up to _window chunks travel unacknowledged; each acknowledgement
        // names the offset that the device expects next. The chunks that fit
        // the window go out in one write, and every acknowledgement that has
        // already arrived is taken before the next write: fewer, larger
        // writes and reads for the same bytes on the line.
        uint32_t crc = 0;
        uint32_t sent = 0;
        std::deque<uint32_t> pending;
        while (sent < length || !pending.empty()) {
            _out.clear();
            while (sent < length && pending.size() < _window) {
                const uint32_t size =
                    static_cast<uint32_t>(std::min<std::size_t>(_chunk, length - sent));
                payload.clear();
                proto::put_u32(payload, sent);
                payload.insert(payload.end(), image + sent, image + sent + size);
                crc = proto::crc32(image + sent, size, crc);
                proto::encode_frame(_out, proto::FIRMWARE_DATA, payload.data(), payload.size());
                sent += size;
                pending.push_back(sent);
            }
            if (!_out.empty()
                && (result = _line.write_all(_out.data(), _out.size(), proto::ANSWER_TIMEOUT_MS))
                    != TOLVIKLIB_OK)
                return result;
            // Waits while more than half the window is in flight (or for the
            // last acknowledgements), so that each write carries at least
            // half a window and the device answers several chunks at a time.
            bool arrived = true;
            bool wait = true;
            while (arrived && !pending.empty()) {
                uint32_t next = 0;
                if ((result = expect_ack(proto::FIRMWARE_DATA, &next, wait, &arrived))
                    != TOLVIKLIB_OK)
                    return result;
                if (!arrived)
                    break;
                if (next != pending.front())
                    return TOLVIKLIB_E_FRAME;
                pending.pop_front();
                wait = sent == length || pending.size() > _window / 2;
            }
        }

        payload.clear();
        proto::put_u32(payload, crc);
        result = send(proto::FIRMWARE_END, payload.data(), payload.size());
        return result != TOLVIKLIB_OK ? result : expect_ack(proto::FIRMWARE_END);
    }

private:
    // Takes the next good frame from the line. Silence ends in TIMEOUT, noise
    // in FRAME, a vanished line in LINE_LOST.
    int32_t receive(proto::Frame &frame)
    {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(proto::ANSWER_TIMEOUT_MS);
        _reader.reset_discarded();
        bool stalled = false;
        for (;;) {
            if (_reader.next(frame, stalled)) {
                _reader.reset_discarded();
                return TOLVIKLIB_OK;
            }
            if (_reader.discarded() > NOISE_LIMIT)
                return TOLVIKLIB_E_FRAME;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return _reader.discarded() > 0 ? TOLVIKLIB_E_FRAME : TOLVIKLIB_E_TIMEOUT;
            const int wait = _reader.pending()
                ? std::min<int>(proto::STALL_MS, static_cast<int>(left))
                : static_cast<int>(left);
            const int n = _line.read_some(_in, sizeof _in, wait);
            if (n < 0)
                return n;
            _reader.feed(_in, static_cast<std::size_t>(n));
            stalled = n == 0;
        }
    }

    static int32_t refusal(uint8_t request, const proto::Frame &reply)
    {
        if (reply.payload.size() != 2 || reply.payload[0] != request)
            return TOLVIKLIB_E_FRAME;
        return reply.payload[1] == proto::REFUSED_IMAGE_CRC ? TOLVIKLIB_E_CRC : TOLVIKLIB_E_REFUSED;
    }

    tolviklib::SerialLine _line;
    proto::FrameReader _reader;
    std::vector<uint8_t> _out;
    uint8_t _in[4096];
    std::size_t _chunk = proto::MAX_CHUNK_DATA;
    std::size_t _window = 1;
};

// Opens a session, greets the device and runs the write; the port is closed
// when the session goes out of scope, whatever the outcome.
template<typename Write> int32_t run_session(const char *url, Write write)
{
    try {
        Session session;
        int32_t result = session.open(url);
        if (result == TOLVIKLIB_OK)
            result = session.handshake();
        if (result == TOLVIKLIB_OK)
            result = write(session);
        return result;
    } catch (const std::bad_alloc &) {
        return TOLVIKLIB_E_INTERNAL;
    }
}

void put_text(std::vector<uint8_t> &out, const char *text, std::size_t size)
{
    out.insert(out.end(), reinterpret_cast<const uint8_t *>(text),
               reinterpret_cast<const uint8_t *>(text) + size);
}

} // namespace

extern "C" {

int32_t TOLVIKLIB_CALL qarn_firmware_update(const char *url, const unsigned char *image,
                                            int32_t length)
{
    // An empty image may come without a buffer at all.
    if (url == nullptr || length < 0 || (image == nullptr && length > 0))
        return TOLVIKLIB_E_ARGUMENT;
    return run_session(url, [image, length](Session &session) {
        return session.send_image(image, static_cast<uint32_t>(length));
    });
}

int32_t TOLVIKLIB_CALL qarn_write_key(const char *url, const char *key)
{
    if (url == nullptr || key == nullptr)
        return TOLVIKLIB_E_ARGUMENT;
    const std::size_t key_size = std::strlen(key);
    if (key_size > proto::MAX_KEY_SIZE)
        return TOLVIKLIB_E_ARGUMENT;
    return run_session(url, [key, key_size](Session &session) {
        const int32_t result =
            session.send(proto::KEY_WRITE, reinterpret_cast<const uint8_t *>(key), key_size);
        return result != TOLVIKLIB_OK ? result : session.expect_ack(proto::KEY_WRITE);
    });
}

int32_t TOLVIKLIB_CALL qarn_write_ident(const char *url, const char *key, uint32_t serial_number,
                                        const char *hardware_version)
{
    if (url == nullptr || key == nullptr || hardware_version == nullptr)
        return TOLVIKLIB_E_ARGUMENT;
    const std::size_t key_size = std::strlen(key);
    const std::size_t version_size = std::strlen(hardware_version);
    if (key_size > proto::MAX_KEY_SIZE || version_size > proto::MAX_HARDWARE_VERSION_SIZE)
        return TOLVIKLIB_E_ARGUMENT;
    return run_session(url, [&](Session &session) {
        std::vector<uint8_t> payload;
        const WipeOnExit wipe(payload);
        // All at once: growing step by step would leave copies of the key
        // in the buffers given up on the way.
        payload.reserve(2 + key_size + 4 + 1 + version_size);
        proto::put_u16(payload, static_cast<uint16_t>(key_size));
        put_text(payload, key, key_size);
        proto::put_u32(payload, serial_number);
        payload.push_back(static_cast<uint8_t>(version_size));
        put_text(payload, hardware_version, version_size);
        const int32_t result = session.send(proto::IDENT_WRITE, payload.data(), payload.size());
        return result != TOLVIKLIB_OK ? result : session.expect_ack(proto::IDENT_WRITE);
    });
}
}
