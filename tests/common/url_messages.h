#pragma once

// The messages for a device URL of the wrong form, as the user reads them:
// written out here, apart from the code that makes them, for the tests and
// the fuzz target that check every word.

#include <QString>

namespace url_messages {

inline const QString WINDOWS = QStringLiteral(R"(Incorrect URL format. Must be "com:\\.\COMx")");
inline const QString LINUX = QStringLiteral("Incorrect URL format. Must be one of:\n"
                                            "\"com:///dev/ttyUSBx\"\n"
                                            "\"com:///dev/ttyACMx\"\n"
                                            "\"com:///dev/ttySx\"\n");

} // namespace url_messages
