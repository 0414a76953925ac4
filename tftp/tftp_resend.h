// When to send the last datagram again: after a first wait without an
// answer, then after twice that, and so on, until the resends run out.
// Only a silence resends; an answer that moves the transfer starts the
// count over. Pure code: the caller owns the timer.
#pragma once

namespace fw {

class ResendSchedule {
  public:
    // `resends` < 0: never resend and never wait (the plain transfer).
    ResendSchedule(int firstWaitMs, int resends);

    bool on() const { return resends_ >= 0; }
    // A new datagram left (or an answer moved the transfer): the wait for
    // its answer, in ms; 0 when off.
    int Restart();

    // The wait ran out. Resend with `waitMs` as the next wait, or give up.
    struct Expiry {
        bool resend = false;
        int waitMs = 0;
    };
    Expiry Expired();
    // How often the current datagram has been sent.
    int tries() const { return tries_; }

  private:
    int firstWaitMs_;
    int resends_;
    int tries_ = 0;
    int waitMs_ = 0;
};

}  // namespace fw
