#pragma once

#include <QString>

#include <optional>

// The three things the tool does to a device, by one name wherever they
// appear: the device operations and their reports, the production record,
// the window and tolvik-cli.
enum class DeviceOperation { FirmwareUpdate, KeyWrite, IdentityWrite };

// "Firmware update", "Key write", "Identity write": how the window names it.
QString operation_name(DeviceOperation operation);

// "firmware", "key", "ident": tolvik-cli's command for it, and the text the
// production record keeps in its operation column.
QString operation_word(DeviceOperation operation);

// The operation whose word is word; no value for any other text.
std::optional<DeviceOperation> operation_from_word(const QString &word);
