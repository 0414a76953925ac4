/*
 * Holds the pure decisions of a recovery wait. LoadersIn filters a search's device table down to
 * routers in recovery mode with the wanted ROM ID. RecoveryWaitPlan turns elapsed time and the
 * number of searches started into Search, Wait or GiveUp. StationBook tracks, across searches,
 * which loaders have appeared, been taken or left.
 */
#include "app/recovery_wait_plan.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fw {

namespace {
constexpr const char* kLoaderMagic = "$Quokka";
}  // namespace

std::vector<LoaderFound> LoadersIn(const DeviceTable& table, const std::string& romId,
                                   bool echoAllowed) {
    std::vector<LoaderFound> out;
    for (int i = 0; i < table.DeviceCount; ++i) {
        const DeviceEntry& row = table.row(i);
        const bool loader =
            row.Status == kStatusCrash || (row.Status == kStatusCrashUnreachable && !echoAllowed);
        if (!loader) continue;
        // A boot loader's answer starts with its magic word, then its ROM ID.
        std::string module = row.Module;
        // The magic prefix is stripped only when the module text starts with it; the rest is
        // compared without regard to ASCII case.
        if (module.rfind(kLoaderMagic, 0) == 0) module.erase(0, std::strlen(kLoaderMagic));
        if (!romId.empty() && strcasecmp(module.c_str(), romId.c_str()) != 0) continue;
        out.push_back({row.Address, module});
    }
    return out;
}

RecoveryWaitPlan::RecoveryWaitPlan(int seconds, int everyMs)
    : seconds_(std::clamp(seconds, 1, kMaxSeconds)), everyMs_(std::max(everyMs, 100)) {}

int RecoveryWaitPlan::searchBound() const {
    const int64_t boundMs = int64_t{seconds_} * 1000;
    // Rounded up: 120 s every 2000 ms gives 60 searches.
    return static_cast<int>((boundMs + everyMs_ - 1) / everyMs_);
}

RecoveryWaitPlan::Next RecoveryWaitPlan::next(int64_t elapsedMs) const {
    const int64_t boundMs = int64_t{seconds_} * 1000;
    if (elapsedMs >= boundMs || searches_ >= searchBound()) {
        // When the search count is used up before the bound, the wait idles until the bound and
        // then gives up.
        return elapsedMs >= boundMs ? Next::GiveUp : Next::Wait;
    }
    // Search n is due at n times the interval; with two searches done, 4100 ms is past 4000 ms, so
    // it searches.
    return elapsedMs >= int64_t{searches_} * everyMs_ ? Next::Search : Next::Wait;
}

int RecoveryWaitPlan::secondsLeft(int64_t elapsedMs) const {
    const int64_t leftMs = int64_t{seconds_} * 1000 - elapsedMs;
    // 1 ms in, 119999 ms are left, shown as 120; 119001 ms in, 999 ms are left, shown as 1.
    return leftMs <= 0 ? 0 : static_cast<int>((leftMs + 999) / 1000);
}

std::string WaitCountdownText(int secondsLeft, const std::string& romId) {
    std::string text = "Waiting for a router in recovery mode";
    if (!romId.empty()) text += " (ROM ID " + romId + ")";
    return text + " : " + std::to_string(secondsLeft) + " s left";
}

void StationBook::seen(const std::vector<LoaderFound>& loaders) {
    for (auto it = present_.begin(); it != present_.end();) {
        const bool found = std::any_of(loaders.begin(), loaders.end(), [&](const LoaderFound& l) {
            return l.address == it->first;
        });
        // A reply resets the miss count; with absentToLeave 2, one miss keeps the entry, which
        // stays taken and is skipped by next(), and a second miss erases it.
        it->second.absent = found ? 0 : it->second.absent + 1;
        if (it->second.absent >= absentToLeave_)
            it = present_.erase(it);
        else
            ++it;
    }
    for (const LoaderFound& l : loaders) {
        auto [it, fresh] = present_.try_emplace(l.address);
        // An existing entry keeps its order and taken flag; only a new or returning router gets a
        // fresh order.
        if (fresh) {
            it->second.loader = l;
            it->second.order = nextOrder_++;
        }
    }
}

const LoaderFound* StationBook::next() const {
    const Appearance* first = nullptr;
    for (const auto& [address, a] : present_)
        if (!a.taken && a.absent == 0 && (!first || a.order < first->order)) first = &a;
    return first ? &first->loader : nullptr;
}

void StationBook::take(const std::string& address) {
    if (auto it = present_.find(address); it != present_.end()) it->second.taken = true;
}

std::string StationLine(const LoaderFound& loader, const std::string& kind, double seconds,
                        int done, int failed) {
    char took[32];
    // One decimal place: 12.34 s prints as 12.3.
    std::snprintf(took, sizeof took, "%.1f", seconds);
    std::string line = loader.address;
    if (!loader.module.empty()) line += " " + loader.module;
    return line + " : " + kind + " in " + took + " s; done " + std::to_string(done) + ", failed " +
           std::to_string(failed);
}

}  // namespace fw
