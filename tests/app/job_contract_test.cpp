// The program's transports, each as the run holds it: whatever happens to a
// job (it succeeds, fails, is cancelled before it starts, while it works or
// after it ended), its end is heard of exactly once, on the window's thread.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>
#include <cerrno>
#include <cstring>
#include <deque>

#include "engine/job_contract.h"
#include "engine/transports.h"
#include "tests/app/run_fixture.h"

namespace fw::test {
namespace {

// A TCP port that takes connections into its backlog and never answers:
// a job aimed at it waits until it is cancelled.
class SilentPort {
  public:
    SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no silent port: " << std::strerror(errno);
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

  private:
    int fd_;
    uint16_t port_ = 0;
};

// Where a job is aimed.
enum class Target { Works, Fails, Hangs };

// Every end a job delivered, and on which thread.
struct Ends {
    std::vector<TransportStatus> statuses;
    bool offThread = false;
    JobDone sink() {
        return [this](const TransportResult& r) {
            if (QThread::currentThread() != qApp->thread()) offThread = true;
            statuses.push_back(r.status);
        };
    }
};

// One of the program's transports, started by the case.
struct Subject {
    std::function<void(Target, JobDone)> start;
    std::function<void()> cancel;
};

class JobContract : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        AddImage("one.bin", 3000, kUserImageAttribute);
        refusing_ = Tftp(Answer::Refuses);
        silentTftp_ = Tftp(Answer::Never);
    }

    UpgradeJob Job(uint16_t port) const {
        UpgradeJob job;
        job.package = host_.table;
        job.routerAddress = "127.0.0.1";
        job.password = "admin";
        job.romId = "ZEPH0001";
        job.port = port;
        return job;
    }
    RomJob Rom(uint16_t port) const {
        RomJob job;
        job.routerAddress = "127.0.0.1";
        job.password = "admin";
        job.start = 0x100;
        job.length = 512;
        job.outputPath = dir_->path() + "/rom.bin";
        job.port = port;
        return job;
    }
    Report Reporting() { return Report{host_, host_, host_, host_, {}}; }  // no message rows
    uint16_t TcpPort(Target t, uint16_t working) const {
        return t == Target::Works ? working : t == Target::Hangs ? silent_.port() : ClosedPort();
    }

    // The transports, each behind the contract as the run makes it.
    std::vector<std::pair<std::string, Subject>> Subjects() {
        std::vector<std::pair<std::string, Subject>> all;
        auto upgrade = [this](std::unique_ptr<JobTransport> t, auto port) {
            std::shared_ptr<JobTransport> held = std::move(t);
            return Subject{[this, held, port](Target target, const JobDone& done) {
                               held->start(Job(port(target)), Reporting(), done);
                           },
                           [held] { held->cancel(); }};
        };
        auto rom = [this](std::unique_ptr<RomTransport> t, auto port) {
            std::shared_ptr<RomTransport> held = std::move(t);
            return Subject{[this, held, port](Target target, const JobDone& done) {
                               held->start(Rom(port(target)), Reporting(), done);
                           },
                           [held] { held->cancel(); }};
        };
        auto web = [this](Target t) { return TcpPort(t, normal_.webPort()); };
        auto ftp = [this](Target t) { return TcpPort(t, normal_.ftpPort()); };
        all.emplace_back("TFTP", upgrade(MakeOnce<UpgradeJob, TftpJobs>(tftp_), [this](Target t) {
                             // A recovered router reboots: each upload has one of its own.
                             if (t == Target::Works) recovered_.push_back(Tftp(Answer::Takes));
                             tftp_.TftpPort = t == Target::Works   ? recovered_.back()->port()
                                              : t == Target::Fails ? refusing_->port()
                                                                   : silentTftp_->port();
                             return uint16_t{0};
                         }));
        all.emplace_back("HTTP", upgrade(MakeOnce<UpgradeJob, HttpJobs>(), web));
        all.emplace_back("FTP", upgrade(MakeOnce<UpgradeJob, FtpJobs>(ftp_), ftp));
        all.emplace_back("FTP login check", upgrade(MakeOnce<UpgradeJob, FtpCheckJobs>(ftp_), ftp));
        // A ROM read keeps its FTP login for the next read (whatever the
        // port): a client for each.
        auto romFtp = std::make_shared<std::unique_ptr<RomTransport>>();
        all.emplace_back("ROM over FTP",
                         Subject{[this, romFtp, ftp](Target target, JobDone done) {
                                     // The last client (its job over) lets go of its login.
                                     romFtp->reset();
                                     clients_.clear();
                                     clients_.push_back(std::make_unique<FtpTransport>());
                                     *romFtp = MakeOnce<RomJob, FtpRomJobs>(*clients_.back());
                                     (*romFtp)->start(Rom(ftp(target)), Reporting(),
                                                      std::move(done));
                                 },
                                 [romFtp] {
                                     if (*romFtp) (*romFtp)->cancel();
                                 }});
        all.emplace_back("ROM over HTTP", rom(MakeOnce<RomJob, HttpRomJobs>(), web));
        return all;
    }

