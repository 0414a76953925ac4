// FtpClient against the simulated router's FTP server on loopback: login
// variants, QUIT, the active-mode transfers and their failures, the bounds
// on every wait, a login the router closed, and cancelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "ftp/ftp_client.h"
#include "platform/temp_dir.h"
#include "tests/ftp/ftp_run.h"
#include "tests/ftp/sim_ftp.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::RunOp;
using test::SimFtp;

// Each test gets a fresh TempDir and a fresh client. Status texts are collected in order so that
// tests can check what the user sees. The 2 s silence keeps normal replies clear of timeouts;
// single tests shorten it where a timeout is wanted.
class FtpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        client_.onStatus = [this](const std::string& s) { status_.push_back(s); };
        client_.timings.silence = 2s;
    }
    // Points the client at the simulator on loopback as user root. "admin" is the password the
    // default simulator accepts in these tests.
    void Aim(SimFtp& sim, const std::string& password = "admin") {
        client_.Host = "127.0.0.1";
        client_.Port = sim.port();
        client_.UserID = "root";
        client_.Password = password;
    }
    std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }
    // The failure text of an operation, or "" when it succeeded.
    std::string Login() {
        return Failure(RunOp([&](FtpDone d) { client_.login(std::move(d)); }));
    }
    std::string Quit() {
        return Failure(RunOp([&](FtpDone d) { client_.quit(std::move(d)); }));
    }
    std::string Store(const std::string& local, const std::string& remote) {
        return Failure(RunOp([&](FtpDone d) { client_.store(local, remote, std::move(d)); }));
    }
    // FileSink writes the received bytes to local. limit is passed through unchanged; the overrun
    // test shows that it caps what is written.
    std::string Retrieve(const std::string& remote, const std::string& local, int64_t limit = -1) {
        test::FileSink sink(local);
        return Failure(
            RunOp([&](FtpDone d) { client_.retrieve(remote, sink, limit, std::move(d)); }));
    }
    // An outcome's message counts only when ok is false.
    static std::string Failure(const FtpOutcome& o) { return o.ok ? std::string() : o.message; }
    bool StatusSeen(const std::string& s) const {
        return std::find(status_.begin(), status_.end(), s) != status_.end();
    }

    std::unique_ptr<TempDir> dir_;
    FtpClient client_;
    std::vector<std::string> status_;
};

TEST_F(FtpClientTest, GreetingsAreReadWholeBeforeUser) {
    // Each greeting style must be read to its end before USER is sent.
    for (const char* greeting : {"multi", "single", "text"}) {
        sim::FtpSimOptions o;
        o.greeting = greeting;
        SimFtp sim(o);
        Aim(sim);
        status_.clear();
        EXPECT_EQ(Login(), "");
        EXPECT_TRUE(client_.connected());
        EXPECT_EQ(client_.state(), FtpState::LoggedIn);
        EXPECT_EQ(Quit(), "");
        // The simulator's log must show exactly the login and the quit, with nothing in between.
        EXPECT_EQ(sim.CommandsAfter(1),
                  (std::vector<std::string>{"USER root", "PASS admin", "QUIT"}))
            << greeting;
        // Every greeting line comes before USER; the last one ends with "220 ".
        const auto user = std::find(status_.begin(), status_.end(), "USER root");
        ASSERT_NE(user, status_.end());
        ASSERT_NE(user, status_.begin());
        // The status just before USER must be the greeting's last line, which begins "220 ". So no
        // greeting line may arrive after the command.
        EXPECT_EQ((user - 1)->substr(0, 4), "220 ") << greeting;
    }
}

