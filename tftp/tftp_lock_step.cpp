#include "tftp/tftp_lock_step.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/fatal_signals.h"
#include "platform/winsock_errors.h"

namespace fw {

namespace {

// The image is read this much at a time: a read per block would double the
// system calls of a transfer.
constexpr size_t kReadChunk = size_t{64} * 1024;

}  // namespace

TftpLockStep::TftpLockStep(std::function<void()> ended)
    : ended_(std::move(ended)), cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TftpLockStep::~TftpLockStep() {
    stop();
}

bool TftpLockStep::start(const Image& image, std::string* why) {
    stop();
    if (!cancel_) {
        *why = "cannot make an eventfd";
        return false;
    }
    uint64_t drained = 0;  // the last transfer's stop is not this one's
    while (::read(cancel_.get(), &drained, sizeof drained) > 0) {
    }
    image_ = image;
    {
        std::lock_guard lock(mutex_);
        lastAcked_ = 0;
    }
    block_ = 1;
    transferPort_ = 0;
    readPos_ = readEnd_ = 0;
    try {
        // The thread keeps the fatal signals blocked: the main thread takes them.
        const GuardedSignalsBlocked blocked;
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        *why = std::string("cannot start the transfer's thread: ") + e.what();
        return false;
    }
    return true;
}

void TftpLockStep::stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(cancel_.get(), &one, sizeof one);
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    events_.clear();
    over_ = false;
    readAhead_.clear();
    readAhead_.shrink_to_fit();
}

std::vector<TftpLockStep::Event> TftpLockStep::take(bool* ended) {
    std::vector<Event> events;
    {
        std::lock_guard lock(mutex_);
        events.swap(events_);
        *ended = std::exchange(over_, false);
    }
    if (*ended && thread_.joinable()) thread_.join();
    return events;
}

void TftpLockStep::Run() {
    // Poll first: the ACK is seldom there yet when the block has left (a
    // receive that finds nothing would be a fourth system call per block).
    while (Wait()) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_TRUNC: the datagram's real length, however much of it fits.
        const ssize_t n =
            ::recvfrom(image_.socket, in_.data(), in_.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &length);
        if (n >= 0 && !Handle(static_cast<size_t>(n), from)) return End();
    }
}

bool TftpLockStep::Wait() {
    pollfd watch[3] = {
        {image_.socket, POLLIN, 0}, {cancel_.get(), POLLIN, 0}, {image_.halt, POLLIN, 0}};
    const int ready = ::poll(watch, image_.halt >= 0 ? 3 : 2, -1);
    if (ready < 0 && errno != EINTR) {
        Note(Outcome::WaitError, 0, errno);
        End();
        return false;
    }
    if (ready <= 0 || (watch[1].revents == 0 && watch[2].revents == 0)) return true;
    CatchLastAck();
    return false;  // stopped: nothing more is told
}

void TftpLockStep::CatchLastAck() {
    // The block in flight left just before the stop: its ACK is usually on
    // its way, and without it the run would count a block the router holds
    // as not taken. Nothing is sent here.
    if (block_ < 2) return;  // the write request's answer brings no bytes
    const uint16_t inFlight = static_cast<uint16_t>(block_ - 1);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kLastAckWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        pollfd watch{image_.socket, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(image_.socket, in_.data(), in_.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0 || static_cast<size_t>(n) > in_.size()) continue;
        if (from.sin_addr.s_addr != image_.router.sin_addr.s_addr) continue;
        if (transferPort_ != 0 && from.sin_port != transferPort_) continue;
        const std::optional<TftpHeader> header =
            ReadHeader(Bytes(in_.data(), static_cast<size_t>(n)));
        if (!header) continue;
        if (header->op == kOpError) return;
        if (header->op != kOpAck || header->block != inFlight) continue;
        std::lock_guard lock(mutex_);
        lastAcked_ = inFlight;
        return;
    }
}

bool TftpLockStep::Handle(size_t size, const sockaddr_in& from) {
    // Only the router written to speaks for the transfer, and once it has
    // answered, only from the port it answered from.
    if (from.sin_addr.s_addr != image_.router.sin_addr.s_addr) return true;
    if (transferPort_ != 0 && from.sin_port != transferPort_) return true;
    if (size > in_.size()) return true;  // longer than any datagram of ours
    const std::optional<TftpHeader> header = ReadHeader(Bytes(in_.data(), size));
    if (!header) return true;
    const ReplyAction action = DecideReply(*header, block_, image_.geometry.blockCount);
    if (action == ReplyAction::Ignore) return true;
    transferPort_ = from.sin_port;
    switch (action) {
        case ReplyAction::RouterError:
            Note(Outcome::RouterError, 0);
            return false;
        case ReplyAction::SendFull:
            return SendBlock(kTftpBlockSize, header->block);
        case ReplyAction::SendLast:
            return SendBlock(static_cast<size_t>(image_.geometry.remainder), header->block);
        default:  // ImageDone
            Note(Outcome::ImageDone, header->block);
            return false;
    }
}

bool TftpLockStep::SendBlock(size_t length, uint16_t acked) {
    // A block that cannot be read whole is not sent: the router would store
    // whatever the buffer held.
    if (!TakeBlock(length)) {
        Note(Outcome::ReadError, acked);
        return false;
    }
    out_[0] = 0;
    out_[1] = static_cast<uint8_t>(kOpData);
    out_[2] = static_cast<uint8_t>(block_ >> 8);
    out_[3] = static_cast<uint8_t>(block_);
    const size_t size = kTftpHeaderSize + length;
    const ssize_t n =
        ::sendto(image_.socket, out_.data(), size, MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&image_.router), sizeof image_.router);
    if (n != static_cast<ssize_t>(size)) {
        Note(Outcome::SendError, acked, WinsockErrorFromErrno(n < 0 ? errno : EMSGSIZE));
        return false;
    }
    Note(Outcome::Sent, acked);
    ++block_;
    return true;
}

bool TftpLockStep::TakeBlock(size_t length) {
    while (readEnd_ - readPos_ < length) {
        // Keep what is left, then fill up behind it.
        readAhead_.erase(readAhead_.begin(), readAhead_.begin() + static_cast<ptrdiff_t>(readPos_));
        readEnd_ -= readPos_;
        readPos_ = 0;
        readAhead_.resize(std::max(kReadChunk, length));
        const ssize_t n =
            ::read(image_.file, readAhead_.data() + readEnd_, readAhead_.size() - readEnd_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the file ended early
        readEnd_ += static_cast<size_t>(n);
    }
    std::copy_n(readAhead_.begin() + static_cast<ptrdiff_t>(readPos_), length,
                out_.begin() + kTftpHeaderSize);
    readPos_ += length;
    return true;
}

void TftpLockStep::Note(Outcome outcome, uint16_t acked, int error) {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{outcome, acked, error});
    if (outcome == Outcome::Sent || outcome == Outcome::ImageDone) lastAcked_ = acked;
}

uint16_t TftpLockStep::lastAcked() {
    std::lock_guard lock(mutex_);
    return lastAcked_;
}

void TftpLockStep::End() {
    {
        std::lock_guard lock(mutex_);
        over_ = true;
    }
    ended_();
}

}  // namespace fw
