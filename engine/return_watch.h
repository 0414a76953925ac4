// After an accepted upgrade: waits until the router answers again, looking
// at it every few seconds (never flooding it) for at most a bound, and judges
// what came back against the firmware the user expects. How to look (aimed
// search probe and echo, login probe) is the caller's: this class only keeps
// time and judges.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "engine/run_outcome.h"

namespace fw {

// What one look at the router saw.
struct ReturnLook {
    bool searchAnswered = false;  // the aimed search probe got the router's reply
    bool echoAnswered = false;
    bool loginAnswered = false;  // the web server answered the login probe
    std::string module;
    std::string description;
    bool echoNotSent = false;  // this user may send no echo: it counts neither way
};

struct ReturnWatchSettings {
    std::chrono::milliseconds bound{300000};
    // Between the start of one look and the next: one aimed probe, one echo
    // and one login request every 5 s is nothing to a router that boots.
    std::chrono::milliseconds interval{5000};
    std::string expect;  // the description must contain this ("" = any)
    bool web = false;    // a web router: its login probe must answer too
};

struct ReturnVerdict {
    OutcomeKind kind = OutcomeKind::NotReturned;
    std::string reason;
    ReturnLook look;      // the look that ended the wait (the last one)
    int64_t afterMs = 0;  // from the start of the wait
    int looks = 0;
};

// True when `look` counts as the router being back: the search answered,
// the echo answered, and for a web router the login probe answered too.
bool RouterBack(const ReturnLook& look, bool web);

// The verdict for a router that came back with `look` after `ms`.
ReturnVerdict JudgeReturn(const ReturnLook& look, const ReturnWatchSettings& settings, int64_t ms,
                          int looks);

// Writes the verdict into the run's outcome (kind, reason, ok, router info,
// and its confirmation record).
void ApplyReturnVerdict(const ReturnVerdict& verdict, RunOutcome* outcome);

class ReturnWatch : public QObject {
    Q_OBJECT
  public:
    // Starts one look at the router; its answer comes back through looked(),
    // at once or later (a look runs on a worker: it waits on the network).
    using Look = std::function<void()>;

    ReturnWatch(ReturnWatchSettings settings, Look look, QObject* parent = nullptr);

    // Looks at once, then every interval, until the router is back or the
    // bound has passed; then emits finished once. A web router's first look
    // never counts as back: it has not begun its reboot yet.
    void start();
    // What the look in hand saw.
    void looked(const ReturnLook& look);
    // No further look and no verdict (the run was cancelled).
    void stop();

  signals:
    // After each look that did not end the wait, for the status line and log.
    void waiting(int elapsedSeconds, int boundSeconds);
    void finished(const fw::ReturnVerdict& verdict);

  private:
    void lookOnce();

    ReturnWatchSettings settings_;
    Look look_;
    QTimer timer_;
    QElapsedTimer clock_;
    int looks_ = 0;
    int64_t lookStartedAt_ = 0;
    bool looking_ = false;  // a look was started and has not answered
    bool done_ = false;
    bool lastLook_ = false;  // the look now due is the one at the bound
};

}  // namespace fw