TEST_F(FtpClientTest, PassOnlyAfter331AndNeverShowsThePassword) {
    {
        sim::FtpSimOptions o;
        // A 230 answer to USER already means logged in, so no PASS is sent.
        o.userReply = 230;
        SimFtp sim(o);
        Aim(sim);
        EXPECT_EQ(Login(), "");
        EXPECT_EQ(Quit(), "");
        EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "QUIT"}));
    }
    {
        sim::RouterConfig router;
        router.password = "";
        SimFtp sim({}, router);
        Aim(sim, "");
        status_.clear();
        EXPECT_EQ(Login(), "");
        EXPECT_EQ(Quit(), "");
        // An empty password is still sent as "PASS " with its space, and that status text is
        // shown.
        EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "PASS ", "QUIT"}));
        EXPECT_TRUE(StatusSeen("PASS "));
    }
    {
        SimFtp sim;
        Aim(sim, "s3cret-word");
        status_.clear();
        EXPECT_EQ(Login().substr(0, 3), "530");
        // Each status text is searched, so the password must not appear in any command echo or
        // reply.
        for (const std::string& s : status_) EXPECT_EQ(s.find("s3cret"), std::string::npos) << s;
    }
}

TEST_F(FtpClientTest, RefusedLoginQuitsClosesAndReportsTheReply) {
    SimFtp sim;
    Aim(sim, "wrong");
    // The failure message is the server's reply word for word, CRLF included. After the refusal
    // the client sends QUIT and closes, so the state ends Disconnected and the last status says
    // so.
    EXPECT_EQ(Login(), "530 Login incorrect.\r\n");
    EXPECT_FALSE(client_.connected());
    EXPECT_EQ(client_.state(), FtpState::Disconnected);
    ASSERT_FALSE(status_.empty());
    EXPECT_EQ(status_.back(), "Disconnected");
    EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "PASS wrong", "QUIT"}));

    // The client is usable again; QUIT when disconnected does nothing.
    EXPECT_EQ(Quit(), "");
    // A retrieval needs a connection, so it fails at once with "Not Connected".
    EXPECT_EQ(Retrieve("0#1", Path("rom.bin")), "Not Connected");
    Aim(sim, "admin");
    EXPECT_EQ(Login(), "");
    EXPECT_TRUE(client_.connected());
}

TEST_F(FtpClientTest, ConnectFailuresAndBoundedGreetings) {
    {
        sim::FtpSimOptions o;
        o.greeting = "refuse";
        SimFtp sim(o);
        Aim(sim);
        // A 421 greeting refuses the session before the client sends any command.
        EXPECT_EQ(Login().substr(0, 4), "421 ");
        EXPECT_FALSE(client_.connected());
        EXPECT_TRUE(sim->commands().empty());
    }
    {
        client_.Host = "127.0.0.1";
        client_.Port = test::UnusedPort();
        // Nothing listens on that port, so the connect itself fails.
        EXPECT_EQ(Login(), "Connection Failed");
        EXPECT_FALSE(client_.connected());
    }
    {
        // Silence ends the wait.
        sim::FtpSimOptions o;
        o.silent = true;
        SimFtp sim(o);
        Aim(sim);
        // 300 ms without a byte ends the login wait.
        client_.timings.silence = 300ms;
        EXPECT_EQ(Login(), "Reply Timed out");
        EXPECT_FALSE(client_.connected());
    }
    {
        // A greeting that never ends is never silent: its total bound ends
        // it, and no QUIT follows (its answer would be buried the same way,
        // for another whole bound).
        sim::FtpSimOptions o;
        o.greeting = "endless";
        SimFtp sim(o);
        Aim(sim);
        status_.clear();
        client_.timings.silence = 2s;
        // Worked bound: replyTotal of 800 ms ends the wait even though the 2 s silence is never
        // reached. The 1400 ms check leaves room for scheduling. More than five status lines shows
        // that greeting lines kept arriving the whole time.
        client_.timings.replyTotal = 800ms;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Login(), "Reply Timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
        EXPECT_FALSE(client_.connected());
        EXPECT_GT(status_.size(), 5u);
        EXPECT_FALSE(StatusSeen("QUIT"));
    }
}

