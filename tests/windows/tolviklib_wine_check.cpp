// tolviklib_wine_check: loads the Windows device library by its path, as the
// tool does, and calls its three entry points against simulators that
// scripts/windows-check serves on COM ports. Plain C++ and the Windows API
// only, so that it runs for 32 and 64 bit under Wine without Qt.
//
// Usage: tolviklib_wine_check DLL STORE GOOD REFUSING SILENT MISSING
//   DLL       path of tolviklib.dll
//   STORE     the good simulator's --store folder, as a Windows path
//   GOOD      port of a simulator that accepts every write (e.g. COM5)
//   REFUSING  port of a simulator that refuses every write
//   SILENT    port of a simulator that never answers
//   MISSING   a port that does not exist
// Prints one line per check and ends with status 0 when all of them passed.

#include "tolviklib.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The result codes come from the library's header; the entry points are
// declared here as the tool declares them, and found by name at run time.
using FirmwareUpdate = int32_t(__stdcall *)(const char *, const unsigned char *, int32_t);
using WriteKey = int32_t(__stdcall *)(const char *, const char *);
using WriteIdent = int32_t(__stdcall *)(const char *, const char *, uint32_t, const char *);

// The device library gives up on a silent device after this long; a call that
// has to wait for it may take a little more for opening and closing the port.
constexpr double ANSWER_TIMEOUT_S = 2.0;
constexpr double SILENT_CALL_LIMIT_S = ANSWER_TIMEOUT_S + 1.0;
// One mebibyte crosses a pseudo-terminal in a fraction of a second; a port
// whose reads wait out their whole timeout would take minutes.
constexpr std::size_t LARGE_IMAGE_SIZE = 1024 * 1024;
constexpr double LARGE_IMAGE_LIMIT_S = ANSWER_TIMEOUT_S;

int g_failures = 0;

void report(bool ok, const std::string &what, const std::string &detail = std::string())
{
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
    if (!ok)
        ++g_failures;
}

void expect_code(const std::string &what, int32_t got, int32_t wanted)
{
    report(got == wanted, what,
           "result " + std::to_string(got) + ", expected " + std::to_string(wanted));
}

std::string url_of(const std::string &port)
{
    return "com:\\\\.\\" + port;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every byte value, zeros included, in an order that no off-by-one hides.
std::string test_image(std::size_t size)
{
    std::string image(size, '\0');
    uint32_t state = 0x12345678u;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        image[i] = static_cast<char>(state >> 24);
    }
    return image;
}

std::string hex(const std::string &bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0xF];
    }
    return out;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template<typename Function> bool resolve(HMODULE library, const char *name, Function &entry)
{
    entry = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(library, name)));
    report(entry != nullptr, std::string("the library exports ") + name);
    return entry != nullptr;
}

struct Entries
{
    FirmwareUpdate firmware_update = nullptr;
    WriteKey write_key = nullptr;
    WriteIdent write_ident = nullptr;
};

