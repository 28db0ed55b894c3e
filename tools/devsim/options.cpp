#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds that keep every figure derived from an option (a delay in
// nanoseconds, a pace in bytes per second) far from overflowing.
constexpr long long MAX_DELAY_MS = 3600000; // an hour
constexpr long long MAX_DROP_AFTER = 1LL << 40; // a tebibyte
constexpr long long MAX_BAUD = 4000000;

bool parse_number(const char *text, long long max, long long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max;
}

// A store that is not there would refuse every write the host makes, which
// the host can only take for a broken device.
bool check_store(const std::string &dir)
{
    struct stat st
    {
    };
    if (dir.empty())
        return true;
    if (::stat(dir.c_str(), &st) != 0) {
        std::fprintf(stderr, "tolvik-devsim: --store: folder %s does not exist\n", dir.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "tolvik-devsim: --store: %s is not a folder\n", dir.c_str());
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "tolvik-devsim: --store: folder %s cannot be written to\n",
                     dir.c_str());
        return false;
    }
    return true;
}

} // namespace

void usage(std::FILE *out)
{
    std::fputs(
        "Usage: tolvik-devsim (--pty | --port PATH) [options]\n"
        "\n"
        "  --pty              serve a new pseudo-terminal; its path is the first line of output\n"
        "  --port PATH        serve a real serial port\n"
        "  --link PATH        make PATH a symbolic link to the served terminal\n"
        "  --store DIR        keep accepted writes: firmware.bin, key.bin, ident.json,\n"
        "                     and byte counters in stats.json\n"
        "  --reject KIND      refuse writes of KIND: firmware, key or ident (repeatable)\n"
        "  --delay-ms N       wait N milliseconds before each answer, at most 3600000\n"
        "  --drop-after N     fall silent after N bytes received, like a pulled plug\n"
        "  --baud N           read no faster than a line of N baud, at most 4000000;\n"
        "                     a real port is set to N, which must be a standard rate\n"
        "  --help             show this text\n",
        out);
}

bool line_speed(long baud, speed_t &speed)
{
    static const struct
    {
        long baud;
        speed_t speed;
    } SPEEDS[] = {{0, B115200},      {1200, B1200},     {2400, B2400},     {4800, B4800},
                  {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                  {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto &entry : SPEEDS) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

bool parse_options(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            usage(stdout);
            std::exit(0);
        }
        if (arg == "--pty") {
            options.pty = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tolvik-devsim: unknown option or missing value: %s\n", argv[i]);
            return false;
        }
        const char *value = argv[++i];
        long long number = 0;
        if (arg == "--port") {
            options.port = value;
        } else if (arg == "--link") {
            options.link = value;
        } else if (arg == "--store") {
            options.device.store_dir = value;
        } else if (arg == "--reject") {
            const std::string kind = value;
            if (kind == "firmware")
                options.device.reject_firmware = true;
            else if (kind == "key")
                options.device.reject_key = true;
            else if (kind == "ident")
                options.device.reject_ident = true;
            else {
                std::fprintf(stderr, "tolvik-devsim: --reject takes firmware, key or ident\n");
                return false;
            }
        } else if (arg == "--delay-ms" || arg == "--drop-after" || arg == "--baud") {
            long long max = MAX_BAUD;
            if (arg == "--delay-ms")
                max = MAX_DELAY_MS;
            else if (arg == "--drop-after")
                max = MAX_DROP_AFTER;
            if (!parse_number(value, max, number)) {
                std::fprintf(stderr,
                             "tolvik-devsim: %s takes a whole number from 0 to %lld, not %s\n",
                             arg.c_str(), max, value);
                return false;
            }
            if (arg == "--delay-ms")
                options.delay_ms = static_cast<long>(number);
            else if (arg == "--drop-after")
                options.drop_after = number;
            else
                options.baud = static_cast<long>(number);
        } else {
            std::fprintf(stderr, "tolvik-devsim: bad option: %s %s\n", arg.c_str(), value);
            return false;
        }
    }
    if (!check_store(options.device.store_dir))
        return false;
    if (options.pty == !options.port.empty()) {
        std::fprintf(stderr, "tolvik-devsim: give exactly one of --pty and --port PATH\n");
        return false;
    }
    // A pseudo-terminal has no rate and is only paced; a real port set to a
    // rate other than the one asked for would talk past the host.
    speed_t speed = B115200;
    if (!options.pty && !line_speed(options.baud, speed)) {
        std::fprintf(stderr,
                     "tolvik-devsim: a real port runs at 1200, 2400, 4800, 9600, 19200, 38400, "
                     "57600, 115200, 230400, 460800 or 921600 baud, not %ld\n",
                     options.baud);
        return false;
    }
    return true;
}
