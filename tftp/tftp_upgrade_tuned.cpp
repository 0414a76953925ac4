// TftpUpgrade's transfer when the job asks for resends or options: the
// pure TftpTransfer decides, this sends, reads the image and runs the
// resend timer. The plain transfer never comes here.
#include <arpa/inet.h>
#include <unistd.h>

#include <QTimer>
#include <cerrno>

#include "tftp/tftp_upgrade.h"

namespace fw {

bool TftpUpgrade::StartTunedTransfer() {
    const int fd = imageFd_;
    tuned_ = std::make_unique<TftpTransfer>(
        job_->tftp, remoteName_, image_.size, [fd](int64_t offset, size_t length, uint8_t* out) {
            size_t done = 0;
            while (done < length) {
                const ssize_t n = ::pread(fd, out + done, length - done,
                                          static_cast<off_t>(offset) + static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                done += static_cast<size_t>(n);
            }
            return true;
        });
    const TftpTransfer::Step step = tuned_->Start();
    ApplyStep(step);
    return step.end != TftpTransfer::End::Failed && tftpState_ != kTftpFailure;
}

void TftpUpgrade::TunedReply(Bytes datagram, const sockaddr_in& from) {
    // The run's fate is decided; the timer finishes it.
    if (tftpState_ >= kTftpAllSent) return;
    ApplyStep(tuned_->OnReply(datagram, ntohs(from.sin_port)));
}

void TftpUpgrade::TunedTimeout() {
    if (phase_ != Phase::Sending || !tuned_ || tftpState_ >= kTftpAllSent) return;
    ApplyStep(tuned_->OnTimeout());
}

void TftpUpgrade::ApplyStep(const TftpTransfer::Step& step) {
    for (const std::string& line : step.log) Log(line);
    if (step.end == TftpTransfer::End::Failed && !step.log.empty() && failure_.empty())
        failure_ = step.log.back();
    if (step.moved) {
        moved_();
        ackedNow_ = tuned_->ackedBytes();
        Log("Recv : " + std::to_string(step.acked));
    }
    const uint16_t port = tuned_->peerPort() != 0 ? tuned_->peerPort() : TftpPort;
    for (const std::vector<uint8_t>& datagram : step.sends)
        if (!SendToRouterPort(datagram, port)) return;
    if (step.waitMs == 0) resendTimer_->stop();
    if (step.waitMs > 0) resendTimer_->start(step.waitMs);
    if (step.end == TftpTransfer::End::ImageDone) {
        NextImage();
    } else if (step.end == TftpTransfer::End::Failed) {
        // As after the router's ERROR: the next tick ends the run.
        SetFileOpen(0);
        if (progress_) progress_->setPosition(0);
        CloseImage();
        tftpState_ = kTftpFailure;
    }
}

}  // namespace fw
