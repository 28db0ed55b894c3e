#include "device/firmware_file.h"

#include "files/regular_file.h"

#include <QCryptographicHash>

namespace {

constexpr qint64 CHUNK_SIZE = 1 << 20;

} // namespace

bool FirmwareFile::open(const QString &path, Problem *problem)
{
    _size = -1;
    Problem why;
    if (!open_regular_file(_file, path, &why))
        return fail(why.kind, why.reason, problem);
    _size = _file.size();
    if (_size > MAX_FIRMWARE_SIZE) {
        _file.close();
        return report(problem,
                      Problem::failure(Problem::Kind::TooLarge,
                                       QStringLiteral("Firmware file is too large: %1 "
                                                      "bytes; the largest is %2")
                                           .arg(_size)
                                           .arg(MAX_FIRMWARE_SIZE)));
    }
    return true;
}

bool FirmwareFile::fail(Problem::Kind kind, const QString &reason, Problem *problem)
{
    _file.close();
    if (kind == Problem::Kind::Cancelled)
        return report(problem, Problem::failure(kind, QStringLiteral("Cancelled")));
    return report(
        problem,
        Problem::failure(kind, QStringLiteral("Cannot read firmware file: ") + reason, reason));
}

std::optional<FirmwareImage> FirmwareFile::read_image(Problem *problem)
{
    if (!_file.isOpen()) {
        fail(Problem::Kind::FileError, QStringLiteral("not open"), problem);
        return std::nullopt;
    }
    // The file's bytes as they are now, copied: a file changed while the
    // library runs cannot change what it sends.
    ImageBuffer bytes(static_cast<size_t>(_size));
    if (!bytes.data()) {
        fail(Problem::Kind::FileError, QStringLiteral("not enough memory for %1 bytes").arg(_size),
             problem);
        return std::nullopt;
    }
    Problem why;
    // A file that shrank since its size was taken: what is there is the whole file.
    const qint64 done = ::read_image(_file, bytes.data(), _size, &why);
    if (done < 0) {
        fail(why.kind, why.reason, problem);
        return std::nullopt;
    }
    // Grown since its size was taken: the image would not be the whole file.
    char probe;
    if (_file.seek(_size) && _file.read(&probe, 1) > 0) {
        fail(Problem::Kind::FileError, QStringLiteral("the file changed while it was read"),
             problem);
        return std::nullopt;
    }
    FirmwareImage image;
    image.bytes = std::move(bytes);
    image.length = static_cast<int32_t>(done);
    return image;
}

std::optional<QByteArray> FirmwareFile::sha256_hex(const std::atomic_bool &cancelled,
                                                   Problem *problem)
{
    if (!_file.isOpen()) {
        fail(Problem::Kind::FileError, QStringLiteral("not open"), problem);
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(static_cast<int>(CHUNK_SIZE), Qt::Uninitialized);
    for (;;) {
        if (cancelled) {
            fail(Problem::Kind::Cancelled, QString(), problem);
            return std::nullopt;
        }
        const qint64 got = _file.read(chunk.data(), CHUNK_SIZE);
        if (got < 0) {
            fail(Problem::Kind::FileError, _file.errorString(), problem);
            return std::nullopt;
        }
        if (got == 0)
            break;
        hash.addData(chunk.constData(), static_cast<int>(got));
    }
    return hash.result().toHex();
}

std::optional<FirmwareImage> read_firmware_image(const QString &path, Problem *problem)
{
    FirmwareFile file;
    if (!file.open(path, problem))
        return std::nullopt;
    return file.read_image(problem);
}
