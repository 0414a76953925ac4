// TTFTPForm: the hidden form that writes the selected images to a router in
// recovery mode over TFTP, one block in flight, and then asks it to reboot.
// It runs on the GUI thread and is driven by the router's replies and a
// 500 ms timer; the outcome reaches the main window through `stopCounter`
// and `UpgradeState`:
//   stopCounter  0     a handled ACK (the transfer moves) or the next image started
//                1001  every image sent, reboot request out, waiting for the reboot
//                1000  complete
//                1002  failed
//   UpgradeState 12 on success (with 1001), 13 on failure (with 1002).
// After 1000, UpgradedSections holds the section letters of the images sent.
//
// Every datagram goes to the router's port 69 (TftpPort); replies are taken
// from any source port, as the recovery loaders answer.
#pragma once

#include <netinet/in.h>

#include <QObject>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/message_entry.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"
#include "tftp/tftp_socket.h"
#include "tftp/tftp_wire.h"

class QEventLoop;
class QTimer;

namespace fw {

class UpgradeFileSelector;

// TftpState besides a package row.
inline constexpr int32_t kTftpAllSent = 1001;
inline constexpr int32_t kTftpFailure = 1002;

// The waits of a run; tests shorten them.
struct TftpTimings {
    int timerMs = 500;        // TFTPTimer
    int rebootWaitMs = 2000;  // after the reboot request
    int rebootingMs = 5000;   // "Rebooting Router..."
};

class TTFTPForm : public QObject {
    Q_OBJECT
  public:
    // `dialogs` answers the selection rule's boxes; `showMessage` shows the
    // packaged message files (MessageWindowPresenter() in the program).
    // The socket is bound to `bindAddress`:0 here.
    TTFTPForm(Dialogs& dialogs, MessagePresenter showMessage,
              const std::string& bindAddress = "0.0.0.0", QObject* parent = nullptr);
    ~TTFTPForm() override;

    // The router's TFTP port; 69 unless a test chooses another.
    uint16_t TftpPort = kTftpPort;
    TftpTimings Timings;
    // Section letters of the images chosen in the current or last run.
    std::string UpgradedSections;

    // Starts a run: 1 once the first image's write request is out, -1 when
    // the run failed at once (then stopCounter is already 1002 and
    // UpgradeState 13) or another run is still going (nothing touched).
    // Every reference must stay valid until the run ends (stopCounter 1000
    // or 1002) or Cancel() returns.
    int32_t StartTftpUpgrade(std::atomic<uint16_t>& stopCounter,
                             std::atomic<uint16_t>& UpgradeState, LogPane& log, StatusLine& status,
                             ProgressBar& progress, const PackageTable& package,
                             const std::string& routerAddress, const std::string& romId,
                             int32_t& fileOpen);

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
    int32_t TftpState() const { return tftpState_; }
    int32_t FilesStarted() const { return filesStarted_; }
    uint16_t localPort() const { return socket_->localPort(); }

  private:
    enum class Phase { Idle, Sending, Rebooting };

    // The run's System Log: the selection rule and the message windows log
    // through it too, so a cancelled run reaches the real pane no more.
    class RunLog : public LogPane {
      public:
        void append(const std::string& line) override {
            if (target) target->append(line);
        }
        LogPane* target = nullptr;
    };

    bool SendToRouter(const std::vector<uint8_t>& datagram);
    // The next `length` bytes of the image into block_; false when the
    // file cannot give them.
    bool TakeBlock(size_t length);
    void SendBlock(size_t length);
    void NextImage();
    // SelectNextFile with the socket quiet; nothing when the run ended
    // meanwhile (a message window stays open while it runs).
    std::optional<int32_t> Select(int32_t startRow);
    void FinishNow();
    void SuccessSequence();
    void FailureSequence();
    // False when the run was cancelled or the form destroyed meanwhile.
    bool Wait(int ms);
    void CloseImage();
    void SetFileOpen(int32_t value);
    void Log(const std::string& line);
    void Status(const std::string& text);
    void EndRun();

    Dialogs& dialogs_;
    MessagePresenter showMessage_;
    std::unique_ptr<TftpSocket> socket_;
    QTimer* TFTPTimer;
    std::shared_ptr<bool> alive_;
    QEventLoop* waitLoop_ = nullptr;

    // The run's references; null outside a run.
    // Shared with a selection in progress, which may outlive the form.
    std::shared_ptr<RunLog> log_ = std::make_shared<RunLog>();
    StatusLine* status_ = nullptr;
    ProgressBar* progress_ = nullptr;
    std::atomic<uint16_t>* stopCounter_ = nullptr;
    std::atomic<uint16_t>* upgradeState_ = nullptr;
    int32_t* fileOpen_ = nullptr;
    const PackageTable* package_ = nullptr;
    std::shared_ptr<UpgradeFileSelector> selector_;

    Phase phase_ = Phase::Idle;
    uint64_t run_ = 0;        // counts runs: a nested call can tell that its run ended
    bool selecting_ = false;  // the selection rule is on the stack
    std::string routerAddress_;
    sockaddr_in router_{};
    int32_t totalBytes_ = 0;
    int32_t filesStarted_ = 0;

    int32_t tftpState_ = 0;
    std::string path_;
    std::string remoteName_;
    int imageFd_ = -1;
    ImageGeometry image_;
    uint16_t BlockCounter = 0;
    int32_t PacketCounter = 0;
    std::array<uint8_t, kTftpBlockSize> block_{};
    std::vector<uint8_t> readAhead_;  // read from the image, not yet sent
    size_t readPos_ = 0;
    size_t readEnd_ = 0;
};

}  // namespace fw
