// --wait-recovery: before the run starts, search for a router in recovery
// mode every few seconds until one answers with the ROM ID asked for, then
// run for it as if its address had been given; at the bound the run ends
// with the router not found. Timer-driven on the window's thread; each
// search runs on a thread of its own (LoaderSearch).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/loader_search.h"
#include "app/recovery_wait_plan.h"

class QMessageBox;

namespace fw {

class Automation;
class LogPane;
class Session;
class StatusLine;
struct RunOutcome;

class RecoveryWait : public QObject {
  public:
    enum class State { Waiting, Found, GaveUp, Cancelled };

    // `target`: the address asked for, or "" for any on the LAN.
    RecoveryWait(int seconds, std::string target, std::string romId, LogPane& log,
                 StatusLine& status, QObject* parent = nullptr);
    ~RecoveryWait() override;

    void onFound(std::function<void(const LoaderFound&)> f) { found_ = std::move(f); }
    // The wait ended without a router: at its bound or cancelled.
    void onEnded(std::function<void()> f) { ended_ = std::move(f); }
    void start();
    // Ends a wait still under way (Cancel, a signal); harmless after.
    void cancel();

    State state() const { return state_; }
    const RecoveryWaitPlan& plan() const { return plan_; }
    int64_t elapsedMs() const { return clock_.isValid() ? clock_.elapsed() : 0; }
    // Seconds left, each time it changes while the wait runs.
    void onCountdown(std::function<void(int)> f) { countdown_ = std::move(f); }

  private:
    void tick();
    void searched(const DeviceTable& table, bool echoAllowed);
    void end(State state);

    RecoveryWaitPlan plan_;
    std::string target_;
    std::string romId_;
    LogPane& log_;
    StatusLine& status_;
    LoaderSearch search_;
    QTimer timer_;
    QElapsedTimer clock_;
    State state_ = State::Waiting;
    int shownLeft_ = -1;
    std::function<void(const LoaderFound&)> found_;
    std::function<void()> ended_;
    std::function<void(int)> countdown_;
};

// The hook at start-up: with `seconds` > 0 (--wait-recovery) and a put
// asked for, starts the wait and returns it; the front end is opened
// (`open`) once a router is found, and the program's loop ends when the
// wait ends without one. Null when no wait is asked: the caller opens the
// front end as always.
std::unique_ptr<RecoveryWait> WaitForRecovery(Session& form, int seconds, Automation& automation,
                                              const std::function<void()>& open);

// The window's own offer, for a packaged automatic put that asks for TFTP
// first when the search found no router in recovery mode (nor the router
// asked for in normal mode, which gets TFTP at once): the same wait, in
// a box with the advice, the count-down and Cancel; then the run starts as
// it would have (for the router found, if one was). False, and nothing
// started, where it does not apply (headless runs included).
bool OfferRecoveryWait(Session& form);

// The result of a run whose wait ended without a router (else unchanged).
void DescribeWait(const RecoveryWait* wait, Session& form, RunOutcome& o);

}  // namespace fw
