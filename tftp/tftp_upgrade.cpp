#include "tftp/tftp_upgrade.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "package/upload_selection.h"

namespace fw {

namespace {

// The image is read this much at a time: a read per block would double the
// system calls of a transfer.
constexpr size_t kReadChunk = size_t{64} * 1024;

bool ParseAddress(const std::string& text, uint16_t port, sockaddr_in* out) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) return false;
    *out = a;
    return true;
}

}  // namespace

TftpUpgrade::TftpUpgrade(Dialogs& dialogs, MessagePresenter showMessage,
                         const std::string& bindAddress, QObject* parent)
    : QObject(parent),
      dialogs_(dialogs),
      showMessage_(std::move(showMessage)),
      socket_(std::make_unique<TftpSocket>(bindAddress)),
      TFTPTimer(new QTimer(this)),
      alive_(std::make_shared<bool>(true)),
      resendTimer_(new QTimer(this)) {
    socket_->setReceiver([this](Bytes datagram, size_t size, const sockaddr_in& from) {
        DatagramReceived(datagram, size, from);
    });
    connect(TFTPTimer, &QTimer::timeout, this, &TftpUpgrade::TFTPTimerTimer);
    resendTimer_->setSingleShot(true);
    resendTimer_->setTimerType(Qt::PreciseTimer);
    connect(resendTimer_, &QTimer::timeout, this, &TftpUpgrade::TunedTimeout);
}

TftpUpgrade::~TftpUpgrade() {
    // A wait of the success sequence may still be on the stack: it finds
    // the form gone and returns without touching it.
    *alive_ = false;
    log_->target = nullptr;
    if (waitLoop_) waitLoop_->quit();
    CloseImage();
}

