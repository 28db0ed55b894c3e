#include "device/device_operation.h"

#include <QLatin1String>

#include <iterator>

namespace {

struct Names
{
    DeviceOperation operation;
    const char *word;
    const char *name;
};

// The one table of the operations' texts.
constexpr Names NAMES[] = {
    {DeviceOperation::FirmwareUpdate, "firmware", "Firmware update"},
    {DeviceOperation::KeyWrite, "key", "Key write"},
    {DeviceOperation::IdentityWrite, "ident", "Identity write"},
};

const Names &names_of(DeviceOperation operation)
{
    for (const Names &names : NAMES) {
        if (names.operation == operation)
            return names;
    }
    // Every enumerator has its row: a value outside the enum is a programming error.
    return NAMES[0];
}

} // namespace

QString operation_name(DeviceOperation operation)
{
    return QString::fromLatin1(names_of(operation).name);
}

QString operation_word(DeviceOperation operation)
{
    return QString::fromLatin1(names_of(operation).word);
}

std::optional<DeviceOperation> operation_from_word(const QString &word)
{
    for (const Names &names : NAMES) {
        if (word == QLatin1String(names.word))
            return names.operation;
    }
    return std::nullopt;
}
