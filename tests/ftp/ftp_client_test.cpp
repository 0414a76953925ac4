// TOrbFTP against the simulated router's FTP server on loopback: login
// variants, QUIT, the active-mode transfers and their failures, and the
// bounds and cancellation that keep a silent router from freezing the window.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "ftp/ftp_errors.h"
#include "ftp/orb_ftp.h"
#include "platform/temp_dir.h"
#include "tests/ftp/sim_ftp.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::SimFtp;

class FtpClient : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        client_.OnStatus = [this](const std::string& s) { status_.push_back(s); };
        client_.ReportLevel = 2;
        client_.WaitLimit = 2s;
    }
    void Aim(SimFtp& sim, const std::string& password = "admin") {
        client_.Host = "127.0.0.1";
        client_.Port = sim.port();
        client_.UserID = "root";
        client_.Password = password;
    }
    std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }
    // The exception text of `fn`, or "" when it raised nothing.
    template <typename Fn>
    static std::string Raised(Fn fn) {
        try {
            fn();
        } catch (const FrameworkException& e) {
            return e.Message();
        }
        return {};
    }

    std::unique_ptr<TempDir> dir_;
    TOrbFTP client_;
    std::vector<std::string> status_;
};

TEST_F(FtpClient, GreetingsAreReadWholeBeforeUser) {
    for (const char* greeting : {"multi", "single", "text"}) {
        sim::FtpSimOptions o;
        o.greeting = greeting;
        SimFtp sim(o);
        Aim(sim);
        status_.clear();
        client_.Connect();
        EXPECT_TRUE(client_.Connected());
        client_.Disconnect();
        EXPECT_EQ(sim.CommandsAfter(1),
                  (std::vector<std::string>{"USER root", "PASS admin", "QUIT"}))
            << greeting;
        // Every greeting line comes before USER; the last one ends with "220 ".
        const auto user = std::find(status_.begin(), status_.end(), "USER root");
        ASSERT_NE(user, status_.end());
        ASSERT_NE(user, status_.begin());
        EXPECT_EQ((user - 1)->substr(0, 4), "220 ") << greeting;
    }
}

TEST_F(FtpClient, PassOnlyAfter331AndNeverShowsThePassword) {
    {
        sim::FtpSimOptions o;
        o.userReply = 230;
        SimFtp sim(o);
        Aim(sim);
        client_.Connect();
        client_.Disconnect();
        EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "QUIT"}));
    }
    {
        sim::RouterConfig router;
        router.password = "";
        SimFtp sim({}, router);
        Aim(sim, "");
        status_.clear();
        client_.Connect();
        EXPECT_TRUE(client_.Connected());
        client_.Disconnect();
        EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "PASS ", "QUIT"}));
        EXPECT_NE(std::find(status_.begin(), status_.end(), "PASS "), status_.end());
    }
    {
        SimFtp sim;
        Aim(sim, "s3cret-word");
        status_.clear();
        client_.ReportLevel = 8;
        EXPECT_EQ(Raised([&] { client_.Connect(); }).substr(0, 3), "530");
        for (const std::string& s : status_) EXPECT_EQ(s.find("s3cret"), std::string::npos) << s;
    }
}

TEST_F(FtpClient, RefusedLoginQuitsClosesAndRaisesTheReply) {
    SimFtp sim;
    Aim(sim, "wrong");
    const std::string text = Raised([&] { client_.Connect(); });
    EXPECT_EQ(text, "530 Login incorrect.\r\n");
    EXPECT_FALSE(client_.Connected());
    EXPECT_EQ(client_.State(), FtpState::Disconnected);
    ASSERT_FALSE(status_.empty());
    EXPECT_EQ(status_.back(), "Disconnected");
    EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "PASS wrong", "QUIT"}));

    // The client is usable again; Disconnect when disconnected does nothing.
    EXPECT_EQ(Raised([&] { client_.Disconnect(); }), "");
    EXPECT_EQ(Raised([&] { client_.Download("0#1", Path("rom.bin")); }), "Not Connected");
    Aim(sim, "admin");
    client_.Connect();
    EXPECT_TRUE(client_.Connected());
}

