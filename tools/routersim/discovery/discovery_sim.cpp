/*
 * Runs the router's side of the LAN search on shared UDP ports, answering datagrams through one
 * handler per port and logging each one. start binds port 9 unless the router is in recovery mode,
 * the boot port always, and the crash port in recovery, where a reboot watch opens port 9 later.
 * Handle classifies each datagram, records it, and builds a reply from the mode and description
 * the router has at that moment. Replies that must wait are queued in pending_ for a sender
 * thread, started only when delay, jitter or long-first faults are set. mutex_ guards the queue,
 * records, heard senders and the jitter generator shared by handlers and the sender; the
 * destructor calls stop.
 */
#include "tools/routersim/discovery/discovery_sim.h"

#include <arpa/inet.h>

#include <cstdio>

namespace fw::sim {

namespace {

// Caps only the in-memory records; the log files still receive every entry.
constexpr size_t kMaxRecords = 10000;  // a flood must not eat the memory

}  // namespace

DiscoverySim::DiscoverySim(RouterConfig router, DiscoverySimOptions options)
    : router_(std::move(router)), options_(std::move(options)) {}

DiscoverySim::~DiscoverySim() {
    stop();
}

// The handler captures the port kind so one Handle serves all three ports, and its id is kept so
// stop can remove it.
bool DiscoverySim::Open(std::shared_ptr<SharedUdpPort>* port, int* handler, uint16_t number,
                        DiscoveryPort kind, std::string* error) {
    *port = SharedUdpPort::Acquire(bindAddress_, number, error);
    if (!*port) return false;
    *handler = (*port)->AddHandler(
        [this, kind](const UdpDatagram& d, SharedUdpPort& p) { return Handle(kind, d, p); });
    return true;
}

bool DiscoverySim::start(std::string* error) {
    // The router's address must be dotted IPv4; routerAddress_ is then the reply source for
    // broadcasts.
    if (::inet_pton(AF_INET, router_.address.c_str(), &routerAddress_) != 1) {
        *error = "bad address " + router_.address;
        return false;
    }
    // Broadcasts only reach a socket bound to the wildcard address.
    bindAddress_ = options_.any ? "0.0.0.0" : router_.address;
    stopping_ = false;
    // The sender starts before any port opens, so a request arriving at once can already be
    // queued; without these options every reply goes out directly and no thread runs.
    if (options_.delayMs > 0 || options_.jitterMs > 0 || !options_.faults.overlongFirst.empty())
        sender_ = std::thread([this] { SendLater(); });
    const bool loader = router_.mode == "recovery";
    // Evaluated left to right with short-circuit: a normal router opens 9 then the boot port, a
    // loader the boot port then crash, and the first failure stops the chain with its message in
    // `error`.
    const bool ok =
        (loader || Open(&port9_, &handler9_, options_.port, DiscoveryPort::Discovery, error)) &&
        Open(&port67_, &handler67_, options_.bootPort, DiscoveryPort::Boot, error) &&
        (!loader || Open(&port69_, &handler69_, options_.crashPort, DiscoveryPort::Crash, error));
    // Only a loader watches: it has no port 9 at first, and OnReboot opens it once the router
    // reboots.
    if (ok && loader) rebootWatch_ = router_.state->Watch([this] { OnReboot(); });
    // stop undoes whatever did open, the sender thread included.
    if (!ok) stop();
    return ok;
}

void DiscoverySim::OnReboot() {
    std::lock_guard lock(mutex_);
    // Checked under mutex_: a reboot after stop opens nothing, and one with port 9 already open
    // does nothing.
    if (stopping_ || port9_) return;
    std::string error;
    if (!Open(&port9_, &handler9_, options_.port, DiscoveryPort::Discovery, &error))
        std::fprintf(stderr, "routersim: discovery after reboot: %s\n", error.c_str());
}

void DiscoverySim::stop() {
    // The watch goes first so that no reboot reopens port 9 while the ports are being released.
    if (rebootWatch_) router_.state->Unwatch(rebootWatch_);
    rebootWatch_ = 0;
    {
        std::lock_guard lock(mutex_);
        // Queued replies are dropped, not sent.
        stopping_ = true;
        pending_.clear();
    }
    // Wakes the sender from either wait so it sees stopping_ and returns, letting join finish.
    changed_.notify_all();
    if (sender_.joinable()) sender_.join();
    // Each handler is removed before its port pointer is released; a port never opened is only
    // reset.
    for (auto [port, id] : {std::pair{&port9_, handler9_}, std::pair{&port67_, handler67_},
                            std::pair{&port69_, handler69_}}) {
        if (*port) (*port)->RemoveHandler(id);
        port->reset();
    }
}

std::vector<DiscoveryRecord> DiscoverySim::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void DiscoverySim::Record(DiscoveryRecord r) {
    std::lock_guard lock(mutex_);
    // The log files are written only with a record folder, each opened and closed per entry; the
    // in-memory list fills either way.
    if (!router_.recordDir.empty()) {
        if (FILE* f = std::fopen((router_.recordDir + "/discovery.log").c_str(), "a")) {
            std::fprintf(f, "%s from %s to %s:%u %zu bytes %s\n", r.kind.c_str(), r.from.c_str(),
                         r.to.c_str(), r.port, r.size, r.answered ? "answered" : "ignored");
            std::fclose(f);
        }
        // The same on the machine's monotonic clock (the one fwupgrade's
        // phase events use), for tests that time a search's first answer.
        if (FILE* f = std::fopen((router_.recordDir + "/discovery-clock.log").c_str(), "a")) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            std::fprintf(f, "%lld %s %s\n", static_cast<long long>(ms), r.kind.c_str(),
                         r.answered ? "answered" : "ignored");
            std::fclose(f);
        }
    }
    if (records_.size() < kMaxRecords) records_.push_back(std::move(r));
}

