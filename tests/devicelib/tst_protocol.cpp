// Framing and CRC-32 shared by the device library and the simulator.

#include "protocol.h"

#include <QtTest>

namespace proto = tolvik_protocol;

Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

std::vector<uint8_t> frame_bytes(uint8_t type, const QByteArray &payload)
{
    std::vector<uint8_t> out;
    proto::encode_frame(out, type, reinterpret_cast<const uint8_t *>(payload.constData()),
                        static_cast<std::size_t>(payload.size()));
    return out;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list)
{
    return std::vector<uint8_t>(list);
}

} // namespace

class TestProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crc32_matches_the_ieee_check_values_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint32>("crc");
        QTest::newRow("nothing has CRC zero") << QByteArray() << quint32(0);
        QTest::newRow("the digits one to nine give the standard check value")
            << QByteArray("123456789") << quint32(0xCBF43926);
        QTest::newRow("a sentence gives zlib's value")
            << QByteArray("The quick brown fox jumps over the lazy dog") << quint32(0x414FA339);
    }

    void crc32_matches_the_ieee_check_values()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint32, crc);
        QCOMPARE(proto::crc32(reinterpret_cast<const uint8_t *>(data.constData()),
                              static_cast<std::size_t>(data.size())),
                 crc);
    }

    void crc32_continues_over_pieces()
    {
        const QByteArray data("123456789");
        const auto *p = reinterpret_cast<const uint8_t *>(data.constData());
        QCOMPARE(proto::crc32(p + 4, 5, proto::crc32(p, 4)), quint32(0xCBF43926));
    }

    // The eight-byte steps must give what the definition gives one bit at a
    // time, at every length and every start address (a step may straddle any
    // word boundary, and a tail of 0 to 7 bytes follows).
    void crc32_agrees_with_its_bitwise_definition_at_every_length_and_alignment()
    {
        std::vector<uint8_t> data(4096 + 8);
        uint32_t seed = 12345;
        for (uint8_t &byte : data) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 16);
        }
        const auto bitwise = [](const uint8_t *p, std::size_t size, uint32_t crc) {
            crc = ~crc;
            for (std::size_t i = 0; i < size; ++i) {
                crc ^= p[i];
                for (int k = 0; k < 8; ++k)
                    crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
            }
            return ~crc;
        };
        for (std::size_t start = 0; start < 8; ++start) {
            for (std::size_t size = 0; size <= 80; ++size) {
                QCOMPARE(proto::crc32(data.data() + start, size, 0x1234u),
                         bitwise(data.data() + start, size, 0x1234u));
            }
            QCOMPARE(proto::crc32(data.data() + start, 4096),
                     bitwise(data.data() + start, 4096, 0));
        }
    }

    void reader_finds_frames_data()
    {
        QTest::addColumn<std::vector<uint8_t>>("stream");
        QTest::addColumn<int>("frames");

        const std::vector<uint8_t> hello = frame_bytes(proto::HELLO, QByteArray("\x01\x00", 2));
        const std::vector<uint8_t> key = frame_bytes(proto::KEY_WRITE, QByteArray("secret"));
        std::vector<uint8_t> broken = key;
        broken[6] ^= 0x01;
        std::vector<uint8_t> huge_length = bytes({proto::START_OF_FRAME, proto::ACK, 0xFF, 0xFF});

        QTest::newRow("two frames back to back are two frames") << hello + key << 2;
        QTest::newRow("noise before a frame is skipped") << bytes({0x00, 0x13, 0xFF}) + key << 1;
        QTest::newRow("a start marker in the noise does not hide the next frame")
            << bytes({proto::START_OF_FRAME, 0x10, 0x05, 0x00, 0x01}) + key << 1;
        QTest::newRow("a frame with a flipped bit is dropped, the next one kept")
            << broken + hello << 1;
        QTest::newRow("an impossible length is taken for noise") << huge_length + hello << 1;
        QTest::newRow("an identity frame with the longest key and version is a frame")
            << frame_bytes(proto::IDENT_WRITE,
                           QByteArray(int(2 + proto::MAX_KEY_SIZE + 4 + 1
                                          + proto::MAX_HARDWARE_VERSION_SIZE),
                                      'i'))
            << 1;
        QTest::newRow("an empty payload is a frame")
            << frame_bytes(proto::HELLO, QByteArray()) << 1;
    }

    void reader_finds_frames()
    {
        QFETCH(std::vector<uint8_t>, stream);
        QFETCH(int, frames);

        // Byte by byte and all at once must give the same frames.
        for (const std::size_t piece : {std::size_t(1), stream.size()}) {
            proto::FrameReader reader;
            int found = 0;
            proto::Frame frame;
            for (std::size_t i = 0; i < stream.size(); i += piece) {
                reader.feed(stream.data() + i, std::min(piece, stream.size() - i));
                while (reader.next(frame))
                    ++found;
            }
            QCOMPARE(found, frames);
        }
    }

    void reader_returns_type_and_payload()
    {
        const QByteArray payload = QByteArray("\x00\x01\xA5\xFF", 4);
        const std::vector<uint8_t> stream = frame_bytes(proto::FIRMWARE_DATA, payload);
        proto::FrameReader reader;
        reader.feed(stream.data(), stream.size());
        proto::Frame frame;
        QVERIFY(reader.next(frame));
        QCOMPARE(frame.type, uint8_t(proto::FIRMWARE_DATA));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame.payload.data()),
                            static_cast<int>(frame.payload.size())),
                 payload);
        QVERIFY(!reader.next(frame));
        QCOMPARE(reader.discarded(), std::size_t(0));
    }

    void reader_stays_small_on_endless_noise()
    {
        proto::FrameReader reader;
        std::vector<uint8_t> noise(4096);
        quint32 state = 12345;
        proto::Frame frame;
        int frames = 0;
        for (int round = 0; round < 2000; ++round) {
            for (auto &b : noise) {
                state = state * 1103515245u + 12345u;
                b = static_cast<uint8_t>(state >> 24);
            }
            reader.feed(noise.data(), noise.size());
            while (reader.next(frame))
                ++frames;
        }
        QCOMPARE(frames, 0);
        QVERIFY(reader.discarded() > 8000000);
    }
};

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
