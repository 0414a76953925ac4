// What the user asks of a TFTP transfer (--tftp-retries, --tftp-timeout,
// --tftp-blksize, --tftp-windowsize, --tftp-tsize): a value every job
// carries, whichever transport runs it. What the options mean on the wire
// is tftp/'s (tftp/tftp_options.h).
#pragma once

namespace fw {

inline constexpr int kDefaultRetries = 5;
inline constexpr int kDefaultTimeoutMs = 1000;

struct TftpOptions {
    int retries = -1;    // resends of one datagram; -1: not asked
    int timeoutMs = 0;   // the first wait for an answer; 0: not asked
    int blockSize = 0;   // blksize to ask for; 0: not asked
    int windowSize = 0;  // windowsize to ask for; 0: not asked
    bool transferSize = false;

    // Either of the two asks for resending; the other takes its default.
    bool resends() const { return retries >= 0 || timeoutMs > 0; }
    int resendCount() const { return retries >= 0 ? retries : kDefaultRetries; }
    int firstWaitMs() const { return timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs; }
    bool negotiates() const { return blockSize > 0 || windowSize > 0 || transferSize; }
    bool any() const { return resends() || negotiates(); }
};

}  // namespace fw