TEST_F(FtpClientTest, StoreAndRetrieveMoveExactBytes) {
    SimFtp sim;
    Aim(sim);
    // 3 * 65536 + 123 = 196731 bytes, which is not a multiple of 65536.
    const auto image = test::Pattern(3 * 65536 + 123, 7);
    test::WriteBytes(Path("img.bin"), image);
    int packets = 0;
    client_.onPacketSent = [&] { ++packets; };
    int blocks = 0;
    client_.onPacketRecvd = [&] { ++blocks; };

    EXPECT_EQ(Login(), "");
    EXPECT_EQ(Store(Path("img.bin"), "IMG.BIN"), "");
    // FinalReply holds the reply that follows the data, while ReplyNumber keeps the code answering
    // STOR.
    EXPECT_EQ(client_.FinalReply, "226 Transfer complete.\r\n");
    EXPECT_EQ(client_.ReplyNumber, 150);  // the STOR reply, not the final one
    EXPECT_EQ(client_.BytesSent, int64_t(image.size()));
    EXPECT_EQ(Retrieve("4096#200000", Path("rom.bin")), "");
    EXPECT_TRUE(client_.connected());
    EXPECT_EQ(Quit(), "");

    ASSERT_EQ(sim->stored().size(), 1u);
    EXPECT_EQ(sim->stored()[0].name, "IMG.BIN");
    EXPECT_EQ(sim->stored()[0].bytes, image);
    // The simulator answers RETR start#length with test::Rom of that range: here, 200000 bytes
    // from offset 4096.
    EXPECT_EQ(test::ReadBytes(Path("rom.bin")), test::Rom(4096, 200000));
    EXPECT_EQ(client_.BytesRecvd, 200000);
    EXPECT_GE(packets, 1);
    EXPECT_GE(blocks, 1);
    EXPECT_TRUE(StatusSeen("Received 200000 Bytes"));

    const auto cmds = sim.CommandsAfter(1);
    // Seven commands: USER and PASS, then a PORT before each of STOR and RETR, and QUIT. Each
    // transfer opens its own active-mode data connection on loopback.
    ASSERT_EQ(cmds.size(), 7u);
    EXPECT_EQ(cmds[2].rfind("PORT 127,0,0,1,", 0), 0u) << cmds[2];
    EXPECT_EQ(cmds[3], "STOR IMG.BIN");
    EXPECT_EQ(cmds[4].rfind("PORT 127,0,0,1,", 0), 0u) << cmds[4];
    EXPECT_EQ(cmds[5], "RETR 4096#200000");
    EXPECT_EQ(cmds[6], "QUIT");
}

TEST_F(FtpClientTest, RefusedTransfersFailBeforeAnyDataAndKeepTheLogin) {
    sim::FtpSimOptions o;
    o.storReply = 553;
    SimFtp sim(o);
    Aim(sim);
    test::WriteBytes(Path("img.bin"), test::Pattern(1000, 1));
    EXPECT_EQ(Login(), "");
    // A refusal before any data is returned word for word, and the login stays.
    EXPECT_EQ(Store(Path("img.bin"), "IMG.BIN"), "553 Could not create file.\r\n");
    EXPECT_EQ(Retrieve("NOT-A-ROM", Path("rom.bin")).substr(0, 4), "550 ");
    // The 550 for an unknown range comes before a local file is created.
    EXPECT_FALSE(std::filesystem::exists(Path("rom.bin")));
    EXPECT_TRUE(client_.connected());
    EXPECT_EQ(client_.state(), FtpState::LoggedIn);
    EXPECT_EQ(Quit(), "");
    EXPECT_TRUE(sim->stored().empty());
    EXPECT_EQ(sim.CommandsAfter(1).back(), "QUIT");
}

TEST_F(FtpClientTest, FinalRepliesReachTheOwnerWithoutFailing) {
    // These codes come after the data. store still reports success and hands the reply to the
    // owner through FinalReply and a status line; the caller judges it.
    for (int code : {429, 451, 552}) {
        sim::FtpSimOptions o;
        o.storFinal = code;
        SimFtp sim(o);
        Aim(sim);
        test::WriteBytes(Path("img.bin"), test::Pattern(5000, 2));
        status_.clear();
        EXPECT_EQ(Login(), "");
        EXPECT_EQ(Store(Path("img.bin"), "IMG.BIN"), "");
        EXPECT_EQ(client_.FinalReply.substr(0, 3), std::to_string(code));
        EXPECT_TRUE(StatusSeen(client_.FinalReply));
        EXPECT_EQ(Quit(), "");
    }
}

