// The simulated router's FTP server run in-process on a free loopback port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/routersim/ftp/ftp_sim.h"
#include "tools/routersim/http/http_pages.h"

namespace fw::test {

class SimFtp {
  public:
    explicit SimFtp(sim::FtpSimOptions options = {}, sim::RouterConfig router = {}) {
        options.port = 0;
        options.keep = true;
        sim_ = std::make_unique<sim::FtpSim>(router, options);
        std::string error;
        EXPECT_TRUE(sim_->start(&error)) << error;
    }
    ~SimFtp() { sim_->stop(); }

    uint16_t port() const { return sim_->port(); }
    sim::FtpSim* operator->() { return sim_.get(); }

    // The commands once `sessions` control connections have ended.
    std::vector<std::string> CommandsAfter(int sessions) {
        EXPECT_TRUE(sim_->WaitForSessions(sessions, std::chrono::seconds(5)));
        return sim_->commands();
    }

  private:
    std::unique_ptr<sim::FtpSim> sim_;
};

inline std::vector<uint8_t> Rom(uint64_t start, size_t count) {
    std::vector<uint8_t> v(count);
    sim::FillRom(start, v.data(), count);
    return v;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Bytes that a shifted or repeated block would not match.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

// A loopback port that nothing listens on (taken and let go).
uint16_t UnusedPort();

}  // namespace fw::test
