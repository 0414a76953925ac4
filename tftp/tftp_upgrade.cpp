#include "tftp/tftp_upgrade.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "package/upload_selection.h"

namespace fw {

namespace {

bool ParseAddress(const std::string& text, uint16_t port, sockaddr_in* out) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) return false;
    *out = a;
    return true;
}

}  // namespace

TftpUpgrade::TftpUpgrade(const std::string& bindAddress, QObject* parent)
    : QObject(parent),
      socket_(std::make_unique<TftpSocket>(bindAddress)),
      TFTPTimer(new QTimer(this)),
      resendTimer_(new QTimer(this)),
      rebootTimer_(new QTimer(this)),
      lockStepTimer_(new QTimer(this)),
      lockStep_(std::make_unique<TftpLockStep>([this] {
          // On the transfer's thread: the image has ended.
          QMetaObject::invokeMethod(this, "TakeLockStepEvents", Qt::QueuedConnection);
      })) {
    socket_->setReceiver([this](Bytes datagram, size_t size, const sockaddr_in& from) {
        DatagramReceived(datagram, size, from);
    });
    connect(TFTPTimer, &QTimer::timeout, this, &TftpUpgrade::TFTPTimerTimer);
    resendTimer_->setSingleShot(true);
    resendTimer_->setTimerType(Qt::PreciseTimer);
    connect(resendTimer_, &QTimer::timeout, this, &TftpUpgrade::TunedTimeout);
    rebootTimer_->setSingleShot(true);
    // A coarse timer may end a wait of seconds up to 5% late.
    rebootTimer_->setTimerType(Qt::PreciseTimer);
    connect(rebootTimer_, &QTimer::timeout, this, &TftpUpgrade::RebootWaitEnded);
    // The log and the bar move ten times a second while a thread sends the
    // blocks: the window's thread wakes (and repaints) that often rather than
    // once a block, and its painting shares the machine with the transfer.
    lockStepTimer_->setInterval(100);
    connect(lockStepTimer_, &QTimer::timeout, this, &TftpUpgrade::TakeLockStepEvents);
}

TftpUpgrade::~TftpUpgrade() {
    log_->target = nullptr;
    lockStep_->stop();
    CloseImage();
}

bool TftpUpgrade::StartTftpUpgrade(const UpgradeJob& job, const Report& report, JobDone done) {
    if (phase_ != Phase::Idle) return false;  // one run at a time
    phase_ = Phase::Sending;
    ++run_;
    filesStarted_ = 0;
    ackedBefore_ = 0;
    ackedNow_ = 0;
    failure_.clear();
    upgradedSections_.clear();
    // The run's own copy: nothing the window does reaches it.
    job_ = std::make_unique<const UpgradeJob>(job);
    log_->target = &report.log;
    status_ = &report.status;
    progress_ = &report.progress;
    moved_ = report.moved;
    allSent_ = report.allSent;
    showMessage_ = report.showMessage;
    done_ = std::move(done);
    if (job_->port != 0) TftpPort = job_->port;
    const PackageTable& package = job_->package;
    const std::string& routerAddress = job_->routerAddress;
    const std::string& romId = job_->romId;
    routerAddress_ = routerAddress;
    ProgressBar& progress = report.progress;
    SetFileOpen(0);
    tftpState_ = 0;
    selector_ = std::make_unique<UpgradeFileSelector>(kTftpSelection, package, romId, *log_);
    selector_->Reset();

    // Nothing can reach the router: fail before the user sees any message.
    if (!socket_->ok() || !ParseAddress(routerAddress, TftpPort, &router_)) {
        Log(socket_->ok() ? "Router address is not an IPv4 address: " + routerAddress
                          : "TFTP socket error: " + socket_->error());
        tftpState_ = kTftpFailure;
        FinishNow();
        return false;
    }

    const int64_t total = selector_->CountUploadBytes();
    totalBytes_ =
        static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
    tftpState_ = 0;
    PacketCounter = 0;
    BlockCounter = 0;
    selector_->Reset();
    TFTPTimer->start(Timings.timerMs);
    progress.setMax(totalBytes_ / static_cast<int32_t>(kTftpBlockSize));
    progress.setPosition(0);

    return Chosen(selector_->SelectNextFile(0), true);
}

