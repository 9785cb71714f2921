// The cables scripts/wine-com-tests lays between COM ports (tests/windows/null_modem.py), as the
// serial port tests use them: the ports' names from the environment, and sending and receiving
// as the machine does, sleeping in the waiter.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "pc/host/line/windows/com_device.h"
#include "pc/host/windows/waiter.h"

namespace com_cables {

using pc::ComLineSettings;
using pc::host::windows::ComDevice;
using pc::host::windows::waiter;
using Io = pc::IoResult;
using Clock = std::chrono::steady_clock;

inline std::string port(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? value : std::string();
}

#define REQUIRE_CABLES()                                                            \
    do {                                                                            \
        if (port("QUARVEL_TEST_CABLE_A").empty())                                   \
            FAIL() << "no cables: run this program through scripts/wine-com-tests"; \
    } while (0)

inline std::unique_ptr<ComDevice> open_port(const char* variable, uint32_t baud = 115200) {
    std::string error;
    auto device = ComDevice::open(port(variable), ComLineSettings{baud, false}, error);
    EXPECT_TRUE(device) << error;
    return device;
}

// Everything `text` holds, written as the port takes it.
inline bool send_all(ComDevice& device, const std::string& text, int timeout_ms = 10'000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t sent = 0;
        if (device.write_now(text.data() + at, text.size() - at, sent) == Io::ended) return false;
        at += sent;
        if (sent == 0) device.wait_writable(20);
        if (Clock::now() > deadline) return false;
    }
    return true;
}

// `count` bytes, read as the machine reads a line: sleeping in the waiter on the port's source.
inline std::string receive(ComDevice& device, std::size_t count, int timeout_ms = 10'000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string got;
    char buffer[512];
    while (got.size() < count && Clock::now() < deadline) {
        std::size_t n = 0;
        const Io r = device.read_now(buffer, std::min(sizeof buffer, count - got.size()), n);
        if (r == Io::ended) break;
        if (r == Io::done) {
            got.append(buffer, n);
            continue;
        }
        waiter().wait_for(device.wait_source(), 200'000'000);
    }
    return got;
}

}  // namespace com_cables
