/*
 * Puts the FTP form behind the FtpTransport interface. Each start points the dialog forwarder at
 * the job's report, runs the form's blocking upgrade or ROM read, detaches the report, and passes
 * the result to done before returning. While no job runs, or once it is cancelled, boxes get a
 * refusing answer and image messages report NotShown. cancel sets a flag that turns the finished
 * job's code into kCancelled and asks the form to stop.
 */
#include "app/ftp_form_transport.h"

#include <QTimer>

#include "app/rom_numbers.h"

namespace fw {

Answer FtpFormTransport::JobDialogs::messageBox(const std::string& text, const std::string& caption,
                                                Buttons buttons, Icon icon) {
    // The refusing answer is Cancel when the box's first button is Ok, and No otherwise.
    if (!report || report->isCancelled())
        return FirstButton(buttons) == Answer::Ok ? Answer::Cancel : Answer::No;
    return report->dialogs.messageBox(text, caption, buttons, icon);
}

FtpFormTransport::FtpFormTransport()
    : form_(dialogs_, [this](const std::vector<uint8_t>& data, uint16_t attribute, int mode,
                             const std::string& romId, const std::string& path, LogPane* log) {
          if (!dialogs_.report || dialogs_.report->isCancelled() || !dialogs_.report->showMessage)
              return MessageOutcome::NotShown;
          return dialogs_.report->showMessage(data, attribute, mode, romId, path, log);
      }) {}

FtpFormTransport::~FtpFormTransport() = default;

void FtpFormTransport::startUpgrade(const UpgradeJob& job, const Report& report, JobDone done) {
    cancelled_ = false;
    dialogs_.report = &report;
    // The form marks each image in a counter of its own; the run hears of it
    // as the report's `moved`.
    std::atomic<uint16_t> counter{1};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (counter.exchange(1) == 0) report.moved();
    });
    watch.start(100);
    const UpgradeJob copy = job;
    // A port of 0 leaves the form's current port in place.
    if (job.port) form_.FtpPort = job.port;
    TransportResult r;
    r.code = form_.FtpUpgrade(counter, report.log, report.status, report.progress, copy.package,
                              copy.routerAddress, copy.romId, copy.password);
    watch.stop();
    // Detached before done, so boxes raised from done or after it get the refusing answer.
    dialogs_.report = nullptr;
    r.lastError = form_.LastError;
    r.upgradedSections = form_.UpgradedSections;
    r.filesSent = form_.FilesSent();
    // A cancel during the job overrides whatever code the form returned.
    if (cancelled_) r.code = kCancelled;
    done(r);
}

void FtpFormTransport::startRomRead(const RomJob& job, const Report& report, JobDone done) {
    cancelled_ = false;
    dialogs_.report = &report;
    if (job.port) form_.FtpPort = job.port;
    TransportResult r;
    r.code = form_.FtpGetRom(report.log, report.status, report.progress, job.routerAddress,
                             job.password, RomRemoteName(job.start, job.length), job.outputPath);
    dialogs_.report = nullptr;
    r.lastError = form_.LastError;
    if (cancelled_) r.code = kCancelled;
    done(r);
}

void FtpFormTransport::cancel() {
    cancelled_ = true;
    form_.Cancel();
}

}  // namespace fw