TEST_F(FtpClientTest, DataConnectionOnlyFromTheRouter) {
    sim::FtpSimOptions o;
    // The simulator first connects to the data port from another address. The client closes that
    // connection unread and takes the router's, so the stored bytes still match.
    o.foreignFirst = true;
    SimFtp sim(o);
    Aim(sim);
    const auto image = test::Pattern(70000, 3);
    test::WriteBytes(Path("img.bin"), image);
    EXPECT_EQ(Login(), "");
    EXPECT_EQ(Store(Path("img.bin"), "IMG.BIN"), "");
    EXPECT_EQ(Quit(), "");
    EXPECT_EQ(sim->foreignConnections(), 1);  // closed by us, unread
    ASSERT_EQ(sim->stored().size(), 1u);
    EXPECT_EQ(sim->stored()[0].bytes, image);
}

TEST_F(FtpClientTest, WaitsForTheRouterAreBounded) {
    {
        // The router says 150 and never connects.
        sim::FtpSimOptions o;
        // After 150 no data connection arrives. The 300 ms silence ends the wait, and the control
        // login stays open.
        o.noDataConnection = true;
        SimFtp sim(o);
        Aim(sim);
        test::WriteBytes(Path("img.bin"), test::Pattern(100, 4));
        EXPECT_EQ(Login(), "");
        client_.timings.silence = 300ms;
        EXPECT_EQ(Store(Path("img.bin"), "IMG.BIN"), "Data Connection Timed out");
        EXPECT_TRUE(client_.connected());
        EXPECT_EQ(Quit(), "");
    }
    {
        // A reply slower than the period while the data connection waits:
        // the data connection is cancelled.
        sim::FtpSimOptions o;
        o.replyDelay = 250ms;
        SimFtp sim(o);
        Aim(sim);
        client_.timings.silence = 2s;
        client_.timings.period = 100ms;
        EXPECT_EQ(Login(), "");
        EXPECT_EQ(Retrieve("0#10", Path("rom.bin")), "Accepting Canceled");
    }
}

TEST_F(FtpClientTest, RetrievalStallsAndOverruns) {
    {
        // Silent data for a period ends the retrieval; what came is kept.
        sim::FtpSimOptions o;
        // The data stops after 100000 bytes. A 300 ms period without data ends the retrieval, and
        // the bytes received so far stay in the file.
        o.retrStallAfter = 100000;
        SimFtp sim(o);
        Aim(sim);
        client_.timings.period = 300ms;
        EXPECT_EQ(Login(), "");
        EXPECT_EQ(Retrieve("0#500000", Path("rom.bin")), "Socket send aborted");
        EXPECT_EQ(test::ReadBytes(Path("rom.bin")), test::Rom(0, 100000));
        EXPECT_TRUE(client_.connected());
    }
    {
        // A router that keeps sending: nothing past the limit is written
        // and the reading stops.
        sim::FtpSimOptions o;
        // The simulator keeps sending past the range. With a limit of 70000, BytesRecvd stops at
        // exactly 70000, and BytesBeyond counts the extra bytes, which are not written.
        o.retrOverrun = true;
        SimFtp sim(o);
        Aim(sim);
        client_.timings.period = 1000ms;
        EXPECT_EQ(Login(), "");
        EXPECT_EQ(Retrieve("0#70000", Path("rom.bin"), 70000), "");
        EXPECT_EQ(client_.BytesRecvd, 70000);
        EXPECT_GT(client_.BytesBeyond, 0);
        EXPECT_EQ(test::ReadBytes(Path("rom.bin")), test::Rom(0, 70000));
        EXPECT_EQ(Quit(), "");
    }
}

