#pragma once

#include "problem.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

class QFile;

// The largest image the library's signed 32-bit length can describe.
constexpr qint64 MAX_FIRMWARE_SIZE = INT32_MAX;

// Memory for one firmware image, taken straight from the system and handed
// back to it whole when the buffer goes. The heap would keep a freed block of
// this size for later (glibc raises its mapping threshold after such a free),
// so every update would leave the tool one image larger.
class ImageBuffer
{
public:
    ImageBuffer() = default;
    // At least one byte, so that even an empty image has a valid first byte.
    // Empty (data() null) when the system has no memory to give.
    explicit ImageBuffer(std::size_t size);
    ~ImageBuffer();
    ImageBuffer(ImageBuffer &&other) noexcept;
    ImageBuffer &operator=(ImageBuffer &&other) noexcept;
    ImageBuffer(const ImageBuffer &) = delete;
    ImageBuffer &operator=(const ImageBuffer &) = delete;

    unsigned char *data() const { return _bytes; }

private:
    unsigned char *_bytes = nullptr;
    std::size_t _size = 0;
};

// A firmware image as the library takes it: the whole file, in the one buffer
// handed to the library, and its length.
struct FirmwareImage
{
    ImageBuffer bytes;
    int32_t length = 0;

    // The SHA-256 of exactly these bytes, 64 lower-case hex digits.
    QByteArray sha256_hex() const;
};

// How many readers fill an image of size bytes at once on a machine with
// cores cores: filling fresh memory is bound by one core's page faults and
// copying, so a large image goes faster in parts; a small one is not worth
// a thread.
int image_readers(qint64 size, int cores);

// Reads size bytes of the open file from its start into buffer, in
// image_readers() parts at once, each from its own offset of the one open
// file. Returns the bytes that form the file's start, fewer than size when the
// file ended earlier, or -1 when a read failed or the file's end moved
// between the parts, with *problem set (FileError, its message the reason alone,
// for the caller to frame).
qint64 read_image(QFile &file, unsigned char *buffer, qint64 size, Problem *problem);
