// Puts a window's run where a test wants it, the way the user's Upgrade
// does, with transports and a login probe that answer when the test says.
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/main_window.h"
#include "engine/job_transport.h"
#include "engine/transports.h"
#include "package/package_format.h"
#include "platform/temp_dir.h"

namespace fw::test {

class FakeTransport : public JobTransport {
  public:
    void start(const UpgradeJob& job, const Report& report, JobDone done) override {
        this->job = job;
        this->report.emplace(report);
        done_ = std::move(done);
        ++starts;
    }
    void cancel() override {
        if (done_) ++cancels;
        done_ = nullptr;
    }
    bool running() const override { return static_cast<bool>(done_); }
    // Ends the job in hand as the transport would.
    void end(const TransportResult& r) {
        if (JobDone d = std::exchange(done_, nullptr)) d(r);
    }

    UpgradeJob job;
    std::optional<Report> report;  // of the job in hand (or the last one)
    int starts = 0;
    int cancels = 0;

  private:
    JobDone done_;
};

// A login probe that finds the web server on port 80 at once.
class AcceptingLogin : public LoginCheck {
  public:
    void start(const UpgradeJob&, uint16_t method, uint16_t, LogPane&, Done done) override {
        done(LoginVerdict{TransportStatus::Ok, 80,
                          static_cast<uint16_t>(method == 133 ? 2 : method), ""});
    }
    void cancel() override {}
    bool running() const override { return false; }
};

class RunDriver {
  public:
    explicit RunDriver(MainWindow& window) : w_(window) {
        UpgradeRun& run = w_.run();
        run.setTransport(UpgradeMethod::Tftp, &tftp);
        run.setTransport(UpgradeMethod::Http, &http);
        run.setTransport(UpgradeMethod::Ftp, &ftp);
        run.setLoginCheck(&login);
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        image_ = dir_->path() + "/image.bin";
        std::ofstream(image_) << "image bytes";
    }
    // The fakes go first: the run lets go of them.
    ~RunDriver() {
        UpgradeRun& run = w_.run();
        run.cancel();
        for (UpgradeMethod m : {UpgradeMethod::Tftp, UpgradeMethod::Http, UpgradeMethod::Ftp})
            run.setTransport(m, nullptr);
        run.setLoginCheck(nullptr);
    }

    // Upgrade on `address` (listed, answering the echo) by `method`; true
    // once the transfer is under way.
    bool startTransfer(UpgradeMethod method, const std::string& address) {
        UpgradeRun& run = w_.run();
        w_.packageTable.clear();
        w_.packageTable.add(image_, kUserImageAttribute, 1);
        // A listed router's item (address first) is left as the user picked it.
        if (!w_.routerBox->currentText().startsWith(QString::fromStdString(address)))
            w_.routerBox->setEditText(QString::fromStdString(address));
        run.settings.HaveFiles = 1;
        run.settings.Interactive = true;
        run.settings.Method = method;
        run.upgrade(w_.upgradeRequest());
        return until([&run] { return IsTransfer(run.phase()); });
    }
    // Lets the event loop deliver what the fakes handed back.
    template <typename Done>
    static bool until(Done done, int ms = 2000) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    FakeTransport tftp, http, ftp;
    AcceptingLogin login;

  private:
    MainWindow& w_;
    std::unique_ptr<TempDir> dir_;
    std::string image_;
};

}  // namespace fw::test