TEST_F(FtpClient, ConnectFailures) {
    {
        sim::FtpSimOptions o;
        o.greeting = "refuse";
        SimFtp sim(o);
        Aim(sim);
        EXPECT_EQ(Raised([&] { client_.Connect(); }).substr(0, 4), "421 ");
        EXPECT_FALSE(client_.Connected());
        EXPECT_TRUE(sim->commands().empty());
    }
    {
        client_.Host = "127.0.0.1";
        client_.Port = test::UnusedPort();
        EXPECT_EQ(Raised([&] { client_.Connect(); }), "Connection Failed");
        EXPECT_FALSE(client_.Connected());
    }
    {
        sim::FtpSimOptions o;
        o.silent = true;
        SimFtp sim(o);
        Aim(sim);
        client_.WaitLimit = 300ms;
        EXPECT_EQ(Raised([&] { client_.Connect(); }), "Reply Timed out");
        EXPECT_FALSE(client_.Connected());
    }
}

TEST_F(FtpClient, StoreAndRetrieveMoveExactBytes) {
    SimFtp sim;
    Aim(sim);
    const auto image = test::Pattern(3 * 65536 + 123, 7);
    test::WriteBytes(Path("img.bin"), image);
    int packets = 0;
    client_.OnPacketSent = [&] { ++packets; };
    int blocks = 0;
    client_.OnPacketRecvd = [&] { ++blocks; };

    client_.Connect();
    client_.Upload(Path("img.bin"), "IMG.BIN");
    EXPECT_EQ(client_.FinalReply, "226 Transfer complete.\r\n");
    EXPECT_EQ(client_.ReplyNumber, 150);  // the STOR reply, not the final one
    client_.Download("4096#200000", Path("rom.bin"));
    EXPECT_TRUE(client_.Connected());
    client_.Disconnect();

    ASSERT_EQ(sim->stored().size(), 1u);
    EXPECT_EQ(sim->stored()[0].name, "IMG.BIN");
    EXPECT_EQ(sim->stored()[0].bytes, image);
    EXPECT_EQ(test::ReadBytes(Path("rom.bin")), test::Rom(4096, 200000));
    EXPECT_EQ(client_.GetBytesRcvd(), 200000);
    EXPECT_GE(packets, 1);
    EXPECT_GE(blocks, 1);
    EXPECT_NE(std::find(status_.begin(), status_.end(), "Received 200000 Bytes"), status_.end());

    const auto cmds = sim.CommandsAfter(1);
    ASSERT_EQ(cmds.size(), 7u);
    EXPECT_EQ(cmds[2].rfind("PORT 127,0,0,1,", 0), 0u) << cmds[2];
    EXPECT_EQ(cmds[3], "STOR IMG.BIN");
    EXPECT_EQ(cmds[5], "RETR 4096#200000");
    EXPECT_EQ(cmds[6], "QUIT");
}

TEST_F(FtpClient, RefusedTransfersRaiseBeforeAnyDataAndKeepTheLogin) {
    sim::FtpSimOptions o;
    o.storReply = 553;
    SimFtp sim(o);
    Aim(sim);
    test::WriteBytes(Path("img.bin"), test::Pattern(1000, 1));
    bool failureSeen = false;
    client_.OnFailure = [&](bool& handled, FtpCommand) {
        failureSeen = true;
        EXPECT_FALSE(handled);
    };
    client_.Connect();
    EXPECT_EQ(Raised([&] { client_.Upload(Path("img.bin"), "IMG.BIN"); }),
              "553 Could not create file.\r\n");
    EXPECT_TRUE(failureSeen);
    EXPECT_EQ(Raised([&] { client_.Download("NOT-A-ROM", Path("rom.bin")); }).substr(0, 4), "550 ");
    EXPECT_FALSE(std::filesystem::exists(Path("rom.bin")));
    EXPECT_TRUE(client_.Connected());
    EXPECT_EQ(client_.State(), FtpState::LoggedIn);
    client_.Disconnect();
    EXPECT_TRUE(sim->stored().empty());
    EXPECT_EQ(sim.CommandsAfter(1).back(), "QUIT");
}

