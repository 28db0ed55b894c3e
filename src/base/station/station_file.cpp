#include "station/station_file.h"

#include "device/firmware_file.h"
#include "files/regular_file.h"
#include "platform/platform.h"
#include "record/server/server_location.h"
#include "requests/hardware_version.h"
#include "settings/ini_reader.h"
#include "station/station_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTextDecoder>

namespace {

constexpr char JOB_SECTION[] = "job";
constexpr char SOCKET_PREFIX[] = "socket ";

const QStringList &all_job_keys()
{
    static const QStringList keys {QStringLiteral("operation"),        QStringLiteral("firmware"),
                                   QStringLiteral("firmware_sha256"),  QStringLiteral("key_file"),
                                   QStringLiteral("hardware_version"), QStringLiteral("record")};
    return keys;
}

// A path as the job uses it: absolute, a relative one taken from folder.
QString absolute_path(const QString &path, const QString &folder)
{
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

class Reader
{
public:
    Reader(const QString &folder, const QString &system, QStringList *problems)
        : _folder(folder), _system(system), _problems(problems)
    { }

    std::optional<StationFile> read(const IniData &ini)
    {
        StationFile station;
        bool have_job = false;
        for (const IniSection &section : ini.sections) {
            if (section.name == QLatin1String(JOB_SECTION)) {
                have_job = true;
                read_job(section, &station.job);
            } else if (section.name.startsWith(QLatin1String(SOCKET_PREFIX))
                       || section.name == QLatin1String("socket")) {
                read_socket(section, &station.sockets);
            } else {
                fail(QStringLiteral("[%1]: unknown section; a station file has [job] and "
                                    "[socket LABEL] sections")
                         .arg(section.name));
            }
        }
        if (!have_job)
            fail(QStringLiteral("no [job] section"));
        if (station.sockets.isEmpty())
            fail(QStringLiteral("no [socket LABEL] section: the station has no socket"));
        if (_failed)
            return std::nullopt;
        return station;
    }

private:
    void fail(const QString &problem)
    {
        _failed = true;
        if (_problems)
            _problems->append(problem);
    }

    void read_job(const IniSection &section, StationJob *job)
    {
        const auto value = [&](const char *key) {
            return IniData {{section}}.value(section.name, QLatin1String(key));
        };
        const std::optional<QString> word = value("operation");
        // A plain value and a flag: gcc takes an optional enum here for
        // possibly uninitialised.
        bool known = false;
        DeviceOperation operation = DeviceOperation::FirmwareUpdate;
        if (word) {
            if (const std::optional<DeviceOperation> found = operation_from_word(*word)) {
                known = true;
                operation = *found;
            }
        }
        if (!word || word->isEmpty()) {
            fail(QStringLiteral("[job] operation: missing; give firmware, key or ident"));
        } else if (!known) {
            fail(QStringLiteral("[job] operation: \"%1\" is no operation; give firmware, key or "
                                "ident")
                     .arg(*word));
        }

        const QStringList taken = known ? station_job_keys(operation) : all_job_keys();
        for (const auto &entry : section.entries) {
            const QString key = entry.first.toLower();
            if (!all_job_keys().contains(key))
                fail(QStringLiteral("[job] %1: unknown key").arg(entry.first));
            else if (known && key != QLatin1String("operation") && key != QLatin1String("record")
                     && !taken.contains(key))
                fail(QStringLiteral("[job] %1: %2 %3 job takes none")
                         .arg(entry.first,
                              operation == DeviceOperation::IdentityWrite ? QStringLiteral("an")
                                                                          : QStringLiteral("a"),
                              operation_word(operation)));
        }

        const auto required = [&](const char *key) -> QString {
            const std::optional<QString> text = value(key);
            if (!text || text->isEmpty()) {
                fail(QStringLiteral("[job] %1: missing").arg(QLatin1String(key)));
                return QString();
            }
            return *text;
        };

        const QString record = required("record");
        if (!record.isEmpty())
            job->record = read_record(record);

        if (!known)
            return;
        job->operation = operation;
        if (operation == DeviceOperation::FirmwareUpdate) {
            const QString firmware = required("firmware");
            if (!firmware.isEmpty())
                job->firmware = absolute_path(firmware, _folder);
            const QString digest = required("firmware_sha256");
            if (digest.isEmpty())
                return;
            if (!is_sha256_hex(digest))
                fail(QStringLiteral("[job] firmware_sha256: not a SHA-256 digest; give its 64 "
                                    "lower-case hex digits as sha256sum prints them"));
            else if (digest == QLatin1String(EMPTY_SHA256))
                fail(QStringLiteral("[job] firmware_sha256: the digest of an empty image; a "
                                    "station job writes no empty image"));
            else
                job->firmware_sha256 = digest;
            return;
        }
        const QString key_file = required("key_file");
        if (!key_file.isEmpty())
            job->key_file = absolute_path(key_file, _folder);
        if (operation != DeviceOperation::IdentityWrite)
            return;
        const QString version = required("hardware_version");
        Problem why;
        if (version.isEmpty())
            return;
        if (!check_hardware_version(version, &why))
            fail(QStringLiteral("[job] hardware_version: %1").arg(why.message));
        else
            job->hardware_version = version;
    }

    QString read_record(const QString &record)
    {
        if (!is_server_location(record))
            return absolute_path(record, _folder);
        Problem why;
        if (!parse_server_location(record, &why))
            fail(QStringLiteral("[job] record: %1").arg(why.message));
        return record;
    }

    void read_socket(const IniSection &section, QVector<StationSocket> *sockets)
    {
        StationSocket socket;
        socket.label = section.name.mid(int(qstrlen(SOCKET_PREFIX))).trimmed();
        const QString where = QStringLiteral("[%1]").arg(section.name);
        bool usable = true;
        if (socket.label.isEmpty()) {
            fail(QStringLiteral("%1: no label; name the socket as on the fixture, [socket A1]")
                     .arg(where));
            usable = false;
        } else if (socket.label.size() > MAX_STATION_LABEL_LENGTH) {
            fail(QStringLiteral("%1: the label is longer than %2 characters")
                     .arg(where)
                     .arg(MAX_STATION_LABEL_LENGTH));
            usable = false;
        } else if (socket.label.contains(QRegularExpression(QStringLiteral("[\\p{Cc}\\p{Cf}]")))) {
            fail(QStringLiteral("%1: the label holds a control character").arg(where));
            usable = false;
        }
        for (const StationSocket &other : qAsConst(*sockets)) {
            if (usable && other.label.compare(socket.label, Qt::CaseInsensitive) == 0)
                fail(QStringLiteral("%1: the label %2 is given to two sockets")
                         .arg(where, socket.label));
        }

        for (const auto &entry : section.entries) {
            const QString key = entry.first.toLower();
            if (key != QLatin1String("port") && key != QLatin1String("start_on_plug"))
                fail(QStringLiteral("%1 %2: unknown key").arg(where, entry.first));
        }
        const IniData one {{section}};
        const std::optional<QString> port = one.value(section.name, QStringLiteral("port"));
        if (!port || port->isEmpty()) {
            fail(QStringLiteral("%1 port: missing").arg(where));
        } else if (!station_port_acceptable(*port, _system)) {
            fail(QStringLiteral("%1 port: \"%2\" is neither a serial port name nor a stable "
                                "name under /dev/serial/by-path/ or /dev/serial/by-id/")
                     .arg(where, *port));
        } else {
            socket.port = *port;
            for (const StationSocket &other : qAsConst(*sockets)) {
                if (same_station_port(other.port, socket.port, _system))
                    fail(QStringLiteral("%1 port: %2 is also the port of [socket %3]")
                             .arg(where, socket.port, other.label));
            }
        }
        const std::optional<QString> plug =
            one.value(section.name, QStringLiteral("start_on_plug"));
        if (plug) {
            if (plug->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                socket.start_on_plug = true;
            else if (plug->compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
                fail(QStringLiteral("%1 start_on_plug: give true or false").arg(where));
        }
        sockets->append(socket);
    }

    QString _folder;
    QString _system;
    QStringList *_problems;
    bool _failed = false;
};

std::optional<QString> read_text(const QString &path, QStringList *problems)
{
    const auto cannot = [&](const QString &reason) {
        if (problems)
            problems->append(QStringLiteral("Cannot read station file %1: %2")
                                 .arg(QDir::toNativeSeparators(path), reason));
        return std::nullopt;
    };
    QFile file;
    Problem why;
    if (!open_regular_file(file, path, &why))
        return cannot(why.reason);
    // Bounded, even if the file grows while it is read.
    const QByteArray bytes = file.read(MAX_STATION_FILE_SIZE + 1);
    if (file.error() != QFile::NoError)
        return cannot(file.errorString());
    if (bytes.size() > MAX_STATION_FILE_SIZE)
        return cannot(
            QStringLiteral("the file is larger than %1 bytes").arg(MAX_STATION_FILE_SIZE));
    QTextDecoder decoder(QTextCodec::codecForName("UTF-8"));
    const QString text = decoder.toUnicode(bytes);
    if (decoder.hasFailure() || decoder.needsMoreData())
        return cannot(QStringLiteral("the file is not valid UTF-8"));
    return text;
}

} // namespace

QStringList station_job_keys(DeviceOperation operation)
{
    switch (operation) {
    case DeviceOperation::FirmwareUpdate:
        return {QStringLiteral("firmware"), QStringLiteral("firmware_sha256")};
    case DeviceOperation::KeyWrite:
        return {QStringLiteral("key_file")};
    case DeviceOperation::IdentityWrite:
        return {QStringLiteral("key_file"), QStringLiteral("hardware_version")};
    }
    return {};
}

bool is_sha256_hex(const QString &digest)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    return pattern.match(digest).hasMatch();
}

std::optional<StationFile> parse_station_file(const QString &text, const QString &folder,
                                              const QString &system, QStringList *problems)
{
    Problem why;
    const std::optional<IniData> ini = read_ini(text, &why);
    if (!ini) {
        if (problems)
            problems->append(why.message);
        return std::nullopt;
    }
    return Reader(folder, system, problems).read(*ini);
}

std::optional<StationFile> read_station_file(const QString &path, const QString &system,
                                             QStringList *problems)
{
    const std::optional<QString> text = read_text(path, problems);
    if (!text)
        return std::nullopt;
    return parse_station_file(*text, QFileInfo(path).absolutePath(), system, problems);
}

std::optional<StationFile> read_station_file(const QString &path, Problem *problem)
{
    QStringList problems;
    const std::optional<QString> text = read_text(path, &problems);
    if (!text) {
        report(problem, Problem::failure(Problem::Kind::FileError, problems.value(0)));
        return std::nullopt;
    }
    std::optional<StationFile> station =
        parse_station_file(*text, QFileInfo(path).absolutePath(), system_name(), &problems);
    if (!station && !problems.isEmpty())
        report(problem,
               Problem::failure(Problem::Kind::Malformed,
                                QStringLiteral("Station file %1: %2")
                                    .arg(QDir::toNativeSeparators(path), problems.first())));
    return station;
}
