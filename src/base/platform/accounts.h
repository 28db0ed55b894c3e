#pragma once

#include <QString>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/types.h>

// The name the user database gives uid, empty when it has none. Reentrant
// (getpwuid_r): a station settles rows on a pool thread while the interface
// thread may look up a port's owner.
QString user_name_of(uid_t uid);
#endif