bool TftpUpgrade::Chosen(int32_t r, bool first) {
    if (r == SELECT_MESSAGE) {
        // Replies wait in the socket while the message is up, instead of
        // arriving in the middle of the choice.
        socket_->setReceiving(false);
        if (!showMessage_) {
            MessageShown(run_, first);
            return true;
        }
        const QPointer<TftpUpgrade> self(this);
        showMessage_(selector_->message(), [self, run = run_, first] {
            if (self) self->MessageShown(run, first);
        });
        return true;
    }
    upgradedSections_ = selector_->state().UpgradedSections;
    if (first) return FirstChosen(r);
    NextChosen(r);
    return true;
}

void TftpUpgrade::MessageShown(uint64_t run, bool first) {
    if (run != run_ || phase_ != Phase::Sending) return;  // that run has ended
    socket_->setReceiving(true);
    Chosen(selector_->ContinueSelection(), first);
}

bool TftpUpgrade::FirstChosen(int32_t r) {
    tftpState_ = r;
    if (r >= SELECT_DONE || r < 0) {
        if (r < 0) tftpState_ = kTftpFailure;
        FinishNow();
        return false;
    }
    const std::string path = job_->package.Entries[static_cast<size_t>(r)].Path;
    Log("Send file: " + path + " to " + routerAddress_);
    if (StartFileTransfer(routerAddress_, path) < 0) {
        tftpState_ = kTftpFailure;
        FinishNow();
        return false;
    }
    return true;
}

int32_t TftpUpgrade::StartFileTransfer(const std::string& routerAddress, const std::string& path) {
    if (phase_ != Phase::Sending) return -1;
    tuned_.reset();
    resendTimer_->stop();
    if (tftpState_ > 0) Status("Upgrade Not Complete Please Wait to Continue...");
    // The name and the path travel in fixed fields: refuse what does not fit.
    if (const std::string refused = CheckTransferNames(path); !refused.empty()) {
        Failed(refused);
        return -1;
    }
    path_ = path;
    remoteName_ = RemoteNameOf(path);
    Log(remoteName_);
    CloseImage();
    SetFileOpen(0);

    imageFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (imageFd_ < 0) {
        Failed("File Open Error! " + path);
        return -1;
    }
    SetFileOpen(1);
    const off_t size = ::lseek(imageFd_, 0, SEEK_END);
    const int64_t limit = TftpImageSizeLimit(job_->tftp);
    const std::optional<ImageGeometry> geometry =
        size < 0 || ::lseek(imageFd_, 0, SEEK_SET) != 0 ? std::nullopt : GeometryOf(size, limit);
    if (!geometry) {
        // Block numbers would wrap before the end: such a transfer can only stall.
        Failed(size < 0 ? "File Seek error : " + path
                        : "Upgrade file too large for TFTP (" + std::to_string(size) +
                              " bytes, at most " + std::to_string(limit) + "): " + path);
        CloseImage();
        SetFileOpen(0);
        return -1;
    }
    image_ = *geometry;
    Log("Open File : " + path);
    Log("Size: " + std::to_string(image_.size) + " Bytes");
    Log("Segment: " + std::to_string(image_.blockCount));
    Log("mod: " + std::to_string(image_.remainder));
    Status("Initial Upgrade Information...");

    if (!ParseAddress(routerAddress, TftpPort, &router_)) {
        Log("Router address is not an IPv4 address: " + routerAddress);
        return -1;
    }
    transferPort_ = 0;  // a new transfer: its port is known from its first answer
    if (job_->tftp.any() ? !StartTunedTransfer() : !SendToRouter(WriteRequest(remoteName_)))
        return -1;
    if (!tuned_ && !StartLockStep()) return -1;
    BlockCounter = 1;
    ++filesStarted_;
    Log("Begin to Send " + path + " to   " + routerAddress);
    return 1;
}

