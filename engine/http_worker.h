// The thread that runs an HTTP job (an upgrade or a ROM read), so the window
// stays responsive while it waits on the network. It reads only the copies
// it was started with; a stop request after it has finished is harmless.
//
// Its outcome goes back through a slot under a std::mutex, taken by join():
// QThread::wait orders nothing a thread checker can see (Qt is built
// without one), so join() takes the lock that the thread's last act held.
#pragma once

#include <QThread>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/fatal_signals.h"
#include "transport/transport_job.h"

namespace fw {

class HttpWorker : public QThread {
  public:
    struct Outcome {
        TransportResult result;
        // The login probe: where the router's web server answers, and the
        // method its firmware asks for.
        uint16_t webPort = 0;
        uint16_t method = 0;
    };

    explicit HttpWorker(std::function<Outcome()> body) : body_(std::move(body)) {}

    // Started with the fatal signals blocked, which it keeps: the main
    // thread handles them, never the thread writing a file.
    void start() {
        const GuardedSignalsBlocked blocked;
        QThread::start();
    }

    // Waits until the thread has ended and takes the body's outcome: nothing
    // when the thread never ran. After it, the body and what it wrote are the
    // caller's.
    std::optional<Outcome> join() {
        wait();
        std::lock_guard lock(mutex_);
        return std::exchange(outcome_, std::nullopt);
    }

  protected:
    void run() override {
        Outcome o = body_();
        std::lock_guard lock(mutex_);
        outcome_ = std::move(o);
    }

  private:
    std::function<Outcome()> body_;
    std::mutex mutex_;
    std::optional<Outcome> outcome_;
};

}  // namespace fw