TEST_F(FtpClientTest, LoginClosedByTheRouterIsNoticedAndMadeAgain) {
    sim::FtpSimOptions o;
    o.idleClose = 300ms;
    SimFtp sim(o);
    Aim(sim);
    EXPECT_EQ(Login(), "");
    // Spin runs the event loop for 800 ms, longer than the 300 ms idle close, so the client sees
    // the close when it happens.
    test::Spin(800);
    EXPECT_EQ(client_.state(), FtpState::Disconnected);
    EXPECT_FALSE(client_.connected());
    EXPECT_TRUE(client_.closedByRouter());
    EXPECT_EQ(Login(), "");
    EXPECT_EQ(Retrieve("0#100", Path("rom.bin")), "");
    EXPECT_EQ(Quit(), "");
    // The second session starts with a fresh USER, making two USER commands in all.
    EXPECT_EQ(sim.CommandsAfter(2).front(), "USER root");
    const auto cmds = sim->commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "USER root"), 2);

    // Closed while the event loop had no turn: the next login finds out.
    EXPECT_EQ(Login(), "");
    // A plain sleep gives the event loop no turn, so the state still reads LoggedIn. Login must
    // notice the closed socket itself and log in again.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(client_.state(), FtpState::LoggedIn);
    EXPECT_EQ(Login(), "");
    EXPECT_TRUE(client_.closedByRouter());
    EXPECT_EQ(Retrieve("0#100", Path("rom.bin")), "");
    EXPECT_EQ(Quit(), "");
}

TEST_F(FtpClientTest, CancelEndsTheOperationAtOnceAndReportsNothing) {
    {
        sim::FtpSimOptions o;
        o.silent = true;
        SimFtp sim(o);
        Aim(sim);
        bool called = false;
        // The silent server keeps the login waiting. cancel ends it at once, and the callback
        // stays uncalled through 300 ms more of the event loop.
        client_.login([&](const FtpOutcome&) { called = true; });
        test::Spin(100);
        client_.cancel();
        EXPECT_EQ(client_.state(), FtpState::Disconnected);
        test::Spin(300);
        EXPECT_FALSE(called);
    }
    {
        // In the middle of a transfer.
        SimFtp sim;
        Aim(sim);
        test::WriteBytes(Path("big.bin"), test::Pattern(8 << 20, 5));
        EXPECT_EQ(Login(), "");
        bool called = false;
        int packets = 0;
        // Cancels from inside the packet callback. packets stays at 3, so no packet is sent after
        // the cancel, and the client is no longer busy.
        client_.onPacketSent = [&] {
            if (++packets == 3) client_.cancel();
        };
        client_.store(Path("big.bin"), "BIG.BIN", [&](const FtpOutcome&) { called = true; });
        test::Spin(500);
        EXPECT_EQ(packets, 3);
        EXPECT_FALSE(called);
        EXPECT_FALSE(client_.busy());
        // A new login works after a cancel.
        EXPECT_EQ(Login(), "");
        EXPECT_EQ(Quit(), "");
    }
}

TEST_F(FtpClientTest, NothingPostedRunsAfterTheClientIsGone) {
    sim::FtpSimOptions o;
    o.silent = true;
    SimFtp sim(o);
    int busyReports = 0;
    {
        FtpClient client;
        client.Host = "127.0.0.1";
        client.Port = sim.port();
        client.login([](const FtpOutcome&) {});
        // Refused as busy: the refusal is posted, then the client goes.
        client.login([&](const FtpOutcome&) { ++busyReports; });
        client.store(Path("none"), "NONE", [&](const FtpOutcome&) { ++busyReports; });
        client.cancel();
    }
    test::Spin(100);
    EXPECT_EQ(busyReports, 0);
}

TEST_F(FtpClientTest, TheEventLoopKeepsTurningDuringAStor) {
    // Ticks of a 1 ms timer during a 32 MiB STOR on loopback: no gap between
    // two ticks may come from one long handler of ours.
    SimFtp sim;
    Aim(sim);
    // A 32 MiB file, watched by a 1 ms PreciseTimer; longest keeps the largest gap between two
    // ticks.
    test::WriteBytes(Path("big.bin"), test::Pattern(32 << 20, 6));
    EXPECT_EQ(Login(), "");
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    Clock::duration longest{};
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(1);
    // Reset here so that the time spent setting up the timer is not counted.
    last = Clock::now();
    EXPECT_EQ(Store(Path("big.bin"), "BIG.BIN"), "");
    ticker.stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::printf("longest gap between 1 ms ticks during the STOR: %lld ms\n",
                static_cast<long long>(ms));
    // The handlers are cut at a few ms; the margin is for a busy machine.
    EXPECT_LT(ms, 100);
    EXPECT_EQ(Quit(), "");
}

}  // namespace
}  // namespace fw