bool DiscoverySim::Handle(DiscoveryPort kind, const UdpDatagram& d, SharedUdpPort& port) {
    DiscoveryRecord record;
    record.from = EndpointText(d.from);
    record.to = AddressText(d.to);
    record.port = d.port;
    record.size = d.bytes.size();
    // A truncated datagram is nothing of ours. (Set in two steps: GCC 12 at
    // -Os thinks the optional of a conditional expression may be unset.)
    std::optional<Request> request;
    // A truncated datagram stays unclassified and takes the not-a-request path below.
    if (!d.truncated) request = ClassifyRequest(kind, d.bytes);
    // While rebooting, a recognised request is logged under its kind but gets no reply.
    if (request && Rebooting(router_)) {
        record.kind = RequestName(*request);
        Record(std::move(record));  // heard, not answered: the router reboots
        return true;
    }
    if (!request) {
        // Anything else on port 69 belongs to whoever shares the port with us.
        if (kind == DiscoveryPort::Crash) return false;
        record.kind = "other";
        Record(std::move(record));
        return true;
    }
    record.kind = RequestName(*request);
    const in_addr source = ReplySource(d.to, d.local, routerAddress_);
    // A copy with the current mode and description, so a loader that has rebooted answers as
    // firmware.
    RouterConfig now = router_;  // a boot loader answers as firmware once rebooted
    now.mode = CurrentMode(router_);
    now.description = CurrentDescription(router_);
    auto reply = BuildReply(*request, d.bytes, now, source, options_.faults);
    if (reply && options_.firstUnanswered.count(*request)) {
        std::lock_guard lock(mutex_);
        // The insert succeeds only the first time a request kind comes from a sender address, and
        // only that reply is dropped; the sender's port is not part of the key, so a second
        // discovery request from the same host on another port is answered.
        if (heardFrom_.insert({*request, d.from.sin_addr.s_addr}).second) reply.reset();
    }
    record.answered = reply.has_value();
    // Kept before the reply leaves, so whoever got the reply finds the record.
    Record(std::move(record));
    if (reply) {
        int delayMs = options_.delayMs;
        // jitter_ is shared between handlers, so it is drawn from under the lock.
        if (options_.jitterMs > 0) {
            std::lock_guard lock(mutex_);
            delayMs += std::uniform_int_distribution<int>(0, options_.jitterMs)(jitter_);
        }
        // Long-first sends an overlong copy at once and the normal reply 50 ms later, on top of
        // any delay and jitter.
        if (options_.faults.overlongFirst.count(*request)) {
            DiscoveryFaults longOne = options_.faults;
            longOne.overlong.insert(*request);
            if (auto first = BuildReply(*request, d.bytes, now, source, longOne))
                port.Send(*first, d.from, source);
            delayMs += 50;
        }
        // The queued entry holds a shared pointer to its port, so the port stays alive until the
        // reply is sent.
        if (delayMs > 0) {
            std::lock_guard lock(mutex_);
            pending_.push_back(
                {kind == DiscoveryPort::Discovery ? port9_
                 : kind == DiscoveryPort::Boot    ? port67_
                                                  : port69_,
                 std::move(*reply), d.from, source,
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs)});
            changed_.notify_all();
        } else {
            port.Send(*reply, d.from, source);
        }
    }
    return true;
}

void DiscoverySim::SendLater() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // Replies leave in arrival order; none overtakes an earlier one.
        const auto due = pending_.front().due;
        // Only the front is checked, so a shorter wait queued behind a longer one leaves with it:
        // jitters of 80 ms then 30 ms send both at the 80 ms mark.
        if (std::chrono::steady_clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        Pending p = std::move(pending_.front());
        pending_.erase(pending_.begin());
        // The lock is released during Send so handlers can queue and record meanwhile, and the
        // port reference is dropped before relocking.
        lock.unlock();
        p.port->Send(p.bytes, p.to, p.source);
        p.port.reset();
        lock.lock();
    }
}

}  // namespace fw::sim
