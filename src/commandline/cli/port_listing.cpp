#include "cli/port_listing.h"

#include "cli/exit_status.h"
#include "cli/standard_output.h"
#include "device/port_access.h"
#include "platform/platform.h"
#include "text/text_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

QString hex_id(const std::optional<quint16> &id)
{
    return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')) : QString();
}

QString yes_no(const std::optional<bool> &value)
{
    if (!value)
        return QStringLiteral("unknown");
    return *value ? QStringLiteral("yes") : QStringLiteral("no");
}

// A dash for a field the enumerator left empty, and no run of blanks inside
// one: every cell of the plain table is one field for awk -F '  +'.
QString cell(const QString &text)
{
    const QString simple = text.simplified();
    return simple.isEmpty() ? QStringLiteral("-") : simple;
}

QJsonValue json_text(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QList<PortListing> present_ports()
{
    const QString system = system_name();
    QList<PortListing> ports;
    for (const SerialPortDetails &details : list_port_details()) {
        const PortAccessFacts facts = gather_port_access_facts(details.name, false);
        PortListing listing;
        listing.details = details;
        // A port that another program holds cannot be opened now, whatever its mode says.
        listing.read_write =
            facts.exists && !facts.held ? facts.can_read_write : std::optional<bool>(false);
        listing.access =
            port_access_summary(facts, system).replace(QLatin1Char('\n'), QLatin1Char(' '));
        ports.append(listing);
    }
    return ports;
}

QByteArray format_ports_as_table(const QList<PortListing> &ports)
{
    QList<QStringList> lines {
        {"PORT", "DESCRIPTION", "MANUFACTURER", "SERIAL NUMBER", "VID", "PID", "READ/WRITE"}};
    for (const PortListing &port : ports)
        lines.append({cell(port.details.name), cell(port.details.description),
                      cell(port.details.manufacturer), cell(port.details.serial_number),
                      cell(hex_id(port.details.vendor_id)), cell(hex_id(port.details.product_id)),
                      yes_no(port.read_write)});
    return format_table(lines);
}

QByteArray format_ports_as_json(const QList<PortListing> &ports)
{
    QJsonArray array;
    for (const PortListing &port : ports) {
        QJsonObject object;
        object.insert(QStringLiteral("port"), port.details.name);
        object.insert(QStringLiteral("description"), json_text(port.details.description));
        object.insert(QStringLiteral("manufacturer"), json_text(port.details.manufacturer));
        object.insert(QStringLiteral("serial_number"), json_text(port.details.serial_number));
        object.insert(QStringLiteral("vendor_id"), json_text(hex_id(port.details.vendor_id)));
        object.insert(QStringLiteral("product_id"), json_text(hex_id(port.details.product_id)));
        object.insert(QStringLiteral("read_write"),
                      port.read_write ? QJsonValue(*port.read_write)
                                      : QJsonValue(QJsonValue::Null));
        object.insert(QStringLiteral("access"), json_text(port.access));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

int list_ports(bool json)
{
    const QList<PortListing> ports = present_ports();
    const QByteArray text = json ? format_ports_as_json(ports) : format_ports_as_table(ports);
    return write_standard_output(text) ? exit_status::ACCEPTED : exit_status::OUTPUT_FAILED;
}