void TftpUpgrade::DatagramReceived(Bytes datagram, size_t size, const sockaddr_in& from) {
    // Outside an image transfer nothing the router says changes the outcome.
    if (phase_ != Phase::Sending) return;
    // Only the router written to speaks for the transfer, and once it has
    // answered, only from the port it answered from (another run on this
    // machine, another router, a stray peer: all ignored).
    if (from.sin_addr.s_addr != router_.sin_addr.s_addr) return;
    if (transferPort_ != 0 && from.sin_port != transferPort_) return;
    if (size != datagram.size()) return;  // longer than any datagram of ours
    if (tuned_) return TunedReply(datagram, from);
    const std::optional<TftpHeader> header = ReadHeader(datagram);
    if (!header) return;
    const ReplyAction action = DecideReply(*header, BlockCounter, image_.blockCount);
    if (action == ReplyAction::Ignore) return;
    transferPort_ = from.sin_port;
    // Anything but an ERROR: the image's thread has ended the image (done,
    // or the run's fate decided).
    if (action == ReplyAction::RouterError) RouterRefused();
}

void TftpUpgrade::RouterRefused() {
    // Nothing is logged; the timer finishes the run.
    SetFileOpen(0);
    progress_->setPosition(0);
    CloseImage();
    tftpState_ = kTftpFailure;
}

bool TftpUpgrade::StartLockStep() {
    // The thread takes the replies from here on; the socket hands them over
    // again once it has ended.
    socket_->setReceiving(false);
    TftpLockStep::Image image;
    image.socket = socket_->descriptor();
    image.router = router_;
    image.file = imageFd_;
    image.geometry = image_;
    image.halt = HaltFd;
    std::string why;
    if (lockStep_->start(image, &why)) {
        lockStepTimer_->start();
        return true;
    }
    socket_->setReceiving(true);
    Failed("TFTP transfer not started: " + why);
    return false;
}

void TftpUpgrade::TakeLockStepEvents() {
    bool ended = false;
    std::vector<TftpLockStep::Event> fresh = lockStep_->take(&ended);
    if (phase_ != Phase::Sending) {
        replayQueue_.clear();
        return;
    }
    replayQueue_.insert(replayQueue_.end(), fresh.begin(), fresh.end());
    lockStepEnded_ = lockStepEnded_ || ended;
    // A bounded batch per call: when the log is slower than the wire, a
    // cancel (a signal, Close, the watchdog) waits for one batch, not for
    // the whole backlog, and stops the thread while it is still sending.
    const size_t count = std::min(replayQueue_.size(), kReplayBatch);
    if (lockStepEnded_ && count == replayQueue_.size()) {
        lockStepEnded_ = false;
        lockStepTimer_->stop();
        BlockCounter = lockStep_->nextBlock();
        transferPort_ = lockStep_->transferPort();
        socket_->setReceiving(true);
    }
    const std::vector<TftpLockStep::Event> batch(
        replayQueue_.begin(), replayQueue_.begin() + static_cast<std::ptrdiff_t>(count));
    replayQueue_.erase(replayQueue_.begin(),
                       replayQueue_.begin() + static_cast<std::ptrdiff_t>(count));
    for (const TftpLockStep::Event& event : batch) Replay(event);
    if (!replayQueue_.empty())
        QMetaObject::invokeMethod(this, "TakeLockStepEvents", Qt::QueuedConnection);
}

