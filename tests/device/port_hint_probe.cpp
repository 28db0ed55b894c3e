// One key write that the device library refuses, on the port given, for the
// port hint test that needs a user other than root: the test runs this as such
// a user, and reads the log lines from standard error.
// Usage: port_hint_probe RESOURCE_DIR PORT

#include "device/device_operations.h"
#include "device/tolviklib.h"

#include "recording_library.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: port_hint_probe RESOURCE_DIR PORT\n");
        return 2;
    }
    const QString resource_dir = QString::fromLocal8Bit(argv[1]);
    Problem problem;
    if (!tolviklib::create_binding(resource_dir, &problem)) {
        std::fprintf(stderr, "probe: %s\n", problem.message.toLocal8Bit().constData());
        return 1;
    }
    RecordingLibrary recording(resource_dir + QStringLiteral("/resources/linux/tolviklib.so"));
    if (!recording.is_loaded()) {
        std::fprintf(stderr, "probe: %s\n", recording.error().toLocal8Bit().constData());
        return 1;
    }
    recording.set_result(1);
    set_key(QStringLiteral("com://") + QString::fromLocal8Bit(argv[2]),
            QStringLiteral("probe key"));
    return 0;
}
