/*
 * Reads one ROM range over FTP. start() sets up the progress bar and logs in. loggedIn() sends
 * RETR for "start#length" into the Output sink, which creates the RomFile only when the data
 * connection opens. retrieved() judges the outcome: a refused RETR, excess data, a short read or a
 * failed final reply all abort the file through dropOutput(), and only a complete read is
 * committed. The login stays open on success, so the next job can reuse it.
 */
#include "ftp/ftp_rom_read.h"

#include "ftp/ftp_reply.h"
#include "platform/rom_file.h"

namespace fw {

// The retrieved file as the client sees it: made when the data connection
// opens, so a refused RETR leaves nothing behind.
class FtpRomRead::Output : public FtpSink {
  public:
    explicit Output(std::string path) : path_(std::move(path)) {}
    bool open(std::string* error) override {
        // An existing file at the path is replaced.
        if (file.open(path_, RomFile::Existing::Replace)) return true;
        *error = "Cannot create file \"" + path_ + "\" : " + file.error();
        return false;
    }
    bool write(const char* data, size_t size, std::string* error) override {
        if (file.write(data, size)) return true;
        *error = "Stream write error : " + file.error();
        return false;
    }
    RomFile file;

  private:
    std::string path_;
};

FtpRomRead::FtpRomRead(FtpClient& client, RomJob job, Report report, Finished finished,
                       std::function<void()> terminate)
    : FtpJob(client, std::move(report), std::move(finished), std::move(terminate)),
      job_(std::move(job)),
      remoteName_(std::to_string(job_.start) + "#" + std::to_string(job_.length)),
      output_(std::make_unique<Output>(job_.outputPath)) {}

FtpRomRead::~FtpRomRead() = default;

void FtpRomRead::start() {
    step([this] {
        prepareClient(job_.routerAddress, job_.port, job_.password);
        max_ = 300;
        position_ = 0;
        report_.progress.setMax(max_);
        report_.progress.setPosition(0);
        client_.login(then([this](const FtpOutcome& o) { loggedIn(o); }));
    });
}

void FtpRomRead::loggedIn(const FtpOutcome& o) {
    if (!o.ok) {
        outerFailure(o.message);
        return;
    }
    // The login kept from an earlier job was gone: say why we logged in again.
    if (client_.closedByRouter()) log("FTP login closed by the router; logged in again");
    // The login succeeded but the client reports no connection: QUIT, then end Failed.
    if (!client_.connected()) {
        lastError_ = "FTP connect failure in get Rom File !";
        client_.quit(then([this](const FtpOutcome&) { end(TransportStatus::Failed); }));
        return;
    }
    // The asked length is handed to the client so that reading stops there; anything past it is
    // counted in BytesBeyond.
    client_.retrieve(remoteName_, *output_, job_.length,
                     then([this](const FtpOutcome& r) { retrieved(r); }));
}

void FtpRomRead::retrieved(const FtpOutcome& o) {
    if (!o.ok) {
        // What arrived is dropped before the reply is judged, so no failing path leaves a file in
        // place.
        dropOutput();
        const std::string code = ReplyCodeText(o.message);
        // "550" ends Failed, which per the header lets the caller try HTTP; every other code ends
        // GaveUp.
        if (code == "550") {
            quitThen(TransportStatus::Failed, [this] {
                setStatus("Get Rom File command error.");
                log("Get Rom File Error");
                lastError_ = "Get Rom File Error";
            });
            return;
        }
        log("Unknow error in FTP mode.");
        // The three characters are what callers compare; the whole
        // message is what tells the user what happened.
        log("FTP error : " + WithoutLineEnd(o.message));
        lastError_ = code;
        quitThen(TransportStatus::GaveUp);
        return;
    }

    const int64_t got = client_.BytesRecvd;
    const auto finalCode = ReplyCodeOf(client_.FinalReply);
    // A final reply with no leading digits counts as not failed; only codes from 400 to 599 fail.
    const bool finalFailed = finalCode && *finalCode >= 400 && *finalCode < 600;
    // Excess data is checked first: even if the length came in full, a router that sent more does
    // not give a backup.
    if (client_.BytesBeyond > 0) {
        // The reading stopped at the length asked; a router that sends more
        // is not answering what was asked, so this is no backup either.
        lastError_ = "ROM data longer than asked: at least " +
                     std::to_string(got + client_.BytesBeyond) + " bytes came, " +
                     std::to_string(job_.length) + " asked";
        dropOutput();
        end(TransportStatus::GaveUp);
        return;
    }
    // For length 65536 with 65000 received, the read is short and the message gives "65000 of
    // 65536"; a full read with a final reply of 451 fails as unconfirmed.
    if (got < static_cast<int64_t>(job_.length) || finalFailed) {
        // A backup that is silently short is lost data.
        if (finalFailed) log("ROM read final reply : " + WithoutLineEnd(client_.FinalReply));
        lastError_ =
            got < static_cast<int64_t>(job_.length)
                ? "ROM data short: " + std::to_string(got) + " of " + std::to_string(job_.length) +
                      " bytes"
                : "ROM data not confirmed by the router : " + WithoutLineEnd(client_.FinalReply);
        dropOutput();
        end(TransportStatus::GaveUp);
        return;
    }
    // The data is complete, but if the commit fails the run still ends GaveUp, with the file's
    // error in lastError.
    if (!output_->file.commit()) {
        log("ROM file error : " + output_->file.error());
        lastError_ = "ROM file error : " + output_->file.error();
        end(TransportStatus::GaveUp);
        return;
    }
    log("Data=" + remoteName_);
    log("Save data to :" + job_.outputPath);
    // No QUIT: a later login finds this one open and reuses it.
    end(TransportStatus::Ok);
}

void FtpRomRead::dropOutput() {
    // abort() returns where the partial data was kept, or an empty string, in which case nothing
    // is logged.
    const std::string kept = output_->file.abort();
    if (!kept.empty()) log("Partial ROM data kept in : " + kept);
}

void FtpRomRead::outerFailure(const std::string& message) {
    if (endIfPasswordRefused(message, "Get Rom File Password Error")) return;
    // Still connected after a failure of no known kind: the shared path sends QUIT and then ends
    // Failed.
    if (client_.connected()) return quitAfterUnknownFailure();
    log("Unknow error3 in FTP mode.(NO Connect)");
    log("FTP error : " + WithoutLineEnd(message));
    lastError_ = "Unknow exception with NO Connect ";
    end(TransportStatus::Failed);
}

void FtpRomRead::end(TransportStatus status) {
    TransportResult r;
    r.status = status;
    r.lastError = lastError_;
    // bytesSent carries the bytes received, so the caller sees how much of the range arrived.
    r.bytesSent = client_.BytesRecvd;
    finish(r);
}

void FtpRomRead::abnormalEnd() {
    // Shows the box, asks the program to end, drops the partial file, then ends Failed after a
    // QUIT whose outcome is ignored.
    report_.dialogs.messageBox("Get Rom file Abnormal Terminate!!", "Upgrade Abnormal Terminate",
                               Buttons::Ok, Icon::Error);
    if (terminate_) terminate_();
    dropOutput();
    client_.quit(then([this](const FtpOutcome&) { end(TransportStatus::Failed); }));
}

}  // namespace fw