void TftpUpgrade::Replay(const TftpLockStep::Event& event) {
    using Outcome = TftpLockStep::Outcome;
    if (event.outcome == Outcome::RouterError) return RouterRefused();
    if (event.outcome == Outcome::WaitError) {
        Failed("TFTP wait error " + std::to_string(event.error) + " for " + routerAddress_);
        tftpState_ = kTftpFailure;
        return;
    }
    // An acknowledged block is progress for the stop timer's watchdog.
    moved_();
    ackedNow_ = std::min<int64_t>(int64_t{event.acked} * kTftpBlockSize, image_.size);
    Log("Recv : " + std::to_string(event.acked));
    switch (event.outcome) {
        case Outcome::Sent:
            DatagramSent();
            break;
        case Outcome::ReadError:
            Failed("Read Error");
            tftpState_ = kTftpFailure;
            break;
        case Outcome::SendError:
            SendFailed(event.error);
            break;
        default:  // ImageDone
            NextImage();
            break;
    }
}

void TftpUpgrade::NextImage() {
    // No later reply belongs to this image: a duplicate of its last ACK
    // must not count again.
    BlockCounter = 0;
    ackedBefore_ += image_.size;
    ackedNow_ = 0;
    if (tftpState_ >= std::clamp(job_->package.Count, 0, kMaxPackageEntries)) return;
    Chosen(selector_->SelectNextFile(tftpState_ + 1), false);
}

void TftpUpgrade::NextChosen(int32_t r) {
    tftpState_ = r;
    if (r >= 0 && r < kMaxPackageEntries) {
        moved_();
        const std::string path = job_->package.Entries[static_cast<size_t>(r)].Path;
        if (StartFileTransfer(routerAddress_, path) < 0) {
            tftpState_ = kTftpFailure;
            FinishNow();
        }
    } else if (r < 0) {
        tftpState_ = kTftpFailure;
        FinishNow();
    }
    // SELECT_DONE or SELECT_NOTHING: the next tick finishes the run.
}

bool TftpUpgrade::SendToRouter(const std::vector<uint8_t>& datagram) {
    return SendToRouterPort(datagram, TftpPort);
}

bool TftpUpgrade::SendToRouterPort(const std::vector<uint8_t>& datagram, uint16_t port) {
    sockaddr_in to = router_;
    to.sin_port = htons(port);
    const int error = socket_->SendTo(datagram, to);
    if (error != 0) {
        SendFailed(error);
        return false;
    }
    DatagramSent();
    return true;
}

void TftpUpgrade::SendFailed(int error) {
    Failed("TFTP send error " + std::to_string(error) + " to " + routerAddress_);
    tftpState_ = kTftpFailure;
}

void TftpUpgrade::Failed(const std::string& line) {
    Log(line);
    if (failure_.empty()) failure_ = line;
}

void TftpUpgrade::DatagramSent() {
    Log("Sent " + std::to_string(PacketCounter) + " ..");
    if (phase_ != Phase::Rebooting)
        Status("Beginning Upgrade. Do Not Exit Until Upgrade Complete !");
    ++PacketCounter;
    if (progress_) progress_->setPosition(PacketCounter);
}

void TftpUpgrade::FinishNow() {
    TFTPTimer->stop();
    TFTPTimerTimer();
}

void TftpUpgrade::TFTPTimerTimer() {
    if (phase_ != Phase::Sending) return;
    if (tftpState_ == kTftpAllSent)
        SuccessSequence();
    else if (tftpState_ == kTftpFailure)
        FailureSequence();
}

void TftpUpgrade::SuccessSequence() {
    phase_ = Phase::Rebooting;
    tftpState_ = 0;
    CloseImage();
    TFTPTimer->stop();
    progress_->setPosition(totalBytes_ / static_cast<int32_t>(kTftpBlockSize));
    Log(" Recover Success");
    Status("Success Upgrade and Wait to Reboot");
    SendRebootRequest(routerAddress_);
    allSent_();
    Log("Total upgrade file count in TFTP mode: " + std::to_string(filesStarted_));

    // The router reboots while the window goes on; Cancel() stops the
    // timer, and nothing of the run is touched then.
    if (phase_ != Phase::Rebooting) return;  // cancelled by the run meanwhile
    rebootTimer_->start(Timings.rebootWaitMs);
}

