// The router's search responders: discovery and default-address requests on
// UDP 9, the boot request on UDP 67 and, in recovery mode, the crash probe on
// UDP 69 (a handler on the shared port 69, next to the boot loader's TFTP
// server). Replies go back to the sender's address and port, from the
// address the request was sent to (from the router's own address when it
// was a broadcast).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/routersim/discovery/discovery_replies.h"
#include "tools/routersim/discovery/shared_udp_port.h"
#include "tools/routersim/sim.h"

namespace fw::sim {

struct DiscoverySimOptions {
    uint16_t port = 9;        // discovery and default-address requests (0: any free port)
    uint16_t bootPort = 67;   // boot requests
    uint16_t crashPort = 69;  // crash probe, recovery mode only
    bool any = false;         // bind 0.0.0.0 so broadcasts arrive
    int delayMs = 0;          // every reply leaves this much later
    int jitterMs = 0;         // and each a random 0 to jitterMs later still
    // The first of these requests from each address is heard, not answered.
    std::set<Request> firstUnanswered;
    DiscoveryFaults faults;
};

// One request as the router saw it.
struct DiscoveryRecord {
    std::string kind;  // discovery, default, boot, crash, or other
    std::string from;  // sender "a.b.c.d:port"
    std::string to;    // destination address it was sent to
    uint16_t port = 0;
    size_t size = 0;
    bool answered = false;
};

class DiscoverySim : public Component {
  public:
    DiscoverySim(RouterConfig router, DiscoverySimOptions options);
    ~DiscoverySim() override;

    bool start(std::string* error) override;
    void stop() override;

    // The ports actually listened on after start (0 where the mode has none).
    uint16_t port() const {
        std::lock_guard lock(mutex_);  // opened late when a boot loader reboots
        return port9_ ? port9_->port() : 0;
    }
    uint16_t bootPort() const { return port67_ ? port67_->port() : 0; }
    uint16_t crashPort() const { return port69_ ? port69_->port() : 0; }

    std::vector<DiscoveryRecord> records() const;

  private:
    struct Pending {
        std::shared_ptr<SharedUdpPort> port;
        std::vector<uint8_t> bytes;
        sockaddr_in to;
        in_addr source;
        std::chrono::steady_clock::time_point due;
    };

    bool Open(std::shared_ptr<SharedUdpPort>* port, int* handler, uint16_t number,
              DiscoveryPort kind, std::string* error);
    bool Handle(DiscoveryPort kind, const UdpDatagram& d, SharedUdpPort& port);
    // The boot loader took the reboot request: the firmware's responder starts.
    void OnReboot();
    void Record(DiscoveryRecord record);
    void SendLater();

    RouterConfig router_;
    DiscoverySimOptions options_;
    in_addr routerAddress_{};
    std::string bindAddress_;

    std::shared_ptr<SharedUdpPort> port9_, port67_, port69_;
    int handler9_ = 0, handler67_ = 0, handler69_ = 0;
    int rebootWatch_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DiscoveryRecord> records_;
    std::vector<Pending> pending_;
    std::set<std::pair<Request, in_addr_t>> heardFrom_;  // for firstUnanswered
    std::minstd_rand jitter_{std::random_device{}()};
    bool stopping_ = false;
    std::thread sender_;
};

}  // namespace fw::sim
