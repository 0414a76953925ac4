// An upgrade run against simulated routers on loopback: a host that records
// what the run shows, and the router's web, FTP and TFTP components.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/run_end_actions.h"
#include "engine/upgrade_run.h"
#include "ftp/ftp_transport.h"
#include "package/message_entry_format.h"
#include "package/package_format.h"
#include "platform/temp_dir.h"
#include "tests/ftp/sim_ftp.h"
#include "tests/http/sim_router.h"
#include "tftp/tftp_upgrade.h"
#include "tools/routersim/tftp/tftp_sim.h"

namespace fw::test {

struct Box {
    std::string text, caption;
};

// The run's host. The HTTP worker reports from its own thread, so every
// record is taken under one lock.
class Host : public RunHost, public LogPane, public StatusLine, public ProgressBar, public Dialogs {
  public:
    // Routers answer; the package, address and password as a test sets them.
    std::string address = "127.0.0.1";
    std::string pass = "admin";
    bool named = true;
    bool shown = false;  // the log layout
    PackageTable table;
    // Called for a box or message window asked for by the worker thread;
    // the worker waits for it.
    std::function<void()> onWorkerBox;
    // Called while a box asked for on the window's thread is up.
    std::function<void()> onBox;

    // A fresh host for the next case.
    void Reset() {
        std::lock_guard l(m_);
        lines_.clear();
        offMain_.clear();
        status_.clear();
        boxes_.clear();
        pass = "admin";
        named = true;
        shown = false;
        table.clear();
        onWorkerBox = nullptr;
        onBox = nullptr;
        onMessage = nullptr;
        messageMs = 0;
        messagesOpen = 0;
        exits = closes = refreshes = 0;
        echoMs = 0;
        upgradeEnabled = true;
    }
    std::vector<std::string> Lines() {
        std::lock_guard l(m_);
        return lines_;
    }
    std::string Status() {
        std::lock_guard l(m_);
        return status_;
    }
    std::vector<Box> Boxes() {
        std::lock_guard l(m_);
        return boxes_;
    }
    bool Logged(const std::string& line) {
        const auto all = Lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool LoggedOffMainThread(const std::string& prefix) {
        std::lock_guard l(m_);
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].rfind(prefix, 0) == 0) return offMain_[i];
        return false;
    }
    int exits = 0, closes = 0, refreshes = 0;
    bool upgradeEnabled = true;
    int echoMs = 0;  // how long the router takes to answer the echo
    // Called as a message window opens, with its caption.
    std::function<void(const std::string& caption)> onMessage;
    int messageMs = 0;     // how long a message stays open
    int messagesOpen = 0;  // open now (at most one)

    // RunHost
    LogPane& log() override { return *this; }
    StatusLine& status() override { return *this; }
    ProgressBar& progress() override { return *this; }
    Dialogs& dialogs() override { return *this; }
    // A message "window": logged by its caption, closed from the event loop
    // after `messageMs` unless closeMessageWindows() came first.
    void openMessage(const MessageEntry& entry, std::function<void()> closed) override {
        EXPECT_TRUE(OnMain()) << "a message is shown on the window's thread";
        append("message " + entry.caption);
        ++messagesOpen;
        if (onMessage) onMessage(entry.caption);
        // On a context of this host's: a test that ends first takes its timers along.
        QTimer::singleShot(messageMs, &timers_, [this, epoch = closeEpoch_, closed] {
            if (epoch != closeEpoch_) return;
            --messagesOpen;
            closed();
        });
    }
    void closeMessageWindows() override {
        ++closeEpoch_;
        messagesOpen = 0;
    }
    // What the window would ask the run to do.
    UpgradeRequest Request() const {
        UpgradeRequest r;
        r.address = address;
        r.password = pass;
        r.fileNamed = named;
        r.package = table;
        if (address == "127.0.0.1")
            r.router = RouterRecord{address, "ZEPH0001", "router", "normal"};
        return r;
    }
    // Stands as the window for `run`: counts what the run asks of the window,
    // answers the router's echo, and starts what the stop timer says is due.
    void Attach(UpgradeRun& run) {
        QObject::connect(&run, &UpgradeRun::phaseChanged, &run, [this](RunPhase phase) {
            if (WithdrawsUpgrade(phase)) upgradeEnabled = false;
        });
        QObject::connect(&run, &UpgradeRun::finished, &run, [this, &run](const RunOutcome& o) {
            const RunSettings& s = run.settings;
            Ended(ActionsAtEnd(o, {s.Interactive, s.HaveFiles, s.FactoryRelease}));
        });
        QObject::connect(&run, &UpgradeRun::startDue, &run, [this, &run](Operation op) {
            if (op == Operation::Get) {
                shown = shown || (run.settings.Flags & kFlagShowLog);
                run.getRom(Request());
            } else if (address.empty()) {
                ++refreshes;
            } else if (run.settings.HaveFiles == 1) {
                run.upgrade(Request());
            }
        });
        // On the run's worker: a router that answers late holds it `echoMs`,
        // or until the run cancels it.
        run.setEcho([this](const std::string& a, int cancelFd) {
            pollfd p{cancelFd, POLLIN, 0};
            if (echoMs > 0 && ::poll(&p, 1, echoMs) > 0) return false;
            return a == "127.0.0.1";
        });
    }
    // What the window does with a run's end, by the front ends' table.
    void Ended(const EndActions& a) {
        if (a.offerUpgrade) upgradeEnabled = *a.offerUpgrade;
        switch (a.end) {
            case FrontEnd::Stay:
                break;
            case FrontEnd::ExitUnlessLogShown:
                if (!shown) ++exits;
                break;
            case FrontEnd::Exit:
                ++exits;
                break;
            case FrontEnd::CloseUnlessLogShown:
                if (!shown) ++closes;
                break;
            case FrontEnd::Close:
                ++closes;
                break;
            case FrontEnd::SearchAgain:
                ++refreshes;
                break;
        }
    }