    // A TFTP router in recovery mode of its own.
    enum class Answer { Takes, Refuses, Never };
    std::unique_ptr<sim::TftpSim> Tftp(Answer answer) {
        sim::TftpSimOptions o;
        o.port = 0;
        o.silent = answer == Answer::Never;
        if (answer == Answer::Refuses) o.errorAfter = 0;
        sim::RouterConfig config;
        config.mode = "recovery";
        config.recordDir = dir_->path();
        auto sim = std::make_unique<sim::TftpSim>(config, o);
        std::string error;
        EXPECT_TRUE(sim->start(&error)) << error;
        return sim;
    }
    void Check(Subject& subject, std::deque<Ends>& heard);
    void Settle(int ms) {
        Until([] { return false; }, ms);
    }

    Router normal_{"normal"};
    std::vector<std::unique_ptr<sim::TftpSim>> recovered_;
    std::vector<std::unique_ptr<FtpTransport>> clients_;
    std::unique_ptr<sim::TftpSim> refusing_, silentTftp_;
    SilentPort silent_;
};

// Success, failure, and a cancel before the start, while the job waits and
// after its end: one end each time.
void JobContract::Check(Subject& subject, std::deque<Ends>& heard) {
    using S = TransportStatus;
    {
        SCOPED_TRACE("success, then a cancel after the end");
        Ends& ends = heard.emplace_back();
        subject.start(Target::Works, ends.sink());
        ASSERT_TRUE(Until([&] { return !ends.statuses.empty(); }));
        EXPECT_EQ(ends.statuses[0], S::Ok) << ::testing::PrintToString(host_.Lines());
        subject.cancel();
        Settle(150);
        EXPECT_EQ(ends.statuses.size(), 1u);
        EXPECT_FALSE(ends.offThread);
    }
    {
        SCOPED_TRACE("failure");
        Ends& ends = heard.emplace_back();
        subject.start(Target::Fails, ends.sink());
        ASSERT_TRUE(Until([&] { return !ends.statuses.empty(); }, 15000));
        EXPECT_NE(ends.statuses[0], S::Ok);
        EXPECT_NE(ends.statuses[0], S::Cancelled);
        Settle(150);
        EXPECT_EQ(ends.statuses.size(), 1u);
        EXPECT_FALSE(ends.offThread);
        subject.cancel();
    }
    {
        SCOPED_TRACE("a cancel before the start");
        Ends& ends = heard.emplace_back();
        subject.cancel();
        EXPECT_TRUE(ends.statuses.empty());
        subject.start(Target::Works, ends.sink());
        ASSERT_TRUE(Until([&] { return !ends.statuses.empty(); }));
        EXPECT_EQ(ends.statuses[0], S::Ok);
        Settle(150);
        EXPECT_EQ(ends.statuses.size(), 1u);
    }
    {
        SCOPED_TRACE("a cancel while the job waits on the router");
        Ends& ends = heard.emplace_back();
        subject.start(Target::Hangs, ends.sink());
        Settle(200);
        ASSERT_TRUE(ends.statuses.empty()) << "the job did not wait";
        subject.cancel();
        // Heard of by the time cancel() returns, and never again.
        ASSERT_EQ(ends.statuses.size(), 1u);
        EXPECT_EQ(ends.statuses[0], S::Cancelled);
        Settle(300);
        EXPECT_EQ(ends.statuses.size(), 1u);
        EXPECT_FALSE(ends.offThread);
    }
}

TEST_F(JobContract, EveryEndIsHeardOfExactlyOnce) {
    std::deque<Ends> heard;  // outlives every job, also one a failed check left running
    auto subjects = Subjects();
    for (auto& [name, subject] : subjects) {
        SCOPED_TRACE(name);
        Check(subject, heard);
    }
    for (auto& [name, subject] : subjects) subject.cancel();
}

}  // namespace
}  // namespace fw::test
