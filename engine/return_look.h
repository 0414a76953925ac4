// One look at a router that was just upgraded: does it answer the search
// probe aimed at its address, the echo, and (a web router) the login probe,
// and with which module and description? It waits on the network, so the run
// has it done on a worker; every wait is short and watches a cancel source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/return_watch.h"
#include "engine/transports.h"
#include "platform/icmp_echo.h"

namespace fw {

struct ReturnLookTarget {
    std::string address;
    std::string password;  // for the login probe
    bool web = false;      // the login probe must answer too
    uint16_t webPort = 80;
    uint16_t discoveryPort = 9;  // tests choose another
    int cancelFd = -1;           // readable once the look is to end: -1 none
};

// How long one look waits: for the probe's reply, for the echo, and in all
// (the login probe gets what is left). Short, so a look ends within the
// interval between looks and the last one soon after the bound.
inline constexpr int kLookReplyMs = 1000;
inline constexpr int kLookEchoMs = 500;
inline constexpr int kLookTotalMs = 4000;

// Sends one discovery probe to `address` and waits up to `waitMs` for its
// reply from there; false when none came (or the cancel source fired).
bool AimedProbe(const std::string& address, uint16_t port, int waitMs, int cancelFd,
                std::string* module, std::string* description);

// The whole look: probe, then echo, then (for a web router that answered
// both) the login probe; a step is skipped once the router is known not back.
ReturnLook LookAtRouter(const ReturnLookTarget& target, IcmpEcho& echo);

// Looks at the router on a worker; the answer comes back on the window's
// thread, unless cancel() came first. Tests bring scripted looks.
class RouterLooks {
  public:
    using Done = std::function<void(const ReturnLook&)>;
    virtual ~RouterLooks() = default;
    virtual void start(const ReturnLookTarget& target, Done done) = 0;
    virtual void cancel() = 0;
    virtual bool running() const = 0;
};

class LookJobs : public RouterLooks {
  public:
    void start(const ReturnLookTarget& target, Done done) override;
    void cancel() override { slot_.cancel(); }
    bool running() const override { return slot_.running(); }

  private:
    WorkerSlot slot_;
};

}  // namespace fw