void TftpUpgrade::RebootWaitEnded() {
    if (phase_ == Phase::Rebooting) {
        phase_ = Phase::RouterRebooting;
        Status("Rebooting Router...");
        rebootTimer_->start(Timings.rebootingMs);
        return;
    }
    if (phase_ != Phase::RouterRebooting) return;
    SetFileOpen(0);
    Status("Recover success");
    TransportResult result;
    result.status = TransportStatus::Ok;
    result.upgradedSections = upgradedSections_;
    result.filesSent = filesStarted_;
    result.bytesSent = totalBytes_;
    EndRun(result);
}

void TftpUpgrade::FailureSequence() {
    TFTPTimer->stop();
    CloseImage();
    Failed("Recover process not be accept for router.");
    tftpState_ = 0;
    SetFileOpen(0);
    TransportResult result;
    result.upgradedSections = upgradedSections_;
    result.filesSent = filesStarted_;
    result.lastError = failure_;
    result.bytesSent = ackedBefore_ + ackedNow_;
    EndRun(result);
}

void TftpUpgrade::SendRebootRequest(const std::string& routerAddress) {
    sockaddr_in to{};
    if (!ParseAddress(routerAddress, TftpPort, &to)) {
        Log("Router address is not an IPv4 address: " + routerAddress);
        return;
    }
    // The images are in; a reboot request that cannot leave is only logged
    // (the user may power the router off and on).
    const int error = socket_->SendTo(RebootRequest(), to);
    if (error != 0) {
        Log("TFTP send error " + std::to_string(error) + " to " + routerAddress);
        return;
    }
    DatagramSent();
}

void TftpUpgrade::Cancel() {
    if (phase_ == Phase::Idle) return;
    // The thread stops first; then what it got acknowledged counts, logged
    // or not yet.
    const bool carried = lockStep_->running();
    lockStep_->stop();
    int64_t acked = ackedNow_;
    for (const TftpLockStep::Event& event : replayQueue_)
        if (event.outcome != TftpLockStep::Outcome::RouterError &&
            event.outcome != TftpLockStep::Outcome::WaitError)
            acked = std::max(acked, int64_t{event.acked} * int64_t{kTftpBlockSize});
    if (carried) acked = std::max(acked, int64_t{lockStep_->lastAcked()} * int64_t{kTftpBlockSize});
    ackedNow_ = std::min<int64_t>(acked, image_.size);
    CloseImage();
    SetFileOpen(0);
    TransportResult result;
    result.status = TransportStatus::Cancelled;
    result.bytesSent = ackedBefore_ + ackedNow_;
    EndRun(result);
}

void TftpUpgrade::EndRun(const TransportResult& result) {
    phase_ = Phase::Idle;
    lockStep_->stop();
    socket_->setReceiving(true);  // quiet no more: a run that ended during a message
    replayQueue_.clear();
    lockStepEnded_ = false;
    lockStepTimer_->stop();
    TFTPTimer->stop();
    rebootTimer_->stop();
    log_->target = nullptr;
    status_ = nullptr;
    progress_ = nullptr;
    moved_ = nullptr;
    allSent_ = nullptr;
    showMessage_ = nullptr;
    JobDone done = std::move(done_);
    done_ = nullptr;
    if (done) done(result);
}

void TftpUpgrade::CloseImage() {
    if (imageFd_ >= 0) ::close(imageFd_);
    imageFd_ = -1;
}

void TftpUpgrade::SetFileOpen(int32_t value) {
    fileOpen_ = value;
}

void TftpUpgrade::Log(const std::string& line) {
    log_->append(line);
}

void TftpUpgrade::Status(const std::string& text) {
    if (status_) status_->setText(text);
}

}  // namespace fw
