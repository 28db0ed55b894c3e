// validate_url against the device URL rules, written out here without a
// regular expression, for a Windows and a Linux build and for a platform with
// no URL form, with a port list of the fuzzer's choosing. The enumerator
// counts its calls: a URL of the wrong form, or a platform without a form,
// must never cause a port listing, and a URL of the right form exactly one.
// Beside it, make_device_url puts the system's prefix before the port's text,
// unchanged, and makes no URL from text the port selector refused.

#include "device/device_address.h"
#include "fuzz_check.h"
#include "url_messages.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

enum class Rules { windows, linux, none };

Rules rules_for(const QString &platform)
{
    if (platform.startsWith(QLatin1String("win")))
        return Rules::windows;
    if (platform.startsWith(QLatin1String("linux")))
        return Rules::linux;
    return Rules::none;
}

// The characters of text from index on, whole code points, each in Unicode's
// decimal-digit class; at least one.
bool decimal_digits_from(const QString &text, int index)
{
    if (index >= text.size())
        return false;
    while (index < text.size()) {
        char32_t c = text.at(index).unicode();
        if (text.at(index).isHighSurrogate() && index + 1 < text.size()
            && text.at(index + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
            ++index;
        }
        ++index;
        if (QChar::category(uint(c)) != QChar::Number_DecimalDigit)
            return false;
    }
    return true;
}

// Where the port name starts when url has the form, or -1.
int port_name_start(const QString &url, Rules rules)
{
    if (rules == Rules::windows) {
        const QString prefix = QStringLiteral(R"(com:\\.\)");
        if (!url.startsWith(prefix) || url.midRef(prefix.size(), 3) != QLatin1String("COM"))
            return -1;
        return decimal_digits_from(url, prefix.size() + 3) ? prefix.size() : -1;
    }
    const QString prefix = QStringLiteral("com://");
    const QString device = QStringLiteral("/dev/tty");
    if (!url.startsWith(prefix + device))
        return -1;
    const int kind = prefix.size() + device.size();
    for (const char *name : {"USB", "ACM", "S"}) {
        const QLatin1String kind_name(name);
        if (url.midRef(kind, kind_name.size()) == kind_name)
            return decimal_digits_from(url, kind + kind_name.size()) ? prefix.size() : -1;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    // UTF-8 fields split at the byte 0xFF, which UTF-8 never holds, so a field
    // may hold any character, a line break and a NUL included: the platform,
    // the URL, then the port names the enumerator lists.
    const QList<QByteArray> fields =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)).split('\xFF');
    const QString platform = QString::fromUtf8(fields.value(0));
    const QString url = QString::fromUtf8(fields.value(1));
    QStringList present;
    for (int i = 2; i < fields.size(); ++i)
        present << QString::fromUtf8(fields.at(i));
    const Rules rules = rules_for(platform);

    // make_device_url puts the system's prefix before the selector's text,
    // which stays as it was typed.
    for (const QString &system : {QStringLiteral("windows"), QStringLiteral("linux")}) {
        const QString prefix = system == QLatin1String("windows") ? QStringLiteral("com:\\\\.\\")
                                                                  : QStringLiteral("com://");
        FUZZ_CHECK_EQUAL(make_device_url(url, true, system), prefix + url,
                         "a made URL is the system's prefix and the text unchanged");
        FUZZ_CHECK(make_device_url(url, false, system).isEmpty(),
                   "text the selector refuses makes no URL");
    }

    int listings = 0;
    const QString answer = validate_url(url, platform, [&] {
        ++listings;
        return present;
    });

    if (rules == Rules::none) {
        FUZZ_CHECK_EQUAL(answer, QStringLiteral("Unknown operating system"),
                         "a platform without a URL form refuses every URL");
        FUZZ_CHECK(listings == 0, "a platform without a URL form never lists the ports");
        return 0;
    }
    const int start = port_name_start(url, rules);
    if (start < 0) {
        FUZZ_CHECK_EQUAL(answer,
                         rules == Rules::windows ? url_messages::WINDOWS : url_messages::LINUX,
                         "a URL of the wrong form gets the platform's format message");
        FUZZ_CHECK(listings == 0, "a URL of the wrong form never causes a port listing");
        return 0;
    }
    FUZZ_CHECK(listings == 1, "a URL of the right form lists the ports exactly once");
    const QString port = url.mid(start);
    bool listed_exactly = false;
    for (const QString &name : qAsConst(present))
        listed_exactly = listed_exactly || name == port;
    FUZZ_CHECK_EQUAL(answer, listed_exactly ? QString() : QStringLiteral("Not available port"),
                     "a URL of the right form is good exactly when its port is listed");
    return 0;
}
