// TftpUpgrade: the hidden form that writes the selected images to a router in
// recovery mode over TFTP, one block in flight, and then asks it to reboot.
// It runs on the GUI thread and is driven by the router's replies and a
// 500 ms timer; the blocks of a plain transfer leave from a thread of the
// image's own (TftpLockStep), whose handled ACKs come back here in order and
// are logged as this form's. It reports through the job's Report (on the
// GUI thread): `moved` on a handled ACK or the next image, `allSent` once
// every image is in and the reboot request is out, and the JobDone callback
// with the outcome (Ok with the section letters of the images sent, Failed,
// Cancelled).
//
// Every datagram goes to the router's port 69 (TftpPort); replies are taken
// from any source port, as the recovery loaders answer.
#pragma once

#include <netinet/in.h>

#include <QObject>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/completion_codes.h"
#include "package/message_entry.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"
#include "tftp/tftp_lock_step.h"
#include "tftp/tftp_socket.h"
#include "tftp/tftp_transfer.h"
#include "tftp/tftp_wire.h"
#include "transport/transport_job.h"

class QTimer;

namespace fw {

class UpgradeFileSelector;

// TftpState besides a package row.
inline constexpr int32_t kTftpAllSent = kCodeTftpAllSent;
inline constexpr int32_t kTftpFailure = kCodeTftpFailed;

// The waits of a run; tests shorten them.
struct TftpTimings {
    int timerMs = 500;        // TFTPTimer
    int rebootWaitMs = 2000;  // after the reboot request
    int rebootingMs = 5000;   // "Rebooting Router..."
};

class TftpUpgrade : public QObject {
    Q_OBJECT
  public:
    // The socket is bound to `bindAddress`:0 here.
    explicit TftpUpgrade(const std::string& bindAddress = "0.0.0.0", QObject* parent = nullptr);
    ~TftpUpgrade() override;

    // The router's TFTP port; 69 unless a test chooses another.
    uint16_t TftpPort = kTftpPort;
    TftpTimings Timings;
    // A descriptor that becomes readable when the program is told to end
    // (-1: none). A plain transfer's thread watches it and stops sending at
    // once, without waiting for this thread, which may be far behind in its
    // log; Cancel() then reports as usual.
    int HaltFd = -1;

    // Starts a run on the job's own copy of the package: true once the
    // first image's write request is out (or the run waits for a message the
    // report shows before it), false when the run failed at once (`done` has
    // then been called already) or another run is still going (nothing
    // touched, `done` not called). The report's seams must stay valid until
    // `done` is called or Cancel() returns. While the report shows a
    // message, the run waits with the socket quiet; it goes on from the
    // message's `resume`.
    bool StartTftpUpgrade(const UpgradeJob& job, const Report& report, JobDone done);

    // The handlers, as the socket and the timer call them.
    int32_t StartFileTransfer(const std::string& routerAddress, const std::string& path);
    void DatagramReceived(Bytes datagram, size_t size, const sockaddr_in& from);
    void DatagramSent();
    void TFTPTimerTimer();
    void SendRebootRequest(const std::string& routerAddress);

    // The program is ending: the run stops where it is (a wait returns at
    // once, nothing more is sent) and, once this returns, nothing handed to
    // StartTftpUpgrade is touched again.
    void Cancel();

    bool running() const { return phase_ != Phase::Idle; }
    // 1 while an image file is open.
    int32_t FileOpen() const { return fileOpen_; }
    int32_t TftpState() const { return tftpState_; }
    int32_t FilesStarted() const { return filesStarted_; }
    uint16_t localPort() const { return socket_->localPort(); }

  private:
    // Rebooting: the reboot request is out ("Success Upgrade and Wait to
    // Reboot"); RouterRebooting: "Rebooting Router...", until the run ends.
    enum class Phase { Idle, Sending, Rebooting, RouterRebooting };

    // The run's System Log: the selection rule logs through it too, so a
    // cancelled run reaches the real pane no more.
    class RunLog : public LogPane {
      public:
        void append(const std::string& line) override {
            if (target) target->append(line);
        }
        LogPane* target = nullptr;
    };

