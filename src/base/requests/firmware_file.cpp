#include "requests/firmware_file.h"

#include "files/regular_file.h"

#include <QCryptographicHash>

namespace {

constexpr qint64 CHUNK_SIZE = 1 << 20;

FirmwareFile::Fault fault_of(OpenedFile found)
{
    switch (found) {
    case OpenedFile::Regular:
        return FirmwareFile::Fault::None;
    case OpenedFile::Missing:
        return FirmwareFile::Fault::Missing;
    case OpenedFile::Folder:
        return FirmwareFile::Fault::Folder;
    case OpenedFile::NotRegular:
        return FirmwareFile::Fault::NotRegular;
    case OpenedFile::Unreadable:
        break;
    }
    return FirmwareFile::Fault::Unreadable;
}

} // namespace

bool check_firmware_path(const QString &path, Problem *problem)
{
    if (path.isEmpty())
        return report(problem, Problem::warning(QStringLiteral("You must specify firmware file")));
    return true;
}

FirmwareFile::FirmwareFile(const QString &path)
{
    Problem why;
    const OpenedFile found = open_regular_file(_file, path, &why);
    if (found != OpenedFile::Regular) {
        fail(fault_of(found), why.message, nullptr);
        return;
    }
    _size = _file.size();
    if (_size > MAX_FIRMWARE_SIZE)
        fail(Fault::TooLarge, QString(), nullptr);
}

bool FirmwareFile::fail(Fault fault, const QString &reason, Problem *problem)
{
    _fault = fault;
    _reason = reason;
    _file.close();
    return refuse_unless_open(problem);
}

bool FirmwareFile::refuse_unless_open(Problem *problem)
{
    switch (_fault) {
    case Fault::None:
        return true;
    case Fault::TooLarge:
        return report(problem,
                      Problem::refusal(QStringLiteral("Firmware file is too large: %1 "
                                                      "bytes; the largest is %2")
                                           .arg(_size)
                                           .arg(MAX_FIRMWARE_SIZE)));
    case Fault::Cancelled:
        return report(problem, Problem::failure(QStringLiteral("Cancelled")));
    case Fault::Missing:
    case Fault::Folder:
    case Fault::NotRegular:
    case Fault::Unreadable:
        break;
    }
    return report(problem,
                  Problem::failure(QStringLiteral("Cannot read firmware file: ") + _reason));
}

std::optional<FirmwareImage> FirmwareFile::read_image(Problem *problem)
{
    if (!refuse_unless_open(problem))
        return std::nullopt;
    // The file's bytes as they are now, copied: a file changed while the
    // library runs cannot change what it sends.
    ImageBuffer bytes(static_cast<size_t>(_size));
    if (!bytes.data()) {
        fail(Fault::Unreadable, QStringLiteral("not enough memory for %1 bytes").arg(_size),
             problem);
        return std::nullopt;
    }
    QString error;
    // A file that shrank since its size was taken: what is there is the whole file.
    const qint64 done = ::read_image(_file, bytes.data(), _size, &error);
    if (done < 0) {
        fail(Fault::Unreadable, error, problem);
        return std::nullopt;
    }
    // Grown since its size was taken: the image would not be the whole file.
    char probe;
    if (_file.seek(_size) && _file.read(&probe, 1) > 0) {
        fail(Fault::Unreadable, QStringLiteral("the file changed while it was read"), problem);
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
    if (!refuse_unless_open(problem))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(static_cast<int>(CHUNK_SIZE), Qt::Uninitialized);
    for (;;) {
        if (cancelled) {
            fail(Fault::Cancelled, QString(), problem);
            return std::nullopt;
        }
        const qint64 got = _file.read(chunk.data(), CHUNK_SIZE);
        if (got < 0) {
            fail(Fault::Unreadable, _file.errorString(), problem);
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
    FirmwareFile file(path);
    return file.read_image(problem);
}
