/*
 * Runs a DeviceSearch with only the crash probe on a worker thread, and hands the table back on
 * the object's thread through a queued call. A generation number and the cancelled_ flag let
 * finish ignore a report from a cancelled or replaced search. cancel and the destructor join the
 * thread.
 */
#include "app/loader_search.h"

#include <chrono>

#include "discovery/search.h"
#include "discovery/search_settings.h"

namespace fw {

LoaderSearch::LoaderSearch(std::string target, LogPane* log, QObject* parent)
    : QObject(parent),
      target_(target.empty() ? kBroadcastAddress : std::move(target)),
      log_(log),
      pinger_(kEchoTimeoutMs, log) {}

LoaderSearch::~LoaderSearch() {
    cancel();
}

bool LoaderSearch::start(Done done) {
    // A thread not yet joined refuses a new start, even if it has finished; finish or cancel joins
    // it.
    if (worker_.joinable()) return false;
    cancelled_ = false;
    done_ = std::move(done);
    // The generation is captured by value, so finish can tell a late report from an older start.
    worker_ = std::thread([this, generation = ++generation_] {
        DeviceTable table;
        SearchSettings settings;
        settings.SearchOptions = kProbeCrash;
        DeviceSearch search(table, settings, pinger_);
        search.setLog(log_);
        // The listening window in short naps, so a cancel ends it soon.
        search.setWaiter([this](int ms) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!cancelled_ && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        // A cancel that comes before this point skips the search altogether.
        if (!cancelled_) search.Search(target_);
        const bool echoAllowed = pinger_.EchoAllowed();
        // Dropped by Qt when this object has gone; the destructor joins first anyway.
        QMetaObject::invokeMethod(
            this,
            [this, generation, table, echoAllowed] { finish(generation, table, echoAllowed); },
            Qt::QueuedConnection);
    });
    return true;
}

void LoaderSearch::finish(uint64_t generation, const DeviceTable& table, bool echoAllowed) {
    if (generation != generation_) return;
    if (worker_.joinable()) worker_.join();
    if (cancelled_) return;
    // done_ is moved out so that it runs at most once per start.
    if (Done done = std::move(done_)) done(table, echoAllowed);
}

void LoaderSearch::cancel() {
    // The flag is set before the join, so the waiter's 10 ms naps end the listening quickly.
    cancelled_ = true;
    if (worker_.joinable()) worker_.join();
}

}  // namespace fw
