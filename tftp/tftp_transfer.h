// One image written with what the user asked for (TftpOptions): the write
// request with its options, the router's answer to it (OACK: the options
// granted, the router's transfer port from then on; ACK 0 or an ERROR about
// options: the plain transfer), windows of DATA blocks (RFC 7440; one block
// is lock-step), and resends after a silence. Only an ACK that acknowledges
// more than before sends anything: a duplicate ACK never sends a block
// again (no sorcerer's apprentice). Block numbers never wrap.
//
// Pure code: the caller sends the datagrams, runs the timer and reads the
// image through a BlockSource.
#pragma once

#include <algorithm>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tftp/tftp_options.h"
#include "tftp/tftp_resend.h"

namespace fw {

// Reads `length` bytes of the image at `offset` into `out`; false when
// they cannot all be read.
using BlockSource = std::function<bool(int64_t offset, size_t length, uint8_t* out)>;

class TftpTransfer {
  public:
    enum class End { None, ImageDone, Failed };
    // What to do after an event, in this order: the log lines, the "Recv"
    // of an ACK that moved the transfer, the datagrams, the timer, the end.
    struct Step {
        std::vector<std::string> log;
        bool moved = false;
        uint16_t acked = 0;  // with `moved`: the block acknowledged
        std::vector<std::vector<uint8_t>> sends;
        int waitMs = -1;  // -1: leave the timer; 0: stop it; else (re)start it
        End end = End::None;
    };

    TftpTransfer(const TftpOptions& asked, std::string remoteName, int64_t imageSize,
                 BlockSource read);

    // The write request.
    Step Start();
    // A datagram from the router, and the port it came from.
    Step OnReply(Bytes datagram, uint16_t fromPort);
    // The wait for an answer ran out.
    Step OnTimeout();

    // Where the datagrams go: the router's transfer port once an OACK named
    // it, else 0 (the request port, as in the plain transfer).
    uint16_t peerPort() const { return peerPort_; }
    uint32_t blockSize() const { return blockSize_; }
    uint32_t windowSize() const { return windowSize_; }
    // The image's blocks, the last one short (maybe empty).
    uint32_t blockCount() const;
    // The image's bytes the router has acknowledged.
    int64_t ackedBytes() const {
        return std::min<int64_t>(int64_t{acked_} * blockSize_, imageSize_);
    }

  private:
    enum class State { Requesting, Sending, Ended };

    Step OnRequestAnswer(Bytes datagram, uint16_t op, uint16_t word, uint16_t fromPort);
    // Sends the window that starts after `acked_`.
    void SendWindow(Step& step);
    void Fail(Step& step, std::string line);
    bool Fits(Step& step);

    TftpOptions asked_;
    std::string remoteName_;
    int64_t imageSize_;
    BlockSource read_;
    ResendSchedule schedule_;
    State state_ = State::Requesting;
    bool optionsSent_ = false;
    uint16_t peerPort_ = 0;
    uint32_t blockSize_ = 512;
    uint32_t windowSize_ = 1;
    uint32_t acked_ = 0;  // the last block acknowledged (0: the request)
    uint32_t sent_ = 0;   // the highest block sent
    std::vector<uint8_t> lastRequest_;
};

}  // namespace fw
