// A bad link between the desk and the boot loader, played by the loader
// itself (these kernels have no netem): DATA lost on the way in, ACKs lost
// or doubled on the way out, by a seeded rate or a fixed pattern, and every
// answer sent late.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tools/routersim/discovery/shared_udp_port.h"

namespace fw::sim {

struct TftpLinkOptions {
    double dataLoss = 0;        // percent of DATA datagrams lost on the way in
    std::set<uint32_t> lossAt;  // the N-th DATA datagram of a transfer is lost (from 1)
    double ackLoss = 0;         // percent of answers lost on the way out
    double duplicate = 0;       // percent of answers that arrive twice
    int delayMs = 0;            // every answer this late
    uint64_t seed = 1;          // the same seed loses the same datagrams

    bool any() const {
        return dataLoss > 0 || !lossAt.empty() || ackLoss > 0 || duplicate > 0 || delayMs > 0;
    }
};

class TftpLink {
  public:
    explicit TftpLink(const TftpLinkOptions& options);
    ~TftpLink();

    // Whether the `nth` DATA datagram of a transfer is lost on the way in.
    bool LoseData(uint32_t nth);
    // Sends an answer through the link: maybe lost, maybe twice, maybe late.
    void Send(const std::shared_ptr<SharedUdpPort>& port, std::vector<uint8_t> datagram,
              const sockaddr_in& to, in_addr source);

  private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::shared_ptr<SharedUdpPort> port;
        std::vector<uint8_t> datagram;
        sockaddr_in to;
        in_addr source;
    };
    bool Chance(double percent);
    void Serve();

    TftpLinkOptions options_;
    std::mutex mutex_;
    std::mt19937_64 random_;
    std::condition_variable wake_;
    std::deque<Pending> late_;  // in order of `due`: every answer waits as long
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace fw::sim