TEST_F(FtpClient, FinalRepliesReachTheOwnerWithoutRaising) {
    for (int code : {429, 451, 552}) {
        sim::FtpSimOptions o;
        o.storFinal = code;
        SimFtp sim(o);
        Aim(sim);
        test::WriteBytes(Path("img.bin"), test::Pattern(5000, 2));
        status_.clear();
        client_.Connect();
        EXPECT_EQ(Raised([&] { client_.Upload(Path("img.bin"), "IMG.BIN"); }), "");
        EXPECT_EQ(client_.FinalReply.substr(0, 3), std::to_string(code));
        EXPECT_NE(std::find(status_.begin(), status_.end(), client_.FinalReply), status_.end());
        client_.Disconnect();
    }
}

TEST_F(FtpClient, DataConnectionOnlyFromTheRouter) {
    sim::FtpSimOptions o;
    o.foreignFirst = true;
    SimFtp sim(o);
    Aim(sim);
    const auto image = test::Pattern(70000, 3);
    test::WriteBytes(Path("img.bin"), image);
    client_.Connect();
    client_.Upload(Path("img.bin"), "IMG.BIN");
    client_.Disconnect();
    EXPECT_EQ(sim->foreignConnections(), 1);  // closed by us, unread
    ASSERT_EQ(sim->stored().size(), 1u);
    EXPECT_EQ(sim->stored()[0].bytes, image);
}

TEST_F(FtpClient, WaitsForTheRouterAreBounded) {
    {
        // The router says 150 and never connects.
        sim::FtpSimOptions o;
        o.noDataConnection = true;
        SimFtp sim(o);
        Aim(sim);
        test::WriteBytes(Path("img.bin"), test::Pattern(100, 4));
        client_.Connect();
        client_.WaitLimit = 300ms;
        EXPECT_EQ(Raised([&] { client_.Upload(Path("img.bin"), "IMG.BIN"); }),
                  "Data Connection Timed out");
        EXPECT_TRUE(client_.Connected());
        client_.Disconnect();
    }
    {
        // A reply slower than the period while the data connection waits:
        // the data connection is cancelled.
        sim::FtpSimOptions o;
        o.replyDelay = 250ms;
        SimFtp sim(o);
        Aim(sim);
        client_.WaitLimit = 2s;
        client_.TimeOut = 100;
        client_.Connect();
        EXPECT_EQ(Raised([&] { client_.Download("0#10", Path("rom.bin")); }), "Accepting Canceled");
    }
}

TEST_F(FtpClient, DownloadCutShortKeepsItsBytes) {
    sim::FtpSimOptions o;
    o.retrStallAfter = 100000;
    SimFtp sim(o);
    Aim(sim);
    client_.TimeOut = 300;
    client_.Connect();
    EXPECT_EQ(Raised([&] { client_.Download("0#500000", Path("rom.bin")); }),
              "Socket send aborted");
    EXPECT_EQ(test::ReadBytes(Path("rom.bin")), test::Rom(0, 100000));
    EXPECT_TRUE(client_.Connected());
}

TEST_F(FtpClient, EventsRunInsideWaitsAndStopEndsThem) {
    sim::FtpSimOptions o;
    o.silent = true;
    SimFtp sim(o);
    Aim(sim);
    client_.WaitLimit = 5s;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 5) client_.Stop();
    });
    ticker.start(20);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised([&] { client_.Connect(); }), "Socket readln aborted");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(ticks, 5);
    EXPECT_FALSE(client_.Connected());
    client_.Resume();
}

}  // namespace
}  // namespace fw
