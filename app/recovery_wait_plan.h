// Waiting for routers to enter recovery mode: which routers a search found
// count, when the next search is due, when the wait gives up, and, for a
// station that flashes router after router, which appearances are new.
// Pure code: no sockets, no timers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/device_table.h"

namespace fw {

// A router that answered the search in recovery mode.
struct LoaderFound {
    std::string address;
    std::string module;
    bool operator==(const LoaderFound&) const = default;
};

// The rows of `table` in recovery mode whose ROM ID (the module text after
// the loader's "$Quokka") is `romId` (ASCII case ignored; "" takes every
// one). A loader that does not answer ping counts
// only when this user may send no echo at all: then ping says nothing.
std::vector<LoaderFound> LoadersIn(const DeviceTable& table, const std::string& romId,
                                   bool echoAllowed);

// The clock of one wait: a search at once, then one every `everyMs`, none
// started past the bound; the wait gives up at the bound once no search is
// under way. So it never sends more than searchBound() searches.
class RecoveryWaitPlan {
  public:
    static constexpr int kDefaultSeconds = 120;
    static constexpr int kMaxSeconds = 3600;
    static constexpr int kSearchEveryMs = 2000;

    explicit RecoveryWaitPlan(int seconds, int everyMs = kSearchEveryMs);

    enum class Next { Search, Wait, GiveUp };
    // What to do at `elapsedMs` after the start, with no search under way.
    Next next(int64_t elapsedMs) const;
    // A search started.
    void searched() { ++searches_; }
    int searches() const { return searches_; }
    int searchBound() const;
    // Whole seconds left, rounded up; 0 at the bound.
    int secondsLeft(int64_t elapsedMs) const;
    int seconds() const { return seconds_; }

  private:
    int seconds_;
    int everyMs_;
    int searches_ = 0;
};

// The status line while the wait runs.
std::string WaitCountdownText(int secondsLeft, const std::string& romId);

// A station's record of the routers in recovery mode: a router is taken
// once per appearance, and has left recovery mode (so it may be taken
// again) only when `absentToLeave` searches in a row did not find it: one
// lost reply must not flash a router twice.
class StationBook {
  public:
    explicit StationBook(int absentToLeave = 2) : absentToLeave_(absentToLeave) {}

    // One search's loaders.
    void seen(const std::vector<LoaderFound>& loaders);
    // The next router to flash, first found first, if any waits.
    const LoaderFound* next() const;
    // The router at `address` is being flashed in this appearance.
    void take(const std::string& address);
    void finished(bool ok) { ++(ok ? done_ : failed_); }
    int done() const { return done_; }
    int failed() const { return failed_; }

  private:
    struct Appearance {
        LoaderFound loader;
        uint64_t order = 0;
        bool taken = false;
        int absent = 0;
    };
    int absentToLeave_;
    std::map<std::string, Appearance> present_;
    uint64_t nextOrder_ = 0;
    int done_ = 0;
    int failed_ = 0;
};

// One line of a station for a router it flashed.
std::string StationLine(const LoaderFound& loader, const std::string& kind, double seconds,
                        int done, int failed);

}  // namespace fw
