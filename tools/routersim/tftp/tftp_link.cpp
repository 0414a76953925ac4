/*
 * Plays a bad link inside the simulator. LoseData decides, for each incoming DATA, whether it is
 * lost, either by its position in `lossAt` or by a seeded draw. Send may drop an outgoing answer,
 * double it, or queue it to leave late. Only when a delay is set does a thread run Serve to drain
 * that queue. The destructor wakes that thread and joins it; answers still queued are never sent.
 */
#include "tools/routersim/tftp/tftp_link.h"

namespace fw::sim {

// The delay thread exists only for delayMs > 0; without it Send hands answers to the port at once.
TftpLink::TftpLink(const TftpLinkOptions& options) : options_(options), random_(options.seed) {
    if (options_.delayMs > 0) thread_ = std::thread([this] { Serve(); });
}

TftpLink::~TftpLink() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// A rate of 0 takes no draw, so zero rates do not shift the seeded sequence. The lock is held
// because the transfer threads and port 69 share `random_`.
bool TftpLink::Chance(double percent) {
    if (percent <= 0) return false;
    std::lock_guard lock(mutex_);
    return std::uniform_real_distribution<double>(0, 100)(random_) < percent;
}

bool TftpLink::LoseData(uint32_t nth) {
    return options_.lossAt.count(nth) > 0 || Chance(options_.dataLoss);
}

void TftpLink::Send(const std::shared_ptr<SharedUdpPort>& port, std::vector<uint8_t> datagram,
                    const sockaddr_in& to, in_addr source) {
    // Each answer takes up to two draws: ack loss first, then duplication, and only if it
    // survived.
    if (!port || Chance(options_.ackLoss)) return;
    const int copies = Chance(options_.duplicate) ? 2 : 1;
    if (options_.delayMs <= 0) {
        for (int i = 0; i < copies; ++i) port->Send(datagram, to, source);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.delayMs);
        // Both copies get the same due time, and every answer waits equally long, so pushing at
        // the back keeps `late_` sorted by `due`.
        for (int i = 0; i < copies; ++i) late_.push_back({due, port, datagram, to, source});
    }
    wake_.notify_all();
}

void TftpLink::Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !late_.empty(); });
        if (stopping_) return;
        const auto due = late_.front().due;
        // Sleeps until the front answer is due; a true result means stop was asked while waiting.
        if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
        while (!late_.empty() && late_.front().due <= std::chrono::steady_clock::now()) {
            Pending p = std::move(late_.front());
            late_.pop_front();
            // The lock is dropped while sending, so Send callers are not held up by the port.
            lock.unlock();
            p.port->Send(p.datagram, p.to, p.source);
            lock.lock();
        }
    }
}

}  // namespace fw::sim
