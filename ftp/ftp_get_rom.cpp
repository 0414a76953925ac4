// FtpGetRom: log in as root and RETR the file that stands for a ROM range.
#include "ftp/ftp_errors.h"
#include "ftp/ftp_reply.h"
#include "ftp/my_ftp_form.h"

namespace fw {

int32_t TmyFTPForm::FtpGetRom(LogPane& log, StatusLine& status, ProgressBar& progress,
                              const std::string& routerAddress, const std::string& password,
                              const std::string& remoteName, const std::string& localPath) {
    SeamsHeld held{*this};
    log_ = &log;
    status_ = &status;
    progress_ = &progress;
    PrepareClient(routerAddress, password);
    max_ = 300;
    position_ = 0;
    progress.setMax(max_);
    progress.setPosition(0);

    try {
        OrbFTP1.Connect();
        if (!OrbFTP1.Connected()) {
            LastError = "FTP connect failure in get Rom File !";
            OrbFTP1.Disconnect();
            return -1;
        }
        try {
            OrbFTP1.Download(remoteName, localPath);
            log.append("Data=" + remoteName);
            log.append("Save data to :" + localPath);
        } catch (const FrameworkException& e) {
            const std::string code = ReplyCodeText(e.Message());
            if (code == "550") {
                OrbFTP1.Disconnect();
                SetStatus("Get Rom File command error.");
                log.append("Get Rom File Error");
                LastError = "Get Rom File Error";
                OrbFTP1.Disconnect();
                return -1;
            }
            log.append("Unknow error in FTP mode.");
            LastError = code;
            OrbFTP1.Disconnect();
            return -3;
        } catch (const std::exception&) {
            // See FtpUpgrade: a failure outside the client's own kinds.
            dialogs_.messageBox("Get Rom file Abnormal Terminate!!", "Upgrade Abnormal Terminate",
                                Buttons::Ok, Icon::Error);
            if (Terminate) Terminate();
            QuietDisconnect();
            return -1;
        }
        // No QUIT: a later Connect finds the login open and reuses it.
        return 1;
    } catch (const FrameworkException& e) {
        if (ReplyCodeText(e.Message()) == "530") {
            QuietDisconnect();
            log.append("Get Rom File Password Error");
            LastError = "Incorrect password. Please check and input again!";
            SetStatus(LastError);
            return -2;
        }
        if (OrbFTP1.Connected()) {
            QuietDisconnect();
            SetStatus("Unknow exception terminate.");
            log.append("Unknow exception in FTP mode while connected");
            LastError = "Unknow exception";
            return -1;
        }
        log.append("Unknow error3 in FTP mode.(NO Connect)");
        LastError = "Unknow exception with NO Connect ";
        return -1;
    }
}

}  // namespace fw
