// The LAN search: a fixed sequence of UDP probes, each followed by a 200 ms
// listening window, every answering address confirmed by an ICMP echo. A
// boot-loader (crash) probe aimed at an address that stays silent is asked
// up to three times, each with its window. It returns only when the whole
// search is done (at most ten windows plus the echoes); what the thread does
// during a window is the waiter's choice.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "discovery/probes.h"
#include "discovery/search_settings.h"
#include "platform/icmp_echo.h"
#include "platform/ui_seams.h"

namespace fw {

class DeviceSearch {
  public:
    DeviceSearch(DeviceTable& table, const SearchSettings& settings, IcmpEcho& echo,
                 ProbePorts ports = {});

    // Runs the probe sequence against `target` ("255.255.255.255" for the
    // broadcast search). Does not clear the table.
    void Search(const std::string& target);

    // Where the progress goes: advance by a step, or fill the bar.
    void setProgress(std::function<void(int)> advance, std::function<void()> fill) {
        advance_ = std::move(advance);
        fill_ = std::move(fill);
    }
    // Socket problems are logged here (once per search object), and after a
    // search that found nothing, which network interface it went out by.
    void setLog(LogPane* log) { log_ = log; }
    // The listening window; tests may shorten it.
    void setWindowMs(int ms) { windowMs_ = ms; }
    // Spends a listening window of `ms` milliseconds. Replies queue up in
    // the socket meanwhile. By default the thread sleeps; a window thread
    // keeps repainting instead.
    void setWaiter(std::function<void(int ms)> waiter) { waiter_ = std::move(waiter); }
    // Runs every few milliseconds while an echo waits for its reply.
    void setBetweenWaits(std::function<void()> between) { between_ = std::move(between); }

    // The local port every probe is sent from once a boot-request probe has
    // used the boot client port (0: a port the system chooses).
    uint16_t localPort() const { return localPort_; }

  private:
    void probe(const std::string& target, ProbeKind kind);
    void pingOnly(const std::string& target);
    // What a probe's reading heard: an accepted reply, the asked port
    // refused (nothing listens there), or nothing yet.
    enum class Heard { Nothing, Answer, Refused };
    // Reads what has arrived on `fd` into the table. After a repeated
    // request an address already listed is not listed again.
    Heard readReplies(int fd, ProbeKind kind, bool askedAgain);
    int openSocket(bool broadcast, ProbeKind kind);
    void reportOnce(const std::string& what);
    // After a search that found nothing: which interface it used, when
    // another could be chosen.
    void explainInterfaces(const std::string& target);
    // Says once what a boot client port the user may not use costs them.
    void explainBootPort(uint16_t port);
    void wait();
    void sleepOrWait(int ms);

    DeviceTable& table_;
    const SearchSettings& settings_;
    IcmpEcho& echo_;
    ProbePorts ports_;
    LogPane* log_ = nullptr;
    std::function<void(int)> advance_;
    std::function<void()> fill_;
    std::function<void(int)> waiter_;
    std::function<void()> between_;
    int windowMs_ = 200;
    uint16_t localPort_ = 0;
    bool reported_ = false;
    bool bootPortExplained_ = false;
    std::vector<std::string> lastHint_;  // the interface hint logged last
};

}  // namespace fw
