// The plain transfer of one image on a thread of its own: it waits for the
// router's ACK with poll(2) and sends the next block at once, so neither the
// window's event loop nor its log is on the way from an ACK to the next
// block, and no timer is set per block. What became of every ACK it handled
// is kept in order for the window's thread, which takes it when it likes
// (TftpUpgrade: ten times a second) and logs it as its own handler would
// have; the thread wakes the window only when the image has ended. The
// datagrams, their bytes and their order are those of the plain transfer:
// one block in flight, every block to the router's request port, replies
// from the router's address only, and from its transfer port once it has
// answered.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tftp/tftp_wire.h"

namespace fw {

class TftpLockStep {
  public:
    // What one handled ACK (or ERROR) led to; all but Sent end the image
    // (WaitError: the thread could not wait for the router; `error` is errno).
    enum class Outcome : uint8_t { Sent, ReadError, SendError, RouterError, ImageDone, WaitError };
    struct Event {
        Outcome outcome = Outcome::Sent;
        uint16_t acked = 0;  // the ACK's block (not for RouterError)
        int error = 0;       // SendError: the Winsock number of the error
    };
    // The image as StartFileTransfer left it: open at its first byte, the
    // write request out, block 1 next.
    struct Image {
        int socket = -1;  // the form's UDP socket
        sockaddr_in router{};
        int file = -1;
        ImageGeometry geometry;
        // Readable: stop as stop() does, from any thread or a signal handler
        // (-1: none). The owner still calls stop() for the outcome.
        int halt = -1;
    };

    // `ended` runs on the transfer's thread once the image has ended: the
    // last events wait to be taken.
    explicit TftpLockStep(std::function<void()> ended);
    ~TftpLockStep();
    TftpLockStep(const TftpLockStep&) = delete;
    TftpLockStep& operator=(const TftpLockStep&) = delete;

    // False when no thread could be started (`why` says why).
    bool start(const Image& image, std::string* why);
    // Ends the transfer where it is and waits for its thread; the events not
    // taken yet are dropped. Nothing is sent after the call; the ACK of the
    // block in flight is still waited for, at most kLastAckWaitMs, so that
    // lastAcked() says what the router took.
    void stop();
    static constexpr int kLastAckWaitMs = 50;
    bool running() const { return thread_.joinable(); }

    // The events so far, in order; `ended` once the transfer has ended, after
    // its last event: its thread is joined then.
    std::vector<Event> take(bool* ended);
    // After the end: the number of the next block to send, and the port the
    // router answered from (network order; 0 when it never answered).
    uint16_t nextBlock() const { return block_; }
    // The last block the router acknowledged, also after stop(): what a
    // cancelled transfer got across.
    uint16_t lastAcked();
    uint16_t transferPort() const { return transferPort_; }

  private:
    void Run();
    // Until a reply is there; false once stopped, or when the wait failed
    // (an event says so then).
    bool Wait();
    // Stopped: the ACK of the block in flight, if it comes in time, counts.
    void CatchLastAck();
    // One datagram from the router; false once the transfer has ended.
    bool Handle(size_t size, const sockaddr_in& from);
    bool SendBlock(size_t length, uint16_t acked);
    bool TakeBlock(size_t length);
    void Note(Outcome outcome, uint16_t acked, int error = 0);
    void End();

    std::function<void()> ended_;
    UniqueFd cancel_;  // an eventfd the thread's poll watches
    std::thread thread_;
    Image image_;

    // The transfer's own, while its thread runs.
    uint16_t block_ = 1;
    uint16_t transferPort_ = 0;
    std::array<uint8_t, kTftpMaxDatagram> in_{};
    std::array<uint8_t, kTftpMaxDatagram> out_{};  // the DATA datagram of the next block
    std::vector<uint8_t> readAhead_;               // read from the image, not yet sent
    size_t readPos_ = 0;
    size_t readEnd_ = 0;

    // Handed over under the lock.
    std::mutex mutex_;
    std::vector<Event> events_;
    bool over_ = false;  // the last event is in
    uint16_t lastAcked_ = 0;
};

}  // namespace fw
