// Today's FTP form behind the run's FtpTransport. Its jobs wait in nested
// loops, so `done` is called before a start returns.
#pragma once

#include <optional>

#include "app/ftp_transport.h"
#include "ftp/my_ftp_form.h"

namespace fw {

class FtpFormTransport : public FtpTransport {
  public:
    FtpFormTransport();
    ~FtpFormTransport() override;

    void startUpgrade(const UpgradeJob& job, const Report& report, JobDone done) override;
    void startRomRead(const RomJob& job, const Report& report, JobDone done) override;
    void cancel() override;

    TmyFTPForm& form() { return form_; }

  private:
    // The form's boxes and message windows go to the job's report, and
    // nowhere once the job is over.
    class JobDialogs : public Dialogs {
      public:
        Answer messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                          Icon icon) override;
        const Report* report = nullptr;
    };

    JobDialogs dialogs_;
    TmyFTPForm form_;
    bool cancelled_ = false;
};

}  // namespace fw