TransportResult TftpUpgrade::StartTftpUpgrade(const UpgradeJob& job, const Report& report,
                                              JobDone done) {
    TransportResult result;
    if (phase_ != Phase::Idle || selecting_) return result;  // one run at a time
    phase_ = Phase::Sending;
    ++run_;
    filesStarted_ = 0;
    upgradedSections_.clear();
    // The run's own copy: nothing the window does reaches it. Shared with a
    // selection in progress, which may outlive the run.
    job_ = std::make_shared<const UpgradeJob>(job);
    log_->target = &report.log;
    status_ = &report.status;
    progress_ = &report.progress;
    moved_ = report.moved;
    allSent_ = report.allSent;
    done_ = std::move(done);
    if (job_->port != 0) TftpPort = job_->port;
    const PackageTable& package = job_->package;
    const std::string& routerAddress = job_->routerAddress;
    const std::string& romId = job_->romId;
    routerAddress_ = routerAddress;
    ProgressBar& progress = report.progress;
    SetFileOpen(0);
    tftpState_ = 0;
    selector_ = std::make_shared<UpgradeFileSelector>(kTftpSelection, package, romId, *log_,
                                                      dialogs_, showMessage_);
    selector_->Reset();

    // Nothing can reach the router: fail before the user sees any message.
    if (!socket_->ok() || !ParseAddress(routerAddress, TftpPort, &router_)) {
        Log(socket_->ok() ? "Router address is not an IPv4 address: " + routerAddress
                          : "TFTP socket error: " + socket_->error());
        tftpState_ = kTftpFailure;
        FinishNow();
        return result;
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

    const std::optional<int32_t> r = Select(0);
    if (!r) return result;
    tftpState_ = *r;
    if (*r >= SELECT_DONE || *r < 0) {
        if (*r < 0) tftpState_ = kTftpFailure;
        FinishNow();
        return result;
    }
    const std::string path = package.Entries[static_cast<size_t>(*r)].Path;
    Log("Send file: " + path + " to " + routerAddress);
    if (StartFileTransfer(routerAddress, path) < 0) {
        tftpState_ = kTftpFailure;
        FinishNow();
        return result;
    }
    result.code = 1;
    return result;
}

int32_t TftpUpgrade::StartFileTransfer(const std::string& routerAddress, const std::string& path) {
    if (phase_ != Phase::Sending) return -1;
    tuned_.reset();
    resendTimer_->stop();
    if (tftpState_ > 0) Status("Upgrade Not Complete Please Wait to Continue...");
    // The name and the path travel in fixed fields: refuse what does not fit.
    if (const std::string refused = CheckTransferNames(path); !refused.empty()) {
        Log(refused);
        return -1;
    }
    path_ = path;
    remoteName_ = RemoteNameOf(path);
    Log(remoteName_);
    CloseImage();
    SetFileOpen(0);

    imageFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (imageFd_ < 0) {
        Log("File Open Error! " + path);
        return -1;
    }
    SetFileOpen(1);
    const off_t size = ::lseek(imageFd_, 0, SEEK_END);
    const int64_t limit = TftpImageSizeLimit(job_->tftp);
    const std::optional<ImageGeometry> geometry =
        size < 0 || ::lseek(imageFd_, 0, SEEK_SET) != 0 ? std::nullopt : GeometryOf(size, limit);
    if (!geometry) {
        // Block numbers would wrap before the end: such a transfer can only stall.
        Log(size < 0 ? "File Seek error : " + path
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
    if (action == ReplyAction::RouterError) {
        SetFileOpen(0);
        progress_->setPosition(0);
        CloseImage();
        tftpState_ = kTftpFailure;
        return;
    }
    // The run's fate is decided; the timer finishes it.
    if (tftpState_ >= kTftpAllSent) return;

    const std::string received = "Recv : " + std::to_string(header->block);
    switch (action) {
        case ReplyAction::SendFull:
            SendBlock(kTftpBlockSize, received);
            break;
        case ReplyAction::SendLast:
            SendBlock(static_cast<size_t>(image_.remainder), received);
            break;
        case ReplyAction::ImageDone:
            // An acknowledged block is progress for the stop timer's watchdog.
            moved_();
            Log(received);
            NextImage();
            break;
        default:
            break;
    }
}

bool TftpUpgrade::TakeBlock(size_t length) {
    while (readEnd_ - readPos_ < length) {
        // Keep what is left, then fill up behind it.
        readAhead_.erase(readAhead_.begin(), readAhead_.begin() + static_cast<ptrdiff_t>(readPos_));
        readEnd_ -= readPos_;
        readPos_ = 0;
        readAhead_.resize(std::max(kReadChunk, length));
        const ssize_t n =
            ::read(imageFd_, readAhead_.data() + readEnd_, readAhead_.size() - readEnd_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the file ended early
        readEnd_ += static_cast<size_t>(n);
    }
    std::copy_n(readAhead_.begin() + static_cast<ptrdiff_t>(readPos_), length,
                dataOut_.begin() + kTftpHeaderSize);
    readPos_ += length;
    return true;
}

void TftpUpgrade::SendBlock(size_t length, const std::string& received) {
    // The router waits for this block: it leaves before anything else is
    // done for the ACK (the watchdog, its line), which follows in the same
    // order as ever. A block that cannot be read whole is not sent: the
    // router would store whatever the buffer held.
    const bool read = imageFd_ >= 0 && TakeBlock(length);
    int error = 0;
    if (read) {
        dataOut_[0] = 0;
        dataOut_[1] = static_cast<uint8_t>(kOpData);
        dataOut_[2] = static_cast<uint8_t>(BlockCounter >> 8);
        dataOut_[3] = static_cast<uint8_t>(BlockCounter);
        error = socket_->SendTo(Bytes(dataOut_.data(), kTftpHeaderSize + length), router_);
    }
    // An acknowledged block is progress for the stop timer's watchdog.
    moved_();
    Log(received);
    if (!read) {
        Log("Read Error");
        tftpState_ = kTftpFailure;
    } else if (error != 0) {
        SendFailed(error);
    } else {
        DatagramSent();
        ++BlockCounter;
    }
}

void TftpUpgrade::NextImage() {
    // No later reply belongs to this image: a duplicate of its last ACK
    // must not count again.
    BlockCounter = 0;
    if (tftpState_ >= std::clamp(job_->package.Count, 0, kMaxPackageEntries)) return;
    const std::optional<int32_t> r = Select(tftpState_ + 1);
    if (!r) return;
    tftpState_ = *r;
    if (*r >= 0 && *r < kMaxPackageEntries) {
        moved_();
        const std::string path = job_->package.Entries[static_cast<size_t>(*r)].Path;
        if (StartFileTransfer(routerAddress_, path) < 0) {
            tftpState_ = kTftpFailure;
            FinishNow();
        }
    } else if (*r < 0) {
        tftpState_ = kTftpFailure;
        FinishNow();
    }
    // SELECT_DONE or SELECT_NOTHING: the next tick finishes the run.
}

std::optional<int32_t> TftpUpgrade::Select(int32_t startRow) {
    // A message window may stay open for a while: replies wait in the
    // socket meanwhile instead of arriving in the middle of the choice.
    const auto alive = alive_;
    const auto selector = selector_;
    [[maybe_unused]] const auto job = job_;  // the table the selector reads
    const auto log = log_;
    const uint64_t run = run_;
    socket_->setReceiving(false);
    selecting_ = true;
    const int32_t r = selector->SelectNextFile(startRow);
    if (!*alive) return std::nullopt;
    selecting_ = false;
    socket_->setReceiving(true);
    if (run != run_ || phase_ != Phase::Sending) return std::nullopt;
    upgradedSections_ = selector_->state().UpgradedSections;
    return r;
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
    Log("TFTP send error " + std::to_string(error) + " to " + routerAddress_);
    tftpState_ = kTftpFailure;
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

    // The window stays alive while the router reboots. Cancel() or the
    // form's end cuts the waits short; nothing of the run is touched then.
    if (!Wait(Timings.rebootWaitMs)) return;
    Status("Rebooting Router...");
    if (!Wait(Timings.rebootingMs)) return;
    SetFileOpen(0);
    Status("Recover success");
    TransportResult result;
    result.code = 1;
    result.upgradedSections = upgradedSections_;
    result.filesSent = filesStarted_;
    result.bytesSent = totalBytes_;
    EndRun(result);
}

void TftpUpgrade::FailureSequence() {
    TFTPTimer->stop();
    CloseImage();
    Log("Recover process not be accept for router.");
    tftpState_ = 0;
    SetFileOpen(0);
    TransportResult result;
    result.upgradedSections = upgradedSections_;
    result.filesSent = filesStarted_;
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

bool TftpUpgrade::Wait(int ms) {
    const auto alive = alive_;
    const uint64_t run = run_;
    QEventLoop loop;
    QEventLoop* const outer = waitLoop_;
    waitLoop_ = &loop;
    // A coarse timer may end a wait of seconds up to 5% late.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    if (!*alive) return false;
    waitLoop_ = outer;
    return run == run_ && phase_ == Phase::Rebooting;
}

void TftpUpgrade::Cancel() {
    if (phase_ == Phase::Idle) return;
    CloseImage();
    SetFileOpen(0);
    TransportResult result;
    result.code = kCancelled;
    EndRun(result);
    if (waitLoop_) waitLoop_->quit();
}

void TftpUpgrade::EndRun(const TransportResult& result) {
    phase_ = Phase::Idle;
    TFTPTimer->stop();
    log_->target = nullptr;
    status_ = nullptr;
    progress_ = nullptr;
    moved_ = nullptr;
    allSent_ = nullptr;
    JobDone done = std::move(done_);
    done_ = nullptr;
    TransportResult ended = result;
    ended.status = PlainStatus(result.code);
    if (done) done(ended);
}

void TftpUpgrade::CloseImage() {
    if (imageFd_ >= 0) ::close(imageFd_);
    imageFd_ = -1;
    readPos_ = readEnd_ = 0;
    readAhead_.clear();
    readAhead_.shrink_to_fit();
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