void check_writes_reach_the_device(const Entries &lib, const std::string &store,
                                   const std::string &port)
{
    const std::string url = url_of(port);
    const std::string image = test_image(70000);
    expect_code("qarn_firmware_update succeeds",
                lib.firmware_update(url.c_str(),
                                    reinterpret_cast<const unsigned char *>(image.data()),
                                    static_cast<int32_t>(image.size())),
                TOLVIKLIB_OK);
    report(read_file(store + "\\firmware.bin") == image,
           "the device stored the firmware image byte for byte");

    const std::string key = "k\xc3\xa9y line 1\r\nline 2";
    expect_code("qarn_write_key succeeds", lib.write_key(url.c_str(), key.c_str()), TOLVIKLIB_OK);
    report(read_file(store + "\\key.bin") == key, "the device stored the key byte for byte");

    const std::string ident_key = "identity key";
    expect_code("qarn_write_ident succeeds",
                lib.write_ident(url.c_str(), ident_key.c_str(), 4294967295u, "1.0.3"),
                TOLVIKLIB_OK);
    const std::string ident = read_file(store + "\\ident.json");
    const bool ident_stored = ident.find("\"serial_number\": 4294967295,") != std::string::npos
        && ident.find("\"hardware_version\": \"1.0.3\",") != std::string::npos
        && ident.find("\"key_hex\": \"" + hex(ident_key) + "\"") != std::string::npos;
    report(ident_stored, "the device stored key, serial number and hardware version",
           ident_stored ? std::string() : "stored " + ident);

    const std::string large = test_image(LARGE_IMAGE_SIZE);
    const Clock::time_point start = Clock::now();
    const int32_t result =
        lib.firmware_update(url.c_str(), reinterpret_cast<const unsigned char *>(large.data()),
                            static_cast<int32_t>(large.size()));
    const double took = seconds_since(start);
    expect_code("a 1 MiB image is written", result, TOLVIKLIB_OK);
    char detail[80];
    std::snprintf(detail, sizeof detail, "%.2f s, limit %.1f s", took, LARGE_IMAGE_LIMIT_S);
    report(took < LARGE_IMAGE_LIMIT_S, "a 1 MiB image goes without waiting out read timeouts",
           detail);
    report(read_file(store + "\\firmware.bin") == large,
           "the device stored the 1 MiB image byte for byte");
}

void check_failures(const Entries &lib, const std::string &refusing, const std::string &silent,
                    const std::string &missing)
{
    const unsigned char image[] = {1, 2, 3, 0, 5};
    const std::string refused = url_of(refusing);
    expect_code("a refusing device refuses the firmware",
                lib.firmware_update(refused.c_str(), image, sizeof image), TOLVIKLIB_E_REFUSED);
    expect_code("a refusing device refuses the key", lib.write_key(refused.c_str(), "key"),
                TOLVIKLIB_E_REFUSED);
    expect_code("a refusing device refuses the identity",
                lib.write_ident(refused.c_str(), "key", 7, "1.0.0"), TOLVIKLIB_E_REFUSED);

    const std::string absent = url_of(missing);
    expect_code("a missing port fails to open", lib.write_key(absent.c_str(), "key"),
                TOLVIKLIB_E_OPEN);
    expect_code("a Linux URL is refused", lib.write_key("com:///dev/ttyUSB0", "key"),
                TOLVIKLIB_E_URL);

    const std::string quiet = url_of(silent);
    const Clock::time_point start = Clock::now();
    const int32_t result = lib.write_key(quiet.c_str(), "key");
    const double took = seconds_since(start);
    expect_code("a silent device times out", result, TOLVIKLIB_E_TIMEOUT);
    char detail[80];
    std::snprintf(detail, sizeof detail, "%.2f s, expected %.1f s to %.1f s", took,
                  ANSWER_TIMEOUT_S, SILENT_CALL_LIMIT_S);
    report(took >= ANSWER_TIMEOUT_S - 0.05 && took < SILENT_CALL_LIMIT_S,
           "a silent device is given up on after the answer timeout", detail);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DLL STORE GOOD REFUSING SILENT MISSING\n", argv[0]);
        return 2;
    }
    std::printf("%d-bit process\n", static_cast<int>(sizeof(void *) * 8));
    const HMODULE library = LoadLibraryA(argv[1]);
    report(library != nullptr, std::string("loads ") + argv[1],
           library ? std::string() : "error " + std::to_string(GetLastError()));
    if (library == nullptr)
        return 1;
    Entries lib;
    if (!resolve(library, "qarn_firmware_update", lib.firmware_update)
        || !resolve(library, "qarn_write_key", lib.write_key)
        || !resolve(library, "qarn_write_ident", lib.write_ident))
        return 1;

    check_writes_reach_the_device(lib, argv[2], argv[3]);
    check_failures(lib, argv[4], argv[5], argv[6]);
    std::printf("%s: %d failed\n", g_failures == 0 ? "all passed" : "FAILED", g_failures);
    return g_failures == 0 ? 0 : 1;
}
