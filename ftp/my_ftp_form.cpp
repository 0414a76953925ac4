// TmyFTPForm: the client's set-up and the handlers of its events.
#include "ftp/my_ftp_form.h"

#include <QCoreApplication>

#include "ftp/ftp_errors.h"
#include "ftp/upgrade_math.h"

namespace fw {

namespace {

// Set as the status on each sent packet; OrbFTP1PacketSent compares lastStatus_ against it to skip
// sets within kStatusRepeat.
constexpr const char* kUpgradingText = "Upgrading! Do NOT exit or power off the device.";
// The same status text is not set again within this span: a send per 64 KiB
// must not mean a repaint per 64 KiB.
constexpr auto kStatusRepeat = std::chrono::seconds(1);

}  // namespace

TmyFTPForm::TmyFTPForm(Dialogs& dialogs, MessagePresenter showMessage, QObject* parent)
    : QObject(parent), dialogs_(dialogs), showMessage_(std::move(showMessage)) {
    // Used after an abnormal failure; without a Qt application instance it does nothing.
    Terminate = [] {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
    };
    OrbFTP1.ReportLevel = 8;
    OrbFTP1.TimeOut = 1000;
    // Each handler captures this, so the client's events run on the form's own state.
    OrbFTP1.OnConnect = [this] { OrbFTP1Connect(); };
    OrbFTP1.OnStatus = [this](const std::string& text) { OrbFTP1Status(text); };
    OrbFTP1.OnPacketSent = [this] { OrbFTP1PacketSent(); };
    OrbFTP1.OnPacketRecvd = [this] { OrbFTP1PacketRecvd(); };
    OrbFTP1.OnError = [this](uint16_t n, const std::string& text) { OrbFTP1Error(n, text); };
    OrbFTP1.OnFailure = [this](bool& handled, FtpCommand c) { OrbFTP1Failure(handled, c); };
}

TmyFTPForm::~TmyFTPForm() = default;

void TmyFTPForm::PrepareClient(const std::string& routerAddress, const std::string& password) {
    // Resume clears the stop flag that Cancel sets, so a job started after a cancel can wait
    // again.
    OrbFTP1.Resume();
    OrbFTP1.ReportLevel = 2;
    OrbFTP1.Host = routerAddress;
    OrbFTP1.Port = FtpPort;
    OrbFTP1.UserID = "root";
    OrbFTP1.Password = password;
    // An empty lastStatus_ makes the first sent packet of a new job show the upgrading text at
    // once.
    lastStatus_.clear();
}

void TmyFTPForm::SetStatus(const std::string& text) {
    lastStatus_ = text;
    lastStatusAt_ = std::chrono::steady_clock::now();
    if (status_ != nullptr) status_->setText(text);
}

void TmyFTPForm::Advance(int64_t by) {
    // Once the bar is full further steps change nothing on screen.
    if (progress_ == nullptr || by <= 0 || position_ >= max_) return;
    // ProgressStep scales the byte count to the bar's range; position_ keeps raw bytes, so with
    // max_ 0 nothing advances.
    progress_->advance(ProgressStep(by, max_));
    position_ += by;
}

void TmyFTPForm::QuietDisconnect() {
    try {
        // Disconnect closes the socket before rethrowing a failed QUIT, so only the failure's text
        // is lost here.
        OrbFTP1.Disconnect();
    } catch (const FrameworkException&) {
        // The connection is closed all the same.
    }
}

void TmyFTPForm::OrbFTP1Connect() {
    SetStatus("Connecting to device");
}

void TmyFTPForm::OrbFTP1Status(const std::string& text) {
    // A status line starting with "429" marks the current row kRejectedRow and leaves its text in
    // LastError.
    if (text.compare(0, 3, "429") != 0) return;
    currentRow_ = kRejectedRow;
    LastError = "Incorrect upgrade file. Please check again!";
    if (log_ != nullptr) log_->append("Upgrade file error");
}

void TmyFTPForm::OrbFTP1PacketSent() {
    // Packets a few milliseconds apart within one second find the same text and skip the repaint.
    if (lastStatus_ == kUpgradingText &&
        std::chrono::steady_clock::now() - lastStatusAt_ < kStatusRepeat)
        return;
    SetStatus(kUpgradingText);
}

void TmyFTPForm::OrbFTP1PacketRecvd() {
    // GetBytesRcvd reads the open data connection's count, or the last transfer's once it has
    // closed.
    Advance(OrbFTP1.GetBytesRcvd());
}

void TmyFTPForm::OrbFTP1Error(uint16_t number, const std::string& text) {
    if (log_ != nullptr) log_->append("Error " + std::to_string(number) + ": " + text);
}

void TmyFTPForm::OrbFTP1Failure(bool& handled, FtpCommand) {
    // Left false, the transfer rethrows its failure to the caller instead of returning normally.
    handled = false;
}

}  // namespace fw
