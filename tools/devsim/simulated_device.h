#pragma once

// The device's side of the protocol: takes the host's frames one at a time and
// answers each, keeping what every accepted write delivered in a store folder.

#include "protocol.h"

#include <cstdint>
#include <string>
#include <vector>

struct DeviceOptions
{
    std::string store_dir; // empty: keep nothing
    bool reject_firmware = false;
    bool reject_key = false;
    bool reject_ident = false;
};

class SimulatedDevice
{
public:
    explicit SimulatedDevice(DeviceOptions options);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice &) = delete;
    SimulatedDevice &operator=(const SimulatedDevice &) = delete;

    // Appends the encoded answer to frame to reply. Returns true when the
    // answer ends a write (accepted or refused), so the caller may note it.
    bool handle(const tolvik_protocol::Frame &frame, std::vector<uint8_t> &reply);

    uint64_t sessions() const { return _sessions; }

private:
    void abort_firmware();
    bool refuse(std::vector<uint8_t> &reply, uint8_t request, uint8_t reason);
    void ack(std::vector<uint8_t> &reply, uint8_t request, uint32_t value);
    bool begin_firmware(const tolvik_protocol::Frame &frame, std::vector<uint8_t> &reply);
    bool firmware_data(const tolvik_protocol::Frame &frame, std::vector<uint8_t> &reply);
    bool end_firmware(const tolvik_protocol::Frame &frame, std::vector<uint8_t> &reply);
    bool write_key(const tolvik_protocol::Frame &frame, std::vector<uint8_t> &reply);
    bool write_ident(const tolvik_protocol::Frame &frame, std::vector<uint8_t> &reply);
    std::string store_path(const char *name) const;

    DeviceOptions _options;
    bool _greeted = false;
    bool _receiving = false;
    uint32_t _image_length = 0;
    uint32_t _image_received = 0;
    uint32_t _image_crc = 0;
    int _image_fd = -1;
    uint64_t _sessions = 0;
};

// Writes data to path through a temporary file and a rename, mode 0600.
bool store_file(const std::string &path, const uint8_t *data, std::size_t size);
