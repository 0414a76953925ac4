// routersim: the router side of every protocol fwupgrade speaks, for tests
// and for trying the program in the lab. Each protocol is one Component that
// a test can also run in-process; the executable starts the ones asked for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/routersim/reboot_play.h"

namespace fw::sim {

// What the components of one running router share: a boot loader that takes
// the reboot request leaves recovery mode for its firmware. A router may be
// powered on late (--start-after), and may fall back into recovery mode a
// while after each reboot (--recovery-again), as a bench router that is
// power-cycled with its reset button held again.
class RouterState {
  public:
    using Clock = std::chrono::steady_clock;

    // Answers nothing for `delay` from now.
    void PowerOnAfter(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        poweredOnAt_ = Clock::now() + delay;
    }
    bool PoweredOn() const {
        std::lock_guard lock(mutex_);
        return Clock::now() >= poweredOnAt_;
    }
    // Back in recovery mode `delay` after each reboot request.
    void RecoveryAgainAfter(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        recoveryAgain_ = delay;
    }
    bool Rebooted() const {
        std::lock_guard lock(mutex_);
        return RebootedNow();
    }
    // How many reboot requests took the router out of recovery mode.
    int Reboots() const {
        std::lock_guard lock(mutex_);
        return reboots_;
    }
    // Runs every watcher once, on this thread, under this state's lock.
    void Reboot() {
        std::lock_guard lock(mutex_);
        if (RebootedNow()) return;
        rebooted_ = true;
        rebootedAt_ = Clock::now();
        ++reboots_;
        for (auto& [id, watcher] : watchers_) watcher();
    }
    // A watcher must not call Watch or Unwatch.
    int Watch(std::function<void()> onReboot) {
        std::lock_guard lock(mutex_);
        watchers_.emplace_back(nextId_, std::move(onReboot));
        return nextId_++;
    }
    // Once this returns the watcher is not running and will not run again.
    void Unwatch(int id) {
        std::lock_guard lock(mutex_);
        std::erase_if(watchers_, [id](const auto& w) { return w.first == id; });
    }

  private:
    bool RebootedNow() const {
        return rebooted_ && !(recoveryAgain_ && Clock::now() >= rebootedAt_ + *recoveryAgain_);
    }

    mutable std::mutex mutex_;
    bool rebooted_ = false;
    Clock::time_point rebootedAt_;
    Clock::time_point poweredOnAt_ = Clock::now();
    std::optional<std::chrono::milliseconds> recoveryAgain_;
    int reboots_ = 0;
    std::vector<std::pair<int, std::function<void()>>> watchers_;
    int nextId_ = 1;
};

// What every component of one simulated router shares.
struct RouterConfig {
    std::string address = "127.0.0.1";  // every component binds this address
    std::string module = "ZEPH0001";    // the router's ROM ID
    std::string description = "Simulated router";
    std::string password = "admin";
    std::string mode = "normal";  // normal | old (old firmware) | recovery
    std::string recordDir;        // where components keep what they received; "" = keep nothing
    // Copies of this config share it: make each router's components from one config.
    std::shared_ptr<RouterState> state = std::make_shared<RouterState>();
    // The reboot after an accepted HTTP or FTP upgrade; none: never silent.
    std::shared_ptr<RebootPlay> reboot;
};

// True while the router answers nothing: it reboots after an accepted
// upgrade, or is not powered on yet.
inline bool Rebooting(const RouterConfig& r) {
    return (r.reboot && r.reboot->Silent()) || (r.state && !r.state->PoweredOn());
}

// The description of the firmware the router runs now.
inline std::string CurrentDescription(const RouterConfig& r) {
    return r.reboot ? r.reboot->Description(r.description) : r.description;
}

// The mode the router is in now: recovery lasts until the reboot request.
inline std::string CurrentMode(const RouterConfig& r) {
    return r.mode == "recovery" && r.state && r.state->Rebooted() ? "normal" : r.mode;
}

class Component {
  public:
    virtual ~Component() = default;
    // Opens its sockets and starts serving on a thread of its own.
    // False (with the reason) when it cannot.
    virtual bool start(std::string* error) = 0;
    // Stops serving and closes its sockets; safe to call twice.
    virtual void stop() = 0;
};

// How the executable learns about a component: enabled by "--<name>", tuned
// by "--<name>-<key>[=<value>]" options.
class ComponentKind {
  public:
    virtual ~ComponentKind() = default;
    virtual std::string name() const = 0;
    // Lines for --help, each "  --<name>-<key>=...  what it does".
    virtual std::string help() const = 0;
    // `key` is the text after "--<name>-"; false with `error` set when the
    // option or its value is not understood.
    virtual bool option(const std::string& key, const std::string& value, std::string* error) = 0;
    virtual std::unique_ptr<Component> create(const RouterConfig& router) = 0;
};

std::vector<ComponentKind*>& ComponentKinds();

// A component's register.cpp holds `static Registration<MyKind> r;`.
template <typename Kind>
struct Registration {
    Registration() { ComponentKinds().push_back(&kind); }
    Kind kind;
};

}  // namespace fw::sim