    // The seams
    void append(const std::string& line) override {
        std::lock_guard l(m_);
        lines_.push_back(line);
        offMain_.push_back(!OnMain());
    }
    void setText(const std::string& text) override {
        std::lock_guard l(m_);
        status_ = text;
    }
    void setMax(int) override {}
    void setPosition(int) override {}
    void advance(int) override {}
    Answer messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                      Icon) override {
        {
            std::lock_guard l(m_);
            boxes_.push_back({text, caption});
        }
        if (!OnMain() && onWorkerBox) onWorkerBox();
        if (OnMain() && onBox) onBox();
        return FirstButton(buttons);
    }

  private:
    static bool OnMain() { return QThread::currentThread() == qApp->thread(); }
    QObject timers_;  // the message "windows'" timers
    int closeEpoch_ = 0;
    std::mutex m_;
    std::vector<std::string> lines_;
    std::vector<bool> offMain_;
    std::vector<Box> boxes_;
    std::string status_;
};

// A run whose window is the test's host.
class AttachedRun : public UpgradeRun {
  public:
    explicit AttachedRun(Host& host) : UpgradeRun(host) { host.Attach(*this); }
};

// One simulated router: the components it has share one configuration.
struct Router {
    explicit Router(const std::string& mode, bool web = true, bool ftp = true, bool tftp = false,
                    sim::FtpSimOptions ftpOptions = {}) {
        config.mode = mode;
        if (web) this->web = std::make_unique<SimRouter>(sim::HttpSimOptions{}, config);
        if (ftp) this->ftp = std::make_unique<SimFtp>(ftpOptions, config);
        if (tftp) {
            std::string error;
            dir = TempDir::Create(TempRootFromEnvironment(), &error);
            config.recordDir = dir->path();
            sim::TftpSimOptions o;
            o.port = 0;
            this->tftp = std::make_unique<sim::TftpSim>(config, o);
            EXPECT_TRUE(this->tftp->start(&error)) << error;
        }
    }
    ~Router() {
        if (tftp) tftp->stop();
    }
    uint16_t webPort() const { return web ? web->port() : ClosedPort(); }
    uint16_t ftpPort() const { return ftp ? ftp->port() : ClosedPort(); }

    sim::RouterConfig config;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<SimRouter> web;
    std::unique_ptr<SimFtp> ftp;
    std::unique_ptr<sim::TftpSim> tftp;
};

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        tftp_.Timings = {20, 30, 30};
        run_.setTftp(&tftp_);
        run_.setFtp(&ftp_);
        run_.settings.HaveFiles = 1;
    }

    // An image file of the package.
    std::vector<uint8_t> AddImage(const std::string& name, size_t size, uint16_t attribute) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + name.size());
        const std::string path = dir_->path() + "/" + name;
        WriteBytes(path, bytes);
        host_.table.add(path, attribute, 1);
        return bytes;
    }
    // A message file of the package whose caption is `name`.
    void AddMessage(const std::string& name, uint16_t attribute = ATTR_MESSAGE | ATTR_DEFAULT) {
        MessageEntryFields f;
        f.name = "NOTE";
        f.caption = name;
        f.text = {'h', 'i'};
        std::vector<uint8_t> bytes;
        ASSERT_EQ(BuildMessageEntry(f, bytes), "");
        const std::string path = dir_->path() + "/" + name;
        WriteBytes(path, bytes);
        host_.table.add(path, attribute, 1);
    }
    void Aim(const Router& router) { Aim(router, run_); }
    void Aim(const Router& router, UpgradeRun& run) {
        run.settings.WebPort = router.webPort();
        run.settings.FtpPort = router.ftpPort();
        if (router.tftp) tftp_.TftpPort = router.tftp->port();
    }
    // Runs the event loop until the run closed the window or `ms` have passed.
    void UntilClosed(int ms = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (host_.closes == 0 && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Runs the event loop until `done` holds or `ms` have passed.
    template <typename Done>
    static bool Until(Done done, int ms = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Runs the event loop until the run has ended (nothing active, the
    // stop timer stopped) or `ms` have passed.
    bool UntilEnded(int ms = 8000) { return UntilEnded(run_, ms); }
    static bool UntilEnded(UpgradeRun& run, int ms = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!run.active() && !run.timerActive()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::unique_ptr<TempDir> dir_;
    Host host_;
    TftpUpgrade tftp_{"127.0.0.1"};
    FtpTransport ftp_;
    AttachedRun run_{host_};  // made last, gone first: it lets go of the transports
};

}  // namespace fw::test
