// The simulated router's web server run in-process on a free loopback port,
// for the tests of the HTTP exchanges.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "tools/routersim/http/http_sim.h"

namespace fw::test {

class SimRouter {
  public:
    explicit SimRouter(sim::HttpSimOptions options = {}, sim::RouterConfig router = {}) {
        options.port = 0;
        if (options.redirectPort > 0) options.redirectPort = 0;
        options.keep = true;
        sim_ = std::make_unique<sim::HttpSim>(router, options);
        std::string error;
        EXPECT_TRUE(sim_->start(&error)) << error;
    }
    ~SimRouter() { sim_->stop(); }

    uint16_t port() const { return sim_->port(); }
    sim::HttpSim& operator*() { return *sim_; }
    sim::HttpSim* operator->() { return sim_.get(); }

    // The bytes of exchange `index` once the client has closed it.
    std::string Request(size_t index) {
        EXPECT_TRUE(sim_->WaitForExchanges(index + 1, std::chrono::seconds(5)));
        const auto all = sim_->exchanges();
        if (index >= all.size()) return {};
        return std::string(all[index].bytes.begin(), all[index].bytes.end());
    }

  private:
    std::unique_ptr<sim::HttpSim> sim_;
};

// A loopback port with nothing listening on it.
inline uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace fw::test
