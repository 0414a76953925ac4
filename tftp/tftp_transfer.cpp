/*
 * Drives one image's TFTP write through Requesting, Sending and Ended. Each of Start, OnReply and
 * OnTimeout returns a Step telling the caller what to log, what to send and how to set the timer.
 * Start must come first. Replies while Requesting go to OnRequestAnswer, which settles the options
 * (granted, ignored, or refused and retried plainly) and sends the first window. Later ACKs
 * advance acked_ and send the next window through SendWindow, which reads blocks via the
 * BlockSource. Timeouts resend the request or the window until the ResendSchedule gives up, and
 * Fail ends the state and stops the timer.
 */
#include "tftp/tftp_transfer.h"

#include <algorithm>

#include "tftp/tftp_wire.h"

namespace fw {

// A negative image size counts as empty; with resends off the schedule gets -1 and never waits.
TftpTransfer::TftpTransfer(const TftpOptions& asked, std::string remoteName, int64_t imageSize,
                           BlockSource read)
    : asked_(asked),
      remoteName_(std::move(remoteName)),
      imageSize_(std::max<int64_t>(imageSize, 0)),
      read_(std::move(read)),
      schedule_(asked.firstWaitMs(), asked.resends() ? asked.resendCount() : -1) {}

// One more than the full blocks, so the last block is always short. For example, 1,024 bytes in
// 512-byte blocks make 3 blocks with the third empty, and an empty image makes 1.
uint32_t TftpTransfer::blockCount() const {
    return static_cast<uint32_t>(imageSize_ / blockSize_) + 1;
}

TftpTransfer::Step TftpTransfer::Start() {
    Step step;
    optionsSent_ = asked_.negotiates();
    lastRequest_ = optionsSent_ ? WriteRequestWithOptions(remoteName_, asked_, imageSize_)
                                : WriteRequest(remoteName_);
    // The size check uses the asked block size, which a granted OACK could bring. The block size
    // then returns to the default until the router grants otherwise.
    if (asked_.blockSize > 0) blockSize_ = static_cast<uint32_t>(asked_.blockSize);
    const bool fits = Fits(step);
    blockSize_ = static_cast<uint32_t>(kTftpBlockSize);
    if (!fits) return step;
    if (lastRequest_.size() > kMaxRequestSize) {
        Fail(step, "TFTP write request too long with its options: " +
                       std::to_string(lastRequest_.size()) + " bytes");
        return step;
    }
    step.sends.push_back(lastRequest_);
    // The first wait starts with the request; it is 0 when resending is off, which stops the
    // timer.
    step.waitMs = schedule_.Restart();
    return step;
}

TftpTransfer::Step TftpTransfer::OnReply(Bytes datagram, uint16_t fromPort) {
    const std::optional<uint16_t> op = ReadBE16(datagram, 0);
    // An empty step leaves the timer alone: a datagram too short for an opcode, or anything after
    // the end, changes nothing.
    if (state_ == State::Ended || !op) return {};
    // Once the router named its transfer port, nobody else speaks for it.
    if (peerPort_ != 0 && fromPort != peerPort_) return {};
    const uint16_t word = ReadBE16(datagram, 2).value_or(0);
    if (state_ == State::Requesting) return OnRequestAnswer(datagram, *op, word, fromPort);

    Step step;
    if (*op == kOpError && datagram.size() >= kTftpHeaderSize) {
        Fail(step, "Router error " + std::to_string(word) + ": " + ErrorText(datagram));
    } else if (*op == kOpAck && datagram.size() >= kTftpHeaderSize && word > acked_ &&
               word <= sent_) {
        acked_ = word;
        step.moved = true;
        step.acked = word;
        // The ACK of the last block, short or empty, ends the image.
        if (acked_ == blockCount()) {
            state_ = State::Ended;
            step.end = End::ImageDone;
            step.waitMs = 0;
            return step;
        }
        // With a window of 4, ACK 4 sends blocks 5 to 8, sending again any of them already in
        // flight.
        SendWindow(step);
        if (step.end == End::None) step.waitMs = schedule_.Restart();
    }
    // Anything else (a duplicate ACK above all) sends nothing.
    return step;
}

TftpTransfer::Step TftpTransfer::OnRequestAnswer(Bytes datagram, uint16_t op, uint16_t word,
                                                 uint16_t fromPort) {
    Step step;
    if (op == kOpError && datagram.size() >= kTftpHeaderSize) {
        const std::string text = ErrorText(datagram);
        const std::string error = "error " + std::to_string(word) + ": " + text;
        // Only a refusal of a request that carried options is retried, and only once: the retry
        // clears optionsSent_, so a second ERROR fails.
        if (!optionsSent_ || !IsOptionRefusal(word, text)) {
            Fail(step, "Router error " + std::to_string(word) + ": " + text);
            return step;
        }
        // Asked once more without options, as the plain transfer asks.
        step.log.push_back("Router refused the TFTP options (" + error + "): plain write request");
        optionsSent_ = false;
        lastRequest_ = WriteRequest(remoteName_);
        step.sends.push_back(lastRequest_);
        step.waitMs = schedule_.Restart();
        return step;
    }
    if (op == kOpOptionAck) {
        const std::optional<OptionList> granted = ReadOptionAck(datagram);
        Negotiated n;
        // Options answering a request without them, or an unreadable OACK, is a problem before the
        // grant is checked; otherwise AcceptOptionAck decides.
        if (!optionsSent_) n.problem = "options in answer to a request without them";
        if (!granted) n.problem = "option answer not readable";
        if (n.problem.empty()) n = AcceptOptionAck(asked_, *granted, imageSize_);
        // The port is kept even when the options are refused, so the ERROR that follows goes to
        // the router's transfer port.
        peerPort_ = fromPort;
        if (!n.problem.empty()) {
            step.sends.push_back(ErrorDatagram(kErrOptionRefused, n.problem));
            Fail(step, "Router's TFTP options refused: " + n.problem);
            return step;
        }
        blockSize_ = n.blockSize;
        windowSize_ = n.windowSize;
        step.log.push_back("Router took the TFTP options: blocks of " + std::to_string(blockSize_) +
                           " bytes, " + std::to_string(windowSize_) + " at a time");
    } else if (op == kOpAck && word == 0 && datagram.size() >= kTftpHeaderSize) {
        // ACK 0 is the plain answer: 512-byte blocks one at a time, as Start left them.
        if (optionsSent_)
            step.log.push_back(
                "Router ignored the TFTP options: blocks of 512 bytes, one at a "
                "time");
    } else {
        // Any other answer to the request is ignored, and the timer keeps running.
        return step;
    }
    // The granted block size may be smaller than asked, so the image is checked again. The ERROR
    // follows Fail's log line in the step.
    if (!Fits(step)) {
        step.sends.push_back(ErrorDatagram(0, "Image too large"));
        return step;
    }
    state_ = State::Sending;
    SendWindow(step);
    if (step.end == End::None) step.waitMs = schedule_.Restart();
    return step;
}

TftpTransfer::Step TftpTransfer::OnTimeout() {
    Step step;
    if (state_ == State::Ended) return step;
    // While sending, the silence concerns the first unacknowledged block.
    const std::string what = state_ == State::Requesting ? std::string("the write request")
                                                         : "block " + std::to_string(acked_ + 1);
    const ResendSchedule::Expiry expiry = schedule_.Expired();
    // The schedule counts tries; once they pass the resends, the transfer fails, naming how often
    // it was sent.
    if (!expiry.resend) {
        const int tries = schedule_.tries();
        Fail(step, "TFTP gave up: no answer to " + what + " after " + std::to_string(tries) +
                       (tries == 1 ? " try" : " tries"));
        return step;
    }
    step.log.push_back("No answer from router, sending " + what + " again (try " +
                       std::to_string(schedule_.tries()) + ")");
    if (state_ == State::Requesting)
        step.sends.push_back(lastRequest_);
    else
        SendWindow(step);
    if (step.end == End::None) step.waitMs = expiry.waitMs;
    return step;
}

void TftpTransfer::SendWindow(Step& step) {
    const uint32_t count = blockCount();
    // The window stops at the image's last block. With acked_ 9, a window of 4 and 11 blocks, only
    // blocks 10 and 11 go.
    const uint32_t last = std::min<uint32_t>(acked_ + windowSize_, count);
    std::vector<uint8_t> data;
    for (uint32_t block = acked_ + 1; block <= last; ++block) {
        const int64_t offset = int64_t{block - 1} * blockSize_;
        const size_t length =
            static_cast<size_t>(std::min<int64_t>(blockSize_, imageSize_ - offset));
        // assign zero-fills, so the opcode's high byte stays 0.
        data.assign(kTftpHeaderSize + length, 0);
        data[1] = static_cast<uint8_t>(kOpData);
        data[2] = static_cast<uint8_t>(block >> 8);
        data[3] = static_cast<uint8_t>(block);
        // A failed read ends the transfer; blocks of the window already built stay in the step.
        if (length > 0 && !read_(offset, length, data.data() + kTftpHeaderSize)) {
            Fail(step, "Read Error");
            return;
        }
        step.sends.push_back(data);
    }
    // sent_ never moves back when a resend covers fewer blocks.
    sent_ = std::max(sent_, last);
}

bool TftpTransfer::Fits(Step& step) {
    const int64_t limit = MaxImageSizeForBlocks(blockSize_);
    if (imageSize_ <= limit) return true;
    Fail(step, "Upgrade file too large for TFTP blocks of " + std::to_string(blockSize_) +
                   " bytes (" + std::to_string(imageSize_) + " bytes, at most " +
                   std::to_string(limit) + ")");
    return false;
}

void TftpTransfer::Fail(Step& step, std::string line) {
    // Every failure ends the state and stops the timer, so later replies and timeouts return empty
    // steps.
    state_ = State::Ended;
    step.log.push_back(std::move(line));
    step.end = End::Failed;
    step.waitMs = 0;
}

}  // namespace fw
