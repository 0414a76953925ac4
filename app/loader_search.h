// One search for routers in recovery mode (the crash probe alone), run on a
// thread of its own so the window's thread never waits on the network. The
// table it fills reaches `done` on the thread that started it; a cancelled
// search reports nothing and its thread ends within a few milliseconds.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "discovery/device_table.h"
#include "discovery/probes.h"
#include "platform/icmp_echo.h"

namespace fw {

class LogPane;

class LoaderSearch : public QObject {
  public:
    // `target`: one address, or "" for the whole LAN (broadcast). `log`
    // takes the search's socket problems; it must be safe from any thread.
    LoaderSearch(std::string target, LogPane* log, QObject* parent = nullptr);
    ~LoaderSearch() override;

    using Done = std::function<void(const DeviceTable& table, bool echoAllowed)>;
    // Starts one search; false while one is under way.
    bool start(Done done);
    bool running() const { return worker_.joinable(); }
    void cancel();

  private:
    void finish(uint64_t generation, const DeviceTable& table, bool echoAllowed);

    std::string target_;
    LogPane* log_;
    Pinger pinger_;
    std::thread worker_;
    std::atomic<bool> cancelled_{false};
    Done done_;
    uint64_t generation_ = 0;  // a late report of a cancelled search is not this one's
};

}  // namespace fw