    bool SendToRouter(const std::vector<uint8_t>& datagram);
    bool SendToRouterPort(const std::vector<uint8_t>& datagram, uint16_t port);

    // The transfer with resends or options (TftpTransfer) when the job asks
    // for them; tftp_upgrade_tuned.cpp.
    bool StartTunedTransfer();
    void TunedReply(Bytes datagram, const sockaddr_in& from);
    void TunedTimeout();
    void ApplyStep(const TftpTransfer::Step& step);
    // The plain transfer's thread for the image whose write request is out.
    bool StartLockStep();
    // Takes what that thread did since, and logs it as the ACKs' handler.
    // Invoked by name from the transfer's thread: the queued call then holds
    // nothing built in our code on that thread (a slot object made there and
    // freed here is an order a thread checker cannot see through Qt's queue).
    Q_INVOKABLE void TakeLockStepEvents();
    void Replay(const TftpLockStep::Event& event);
    // The router sent an ERROR for the image.
    void RouterRefused();
    void SendFailed(int error);
    // Logs the line that ends the run as a failure; the first one is its reason.
    void Failed(const std::string& line);
    void NextImage();
    // What the selection rule answered, for the first image or a later one:
    // a message it stopped at is shown first (MessageShown goes on).
    bool Chosen(int32_t r, bool first);
    bool FirstChosen(int32_t r);
    void NextChosen(int32_t r);
    // The report has shown the message: the rule goes on behind it.
    void MessageShown(uint64_t run, bool first);
    void FinishNow();
    void SuccessSequence();
    // The reboot timer: the first wait ends, then the second ends the run.
    void RebootWaitEnded();
    void FailureSequence();
    void CloseImage();
    void SetFileOpen(int32_t value);
    void Log(const std::string& line);
    void Status(const std::string& text);
    // Lets go of the report and hands `result` to the job's callback.
    void EndRun(const TransportResult& result);

    std::unique_ptr<TftpSocket> socket_;
    QTimer* TFTPTimer;

    // The run's references; null outside a run.
    std::unique_ptr<RunLog> log_ = std::make_unique<RunLog>();
    StatusLine* status_ = nullptr;
    ProgressBar* progress_ = nullptr;
    std::function<void()> moved_;
    std::function<void()> allSent_;
    MessageShow showMessage_;
    JobDone done_;
    std::unique_ptr<const UpgradeJob> job_;
    int32_t fileOpen_ = 0;
    std::string upgradedSections_;
    std::unique_ptr<UpgradeFileSelector> selector_;

    Phase phase_ = Phase::Idle;
    uint64_t run_ = 0;  // counts runs: a message's resume can tell that its run ended
    std::string routerAddress_;
    sockaddr_in router_{};
    uint16_t transferPort_ = 0;  // network order; 0 until the router has answered
    int32_t totalBytes_ = 0;
    int32_t filesStarted_ = 0;
    // What the router acknowledged: the images it took whole, and the
    // blocks of the one in hand.
    int64_t ackedBefore_ = 0;
    int64_t ackedNow_ = 0;
    std::string failure_;  // why the run failed, as the log said it

    int32_t tftpState_ = 0;
    std::string path_;
    std::string remoteName_;
    int imageFd_ = -1;
    ImageGeometry image_;
    uint16_t BlockCounter = 0;  // while lockStep_ runs, its own
    int32_t PacketCounter = 0;

    std::unique_ptr<TftpTransfer> tuned_;  // the image's transfer when the job asks for more
    QTimer* resendTimer_;
    QTimer* rebootTimer_;    // the waits while the router reboots
    QTimer* lockStepTimer_;  // takes what lockStep_ did, while it runs
    // Made last, stopped first: its thread uses the socket and the image.
    std::unique_ptr<TftpLockStep> lockStep_;
    // Taken from lockStep_, not yet logged; replayed a batch at a time from
    // its front (a deque: the backlog of a fast link is tens of thousands).
    static constexpr size_t kReplayBatch = 64;
    std::deque<TftpLockStep::Event> replayQueue_;
    bool lockStepEnded_ = false;  // its thread ended; the queue holds its last events
};

}  // namespace fw
