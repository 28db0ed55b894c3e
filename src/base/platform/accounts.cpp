#include "platform/accounts.h"

#ifdef Q_OS_UNIX
#include <pwd.h>

#include <vector>

QString user_name_of(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(entry.pw_name);
}
#endif
