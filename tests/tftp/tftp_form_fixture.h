// What the TftpUpgrade tests share: a package of extracted files in a temp
// folder, the recording seams, the main window's cells, short waits, and a
// way to let the event loop run until the run ends.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"
#include "tftp/tftp_upgrade.h"

namespace fw::test {

inline constexpr uint16_t kTftpImage = ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_DEFAULT;

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
    return v;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
}

// Lets the event loop run for `ms`, or until `done` holds.
inline bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

class TftpFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        MakeForm();
    }

    // A table case starts again from a new form and empty recordings.
    void Fresh() {
        table_.clear();
        log_.lines.clear();
        status_.texts.clear();
        progress_.max = progress_.position = 0;
        stopCounter_ = 7;
        upgradeState_ = 0;
        result_ = {};
        shown_.clear();
        messageMs_ = 0;
        MakeForm();
    }

    void MakeForm() {
        form_ = std::make_unique<TftpUpgrade>("127.0.0.1");
        form_->Timings = {20, 30, 30};
    }

    std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }
    // A packaged file as the reader extracts it.
    std::string Extract(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return Path(name);
    }
    // The run's side of a job: the counter and the state as the upgrade run
    // keeps them from the report's events and the result.
    Report ReportTo(std::atomic<uint16_t>& counter, std::atomic<uint16_t>& state) {
        return Report{log_,
                      status_,
                      progress_,
                      dialogs_,
                      [this](const MessageFile& m, std::function<void()> resume) {
                          // As the run shows it: later, from the event loop.
                          shown_.push_back(m.path + " " + std::to_string(m.mode));
                          QTimer::singleShot(messageMs_, qApp, std::move(resume));
                      },
                      [&counter] { counter = 0; },
                      [&counter, &state] {
                          counter = 1001;
                          state = 12;
                      }};
    }
    JobDone DoneTo(std::atomic<uint16_t>& counter, std::atomic<uint16_t>& state) {
        return [this, &counter, &state](const TransportResult& r) {
            result_ = r;
            if (r.status == TransportStatus::Cancelled) return;
            if (!r.ok()) state = 13;
            counter = r.ok() ? 1000 : 1002;
        };
    }
    // What the driver does: UpgradeState 11, then the start; true once the
    // first write request is out.
    bool Start(uint16_t routerPort, const std::string& address = "127.0.0.1") {
        form_->TftpPort = routerPort;
        upgradeState_ = 11;
        UpgradeJob job;
        job.package = table_;
        job.routerAddress = address;
        job.romId = "ZEPH0001";
        job.tftp = tftpOptions_;
        return form_->StartTftpUpgrade(job, ReportTo(stopCounter_, upgradeState_),
                                       DoneTo(stopCounter_, upgradeState_));
    }
    bool Ended() const { return stopCounter_ == 1000 || stopCounter_ == 1002; }
    bool RunToTheEnd(int ms = 5000) {
        return PumpUntil([this] { return Ended(); }, ms);
    }

    std::unique_ptr<TempDir> dir_;
    RecordingDialogs dialogs_;
    RecordingLog log_;
    RecordingStatus status_;
    RecordingProgress progress_;
    PackageTable table_;
    TftpOptions tftpOptions_;  // what the job asks of TFTP (none: the plain transfer)
    std::atomic<uint16_t> stopCounter_{7};
    std::atomic<uint16_t> upgradeState_{0};
    TransportResult result_;  // what the last job ended with
    std::vector<std::string> shown_;
    int messageMs_ = 0;  // how long a message stays "on screen"
    std::unique_ptr<TftpUpgrade> form_;
};

}  // namespace fw::test
