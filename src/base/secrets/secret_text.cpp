#include "secrets/secret_text.h"

#include "secrets/secret_memory.h"

void SecretText::wipe() const
{
    if (_text)
        wipe_secret(*_text);
}

QVariant secret_value(const QString &text)
{
    // Once, before the first value exists that a QVariant may be compared with.
    static const bool comparable = QMetaType::registerEqualsComparator<SecretText>();
    Q_UNUSED(comparable);
    return QVariant::fromValue(SecretText(text));
}

bool is_secret_value(const QVariant &value)
{
    return value.userType() == qMetaTypeId<SecretText>();
}

QString secret_text(const QVariant &value)
{
    return is_secret_value(value) ? value.value<SecretText>().text() : QString();
}

void wipe_secret_value(const QVariant &value)
{
    if (is_secret_value(value))
        value.value<SecretText>().wipe();
}
