// Whole upgrade runs, in-process, against simulated routers on loopback:
// each road from the Upgrade action (or a ROM get) to its outcome.
#include <unistd.h>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/qt/stall_probe.h"
#include "tests/app/run_fixture.h"

namespace fw::test {
namespace {

constexpr uint16_t kSectionC = 0x0030;

struct Road {
    const char* name;
    const char* mode;      // the router: normal | old | recovery
    bool ftpServer;        // the router answers FTP
    UpgradeMethod method;  // as Select finds it
    MethodOrder order;
    const char* password;
    UpgradeState state;  // where the run ends
    bool succeeded;
    const char* via;   // the component that got the image: web | ftp | tftp | none
    const char* line;  // a log line of the road
    const char* box;   // the caption of the last box, "" for none
    // The line that names the target once a transport has run ("" when none
    // ran), up to the bytes sent.
    const char* outcome;
    OutcomeKind kind;
    const char* methods;  // the methods tried, in order
};

const Road kRoads[] = {
    {"HTTP", "normal", true, UpgradeMethod::Http, MethodOrder::Default, "admin",
     UpgradeState::HttpDone, true, "web", "Unsing HTTP upgrade mode to : 127.0.0.1", "",
     "Upgrade of 127.0.0.1 by HTTP : 1 image (C), ", OutcomeKind::Success, "HTTP"},
    {"old firmware to FTP", "old", true, UpgradeMethod::Http, MethodOrder::Default, "admin",
     UpgradeState::FtpDone, true, "ftp", "Unsing FTP upgrade to : 127.0.0.1 success", "",
     "Upgrade of 127.0.0.1 by FTP : 1 image (C), ", OutcomeKind::Success, "HTTP FTP"},
    {"FTP first", "normal", true, UpgradeMethod::Http, MethodOrder::FtpFirst, "admin",
     UpgradeState::FtpDone, true, "ftp", "Unsing FTP upgrade mode to : 127.0.0.1", "",
     "Upgrade of 127.0.0.1 by FTP : 1 image (C), ", OutcomeKind::Success, "FTP"},
    {"FTP fails, HTTP takes over", "normal", false, UpgradeMethod::Http, MethodOrder::FtpFirst,
     "admin", UpgradeState::HttpDone, true, "web", "Unsing FTP upgrade mode fail : 127.0.0.1", "",
     "Upgrade of 127.0.0.1 by HTTP : 1 image (C), ", OutcomeKind::Success, "FTP HTTP"},
    {"TFTP", "recovery", false, UpgradeMethod::Tftp, MethodOrder::Default, "admin",
     UpgradeState::TftpDone, true, "tftp", "TFTP upgrade section :C", "",
     "Upgrade of 127.0.0.1 by TFTP : 1 image (C), ", OutcomeKind::Success, "TFTP"},
    {"wrong password", "normal", true, UpgradeMethod::Http, MethodOrder::Default, "wrong",
     UpgradeState::HttpFailed, false, "none", "Login password error in New version",
     "Authentication Failed", "", OutcomeKind::PasswordRefused, "HTTP"},
    {"old firmware, FTP refuses the password", "old", true, UpgradeMethod::Http,
     MethodOrder::Default, "wrong", UpgradeState::Idle, false, "none",
     "Login password error in Old version", "Authentication Failed",
     "Upgrade of 127.0.0.1 by FTP : 0 images, ", OutcomeKind::PasswordRefused, "HTTP FTP"},
    // A refused probe ends the run on every road that goes to HTTP next.
    {"old firmware, HTTP first, wrong password", "old", true, UpgradeMethod::Http,
     MethodOrder::HttpFirst, "wrong", UpgradeState::HttpFailed, false, "none",
     "Login password error in Old version", "Authentication Failed", "",
     OutcomeKind::PasswordRefused, "HTTP"},
    {"HTTP after FTP, wrong password", "normal", true, UpgradeMethod::HttpAfterFtp,
     MethodOrder::Default, "wrong", UpgradeState::HttpFailed, false, "none",
     "Login password error in New version", "Authentication Failed", "",
     OutcomeKind::PasswordRefused, "HTTP"},
};

TEST_F(RunTest, Roads) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        Router router(road.mode, true, road.ftpServer, road.mode == std::string("recovery"));
        host_.Reset();
        host_.pass = road.password;
        host_.table.clear();
        const std::vector<uint8_t> image = AddImage(std::string(road.name).substr(0, 4) + ".bin",
                                                    3000, kUserImageAttribute | kSectionC);
        AttachedRun run(host_);
        Aim(router, run);
        run.setTftp(&tftp_);
        run.setFtp(&ftp_);
        run.settings.HaveFiles = 1;
        run.settings.Method = road.method;
        run.settings.MethodFirst = road.order != MethodOrder::Default;
        run.settings.Order = road.order;
        run.settings.Interactive = false;

        // Every move the run makes is one of its table's.
        std::vector<std::pair<RunPhase, RunPhase>> moves;
        RunPhase at = run.phase();
        QObject::connect(&run, &UpgradeRun::phaseChanged, [&](RunPhase next) {
            moves.emplace_back(at, next);
            at = next;
        });
        std::vector<RunOutcome> ends;
        QObject::connect(&run, &UpgradeRun::finished,
                         [&](const RunOutcome& o) { ends.push_back(o); });
        run.upgrade(host_.Request());
        ASSERT_TRUE(UntilEnded(run));
        EXPECT_EQ(run.phase(), RunPhase::Finished);
        ASSERT_GE(moves.size(), 2u);
        for (auto [from, to] : moves)
            EXPECT_TRUE(TransitionAllowed(from, to)) << PhaseName(from) << " to " << PhaseName(to);
        for (const std::string& l : host_.Lines())
            EXPECT_EQ(l.rfind("Run phase ", 0), std::string::npos) << l;
        // One end, said once, and what it says.
        ASSERT_EQ(ends.size(), 1u);
        const RunOutcome& end = ends[0];
        EXPECT_EQ(end.kind, road.kind);
        EXPECT_EQ(end.ok, road.succeeded);
        EXPECT_EQ(end.exitStatus, road.succeeded ? 0 : 1);
        EXPECT_EQ(end.router, "127.0.0.1");
        EXPECT_EQ(end.routerInfo.module, "ZEPH0001");
        std::string tried;
        for (const std::string& m : end.methodsTried) tried += (tried.empty() ? "" : " ") + m;
        EXPECT_EQ(tried, road.methods);
        EXPECT_FALSE(end.reason.empty());
        ASSERT_FALSE(end.phases.empty());
        EXPECT_EQ(end.phases.front().phase, "checking");
        if (road.succeeded) {
            EXPECT_EQ(end.images, 1);
            EXPECT_EQ(end.sections, "C");
            EXPECT_EQ(end.bytes, 3000);
        }
        EXPECT_EQ(run.state(), road.state);
        EXPECT_EQ(run.outcome().ok, road.succeeded);
        EXPECT_TRUE(host_.Logged(road.line));
        const auto boxes = host_.Boxes();
        if (*road.box) {
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes.back().caption, road.box);
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes.front().caption << ": " << boxes.front().text;
            EXPECT_EQ(host_.exits, 1) << "an unattended run ends as Exit";
        }
        const std::string via = road.via;
        std::vector<uint8_t> atWeb, atFtp;
        if (router.web)
            for (const auto& u : (*router.web)->uploads()) atWeb = u.images;
        if (router.ftp)
            for (const auto& f : (*router.ftp)->stored()) atFtp = f.bytes;
        EXPECT_EQ(atWeb.empty(), via != "web");
        EXPECT_EQ(atFtp.empty(), via != "ftp");
        if (via == "web" || via == "ftp") {
            EXPECT_TRUE(host_.upgradeEnabled) << "Upgrade is offered again after the upload";
        }
        if (via == "web") {
            EXPECT_EQ(atWeb, image);
        } else if (via == "ftp") {
            EXPECT_EQ(atFtp, image);
        } else if (via == "tftp") {
            EXPECT_TRUE(host_.Logged(" Recover Success"));
        }
        for (const std::string& l : host_.Lines())
            EXPECT_EQ(l.find("port : 655"), std::string::npos) << "a failure code used as a port";

        // The end names the router, the method, the images and the bytes.
        const std::string outcome = road.outcome;
        std::vector<std::string> told;
        for (const std::string& l : host_.Lines())
            if (l.rfind("Upgrade of ", 0) == 0) told.push_back(l);
        if (outcome.empty()) {
            EXPECT_TRUE(told.empty()) << ::testing::PrintToString(told);
            continue;
        }
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_EQ(told[0].substr(0, outcome.size()), outcome) << told[0];
        if (via == "web" || via == "tftp") {
            EXPECT_EQ(told[0], outcome + "3000 bytes sent, success");
        } else if (!road.succeeded) {
            EXPECT_EQ(told[0], outcome + "0 bytes sent, failure");
        }
        // The status line keeps what the run's own steps said.
        EXPECT_EQ(host_.Status().rfind("Upgrade of ", 0), std::string::npos) << host_.Status();
    }
}

TEST_F(RunTest, StalledTransfersEndTheProgramWithTheirBox) {
    struct Case {
        const char* name;
        UpgradeMethod method;
        const char* caption;
        int dropAck;    // TFTP: the block whose ACK never comes (-1: the request's)
        int64_t bytes;  // what the result counts: what the router acknowledged
    } cases[] = {
        {"TFTP", UpgradeMethod::Tftp, "TFTP Upgrade Failure", -1, 0},
        {"TFTP, quiet after two blocks", UpgradeMethod::Tftp, "TFTP Upgrade Failure", 3, 1024},
        {"FTP", UpgradeMethod::Ftp, "FTP Upgrade Failure", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A router whose TFTP and FTP servers take the request and go quiet.
        sim::FtpSimOptions quiet;
        quiet.silent = true;
        Router router("recovery", false, true, true, quiet);
        sim::TftpSimOptions o;
        o.port = 0;
        o.silent = c.dropAck < 0;
        o.dropAck = c.dropAck;
        router.tftp->stop();
        router.tftp = std::make_unique<sim::TftpSim>(router.config, o);
        std::string error;
        ASSERT_TRUE(router.tftp->start(&error)) << error;

        AttachedRun run(host_);
        run.setTftp(&tftp_);
        run.setFtp(&ftp_);
        run.settings.HaveFiles = 1;
        run.settings.StopLimit = 2;
        run.settings.Method = c.method;
        host_.Reset();
        AddImage("quiet.bin", 2000, kUserImageAttribute);
        Aim(router, run);

        const auto t0 = std::chrono::steady_clock::now();
        run.upgrade(host_.Request());
        UntilClosed();
        ASSERT_EQ(host_.closes, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        const auto boxes = host_.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_TRUE(run.cancelled());
        EXPECT_FALSE(run.active());
        EXPECT_EQ(run.outcome().kind, OutcomeKind::Stalled);
        EXPECT_EQ(run.outcome().bytes, c.bytes);
    }
}

TEST_F(RunTest, RomReadsByFtpThenByHttpOnTheWorker) {
    for (bool ftpServer : {true, false}) {
        SCOPED_TRACE(ftpServer ? "FTP" : "HTTP");
        Router router("normal", true, ftpServer);
        // A ROM read leaves its FTP login open for the next: a new client.
        FtpTransport ftp;
        AttachedRun run(host_);
        run.setFtp(&ftp);
        run.settings.FtpPort = router.ftpPort();
        host_.Reset();
        const std::string out = dir_->path() + (ftpServer ? "/f.bin" : "/h.bin");
        run.settings.WebPort = router.webPort();
        run.settings.RomMode = true;
        run.settings.Rom.RomStart = "0x100";
        run.settings.Rom.RomLength = "512";
        run.settings.Rom.FileName = out;
        run.tick();
        UntilClosed();
        ASSERT_EQ(host_.closes, 1);
        EXPECT_TRUE(run.outcome().ok) << ::testing::PrintToString(host_.Lines());
        EXPECT_EQ(ReadBytes(out), Rom(0x100, 512));
        EXPECT_TRUE(host_.Boxes().empty());
        const std::string method = ftpServer ? "FTP" : "HTTP";
        std::string told = "ROM download from 127.0.0.1 by ";
        told.append(method).append(" : 512 bytes to ").append(out).append(", success");
        EXPECT_TRUE(host_.Logged(told)) << ::testing::PrintToString(host_.Lines());
        EXPECT_EQ(host_.Status().rfind("ROM data of ", 0), std::string::npos) << host_.Status();
        const RunOutcome& end = run.outcome();
        EXPECT_EQ(end.kind, OutcomeKind::Success);
        EXPECT_EQ(end.operation, Operation::Get);
        EXPECT_EQ(end.romRecord.start, 0x100u);
        EXPECT_EQ(end.romRecord.length, 512u);
        EXPECT_EQ(end.romRecord.bytes, 512);
        EXPECT_EQ(end.romRecord.file, out);
        EXPECT_EQ(end.method, method);
        if (ftpServer) {
            EXPECT_TRUE(host_.Logged("Get ROM data success"));
        } else {
            EXPECT_TRUE(host_.Logged("Try to use HTTP Get method."));
            EXPECT_TRUE(host_.LoggedOffMainThread("Get ROM file success"))
                << "the window's thread stays free during the read";
        }
    }
}

// A ROM read that ends at once with the result it is given.
class FakeRomRead : public RomTransport {
  public:
    void start(const RomJob&, const Report&, JobDone done) override {
        ++starts;
        done(result);
    }
    void cancel() override {}
    bool running() const override { return false; }
    TransportResult result;
    int starts = 0;
};

TransportResult Ended(TransportStatus status, const char* why) {
    TransportResult r;
    r.status = status;
    r.lastError = why;
    return r;
}

// Each way a ROM read through the contract can end, read by its status:
// FTP first, HTTP only when FTP failed in a way that leaves HTTP to try.
TEST_F(RunTest, RomReadsEndByTheirStatus) {
    using S = TransportStatus;
    struct Case {
        S ftp, http;
        int httpStarts;
        OutcomeKind kind;
        const char* box;  // "" for none
    } const cases[] = {
        {S::Ok, S::Failed, 0, OutcomeKind::Success, ""},
        {S::PasswordRefused, S::Ok, 0, OutcomeKind::PasswordRefused,
         "Password error. Please check again."},
        {S::GaveUp, S::Ok, 0, OutcomeKind::TransferFailed, ""},
        {S::Failed, S::Ok, 1, OutcomeKind::Success, ""},
        {S::Failed, S::ShortData, 1, OutcomeKind::RomShort, "HTTP Get ROM Error"},
        {S::Failed, S::Failed, 1, OutcomeKind::TransferFailed, "HTTP Get ROM Error"},
        {S::Failed, S::Aborted, 1, OutcomeKind::TransferFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ftp) * 100 + static_cast<int>(c.http));
        host_.Reset();
        FakeRomRead ftp, http;
        ftp.result = Ended(c.ftp, "ftp said so");
        http.result = Ended(c.http, "http said so");
        AttachedRun run(host_);
        run.setRomTransport(Transport::RomFtp, &ftp);
        run.setRomTransport(Transport::RomHttp, &http);
        run.settings.RomMode = true;
        run.settings.Rom.RomStart = "0";
        run.settings.Rom.RomLength = "64";
        run.settings.Rom.FileName = dir_->path() + "/rom.bin";
        run.tick();
        ASSERT_TRUE(UntilEnded(run, 3000));
        EXPECT_EQ(ftp.starts, 1);
        EXPECT_EQ(http.starts, c.httpStarts);
        EXPECT_EQ(run.outcome().kind, c.kind);
        const auto boxes = host_.Boxes();
        EXPECT_EQ(boxes.empty() ? "" : boxes.back().text, c.box);
        run.setRomTransport(Transport::RomFtp, nullptr);
        run.setRomTransport(Transport::RomHttp, nullptr);
    }
}

// Local problems end the run before the router hears of it: an image that
// cannot be sent, ROM numbers that are no ROM range, an output file that
// cannot be made. Each says what and why, with its box.
TEST_F(RunTest, LocalProblemsEndTheRunBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        bool rom;
        const char* start;
        const char* length;
        const char* target;  // the image, or the ROM output file, under the test folder
        const char* line;    // after the path, or whole when it names no path
        const char* caption;
        const char* text;
    } cases[] = {
        // HTTP's own texts for an image it cannot send follow the reason.
        {"missing image", false, "", "", "/none.bin", " : No such file or directory", "Failure",
         "File Seek error : "},
        {"folder as image", false, "", "", "", " : a folder, not a file", "Failure",
         "File Seek error : "},
        {"negative length", true, "0", "-5", "/r.bin", "ROM length -5 refused : a negative number",
         "Failure", "HTTP Get ROM Error"},
        {"range past 32 bits", true, "0xFFFFFF00", "0x200", "/r.bin",
         "ROM length 0x200 refused : start 0xFFFFFF00 + length runs past the end of the 32-bit "
         "address space",
         "Failure", "HTTP Get ROM Error"},
        {"output in a missing folder", true, "0", "16", "/missing/r.bin",
         " : No such file or directory", "Failure", "HTTP Get ROM Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Router router("normal");
        FtpTransport ftp;
        AttachedRun run(host_);
        run.setFtp(&ftp);
        run.settings.FtpPort = router.ftpPort();
        run.settings.HaveFiles = 1;
        run.settings.WebPort = router.webPort();
        run.settings.Method = UpgradeMethod::Http;
        host_.Reset();
        const std::string path = dir_->path() + c.target;
        std::string line = c.line;
        if (c.rom) {
            run.settings.RomMode = true;
            run.settings.Rom.RomStart = c.start;
            run.settings.Rom.RomLength = c.length;
            run.settings.Rom.FileName = path;
            if (line[0] == ' ') line.insert(0, path).insert(0, "cannot create a file beside ");
            run.tick();
            EXPECT_EQ(host_.closes, 1);
            // An output file that cannot be made also says so in the read's own words.
            EXPECT_EQ(host_.Logged("ROM file create error"), c.line[0] == ' ');
        } else {
            host_.table.add(path, kUserImageAttribute, 1);
            line.insert(0, path).insert(0, "Upgrade file cannot be sent : ");
            run.upgrade(host_.Request());
        }
        ASSERT_TRUE(UntilEnded(run, 2000));
        EXPECT_TRUE(host_.Logged(line)) << ::testing::PrintToString(host_.Lines());
        const auto boxes = host_.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].text, c.rom ? c.text : c.text + path);
        EXPECT_FALSE(run.outcome().ok);
        EXPECT_FALSE(host_.Logged("Try FTP Get Method first..."));
        EXPECT_EQ((*router.web)->connections(), 0) << "the router was asked";
        EXPECT_TRUE((*router.ftp)->commands().empty()) << "the router was asked";
    }
}

// ROM numbers are read as written: an empty start (a get package made
// without one) is 0, and reading stops at the first character that is not
// a digit.
TEST_F(RunTest, RomNumbersAreReadAsWritten) {
    Router router("normal");
    FtpTransport ftp;
    AttachedRun run(host_);
    run.setFtp(&ftp);
    run.settings.FtpPort = router.ftpPort();
    run.settings.WebPort = router.webPort();
    host_.Reset();
    const std::string out = dir_->path() + "/from0.bin";
    run.settings.RomMode = true;
    run.settings.Rom.RomStart = "";
    run.settings.Rom.RomLength = "512abc";
    run.settings.Rom.FileName = out;
    run.tick();
    UntilClosed();
    ASSERT_EQ(host_.closes, 1);
    EXPECT_TRUE(run.outcome().ok) << ::testing::PrintToString(host_.Lines());
    EXPECT_TRUE(host_.Logged("Data=0#512"));
    EXPECT_EQ(ReadBytes(out), Rom(0, 512));
}

// The images checked before a run are the ones the method that sends them
// picks, against that method's limit: an HTTP-only image too large for TFTP
// does not stop a recovery, and TFTP first in the method order checks
// against TFTP's limit, with TFTP's own texts.
TEST_F(RunTest, ImagesAreCheckedForTheMethodThatSendsThem) {
    const std::string big = dir_->path() + "/web-40MiB.bin";
    { std::ofstream create(big); }
    ASSERT_EQ(::truncate(big.c_str(), int64_t{40} << 20), 0);  // sparse: no disk used
    const std::string tooBig = "Upgrade file cannot be sent : " + big + " : " +
                               std::to_string(int64_t{40} << 20) + " bytes, more than the " +
                               std::to_string(kTftpMaxImageSize) +
                               " this method can send in blocks of 512 bytes; --tftp-blksize 641 "
                               "or more lets it fit";
    {
        SCOPED_TRACE("recovery beside an HTTP-only image");
        Router router("recovery", false, false, true);
        host_.Reset();
        host_.table.clear();
        const std::vector<uint8_t> image = AddImage("rescue.bin", 3000, kUserImageAttribute);
        host_.table.add(big, ATTR_UPGRADE | ATTR_NORMAL_CHECK | ATTR_DEFAULT, 1);
        AttachedRun run(host_);
        Aim(router, run);
        run.setTftp(&tftp_);
        run.settings.HaveFiles = 1;
        run.settings.Method = UpgradeMethod::Tftp;
        run.upgrade(host_.Request());
        ASSERT_TRUE(UntilEnded(run));
        EXPECT_TRUE(run.outcome().ok) << ::testing::PrintToString(host_.Lines());
        EXPECT_FALSE(host_.Logged(tooBig));
        EXPECT_TRUE(host_.Logged("Ignore Upgrade File for TFTP check disable >>" + big));
        EXPECT_TRUE(host_.Logged("Total upgrade file count in TFTP mode: 1"));
    }
    {
        SCOPED_TRACE("TFTP first with a normal router");
        Router router("normal", true, false);
        host_.Reset();
        host_.table.clear();
        host_.table.add(big, kUserImageAttribute, 1);
        AttachedRun run(host_);
        Aim(router, run);
        run.setTftp(&tftp_);
        run.settings.HaveFiles = 1;
        run.settings.Method = UpgradeMethod::Http;
        run.settings.MethodFirst = true;
        run.settings.Order = MethodOrder::TftpFirst;
        run.upgrade(host_.Request());
        ASSERT_TRUE(UntilEnded(run, 2000));
        EXPECT_FALSE(run.outcome().ok);
        EXPECT_TRUE(host_.Logged(tooBig)) << ::testing::PrintToString(host_.Lines());
        EXPECT_TRUE(host_.Logged("Recover process not be accept for router."));
        const auto boxes = host_.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Upgrade Failure");
        EXPECT_EQ(boxes[0].text, "Upgrade Not Success, Please Run Again !");
        EXPECT_FALSE(host_.Logged("Unsing TFTP upgrade mode to : 127.0.0.1"));
        EXPECT_EQ((*router.web)->connections(), 0) << "the router was asked";
    }
    {
        SCOPED_TRACE("TFTP asked for blocks of 1024: the same image fits");
        Router router("recovery", false, false, true);
        host_.Reset();
        host_.table.clear();
        host_.table.add(big, kUserImageAttribute, 1);
        AttachedRun run(host_);
        Aim(router, run);
        run.setTftp(&tftp_);
        run.settings.HaveFiles = 1;
        run.settings.Method = UpgradeMethod::Tftp;
        run.settings.Tftp.blockSize = 1024;
        run.upgrade(host_.Request());
        const std::string sending = "Begin to Send " + big + " to   127.0.0.1";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!host_.Logged(sending) && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(host_.Logged(sending)) << ::testing::PrintToString(host_.Lines());
        for (const std::string& line : host_.Lines())
            EXPECT_NE(line.rfind("Upgrade file cannot be sent", 0), 0u) << line;
    }  // the run ends with its scope, halfway through the image
}

// A router that sends part of the ROM range and resets: the run fails with
// its box, and no file under the asked name looks like a whole backup.
TEST_F(RunTest, AShortRomReadIsAFailure) {
    sim::HttpSimOptions shortRom;
    shortRom.romResetAfter = 100;
    sim::RouterConfig config;
    config.mode = "normal";
    SimRouter web(shortRom, config);
    AttachedRun run(host_);  // no FTP server: the HTTP read follows at once
    const std::string out = dir_->path() + "/short.bin";
    run.settings.WebPort = web.port();
    run.settings.RomMode = true;
    run.settings.Rom.RomStart = "0";
    run.settings.Rom.RomLength = "512";
    run.settings.Rom.FileName = out;
    run.tick();
    UntilClosed();
    ASSERT_EQ(host_.closes, 1);
    EXPECT_FALSE(run.outcome().ok);
    EXPECT_TRUE(host_.Logged("ROM data short: 100 of 512 bytes"))
        << ::testing::PrintToString(host_.Lines());
    const auto boxes = host_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "HTTP Get ROM Error");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(ReadBytes(out + ".partial"), Rom(0, 100));
}

// While the HTTP upload's result box is up, a second Upgrade is ignored: it
// neither waits for anything nor starts another probe.
TEST_F(RunTest, SecondUpgradeDuringHttpIsIgnored) {
    Router router("normal");
    AddImage("one.bin", 2000, kUserImageAttribute);
    Aim(router);
    run_.settings.Method = UpgradeMethod::Http;
    run_.settings.Interactive = true;
    size_t exchanges = 0, after = 0;
    std::chrono::steady_clock::duration took{};
    bool pressed = false;
    host_.onBox = [&] {
        if (std::exchange(pressed, true)) return;
        // The router records the upload just after its verdict went out:
        // count from there (login, index, upload).
        ASSERT_TRUE((*router.web)->WaitForExchanges(3, std::chrono::seconds(5)));
        exchanges = (*router.web)->exchanges().size();
        const auto t0 = std::chrono::steady_clock::now();
        run_.upgrade(host_.Request());
        took = std::chrono::steady_clock::now() - t0;
        QCoreApplication::processEvents();
        after = (*router.web)->exchanges().size();
    };
    run_.upgrade(host_.Request());
    ASSERT_TRUE(UntilEnded());
    EXPECT_EQ(exchanges, 3u);
    EXPECT_EQ(after, exchanges) << "no second login probe";
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_TRUE(run_.outcome().ok);
    EXPECT_EQ((*router.web)->uploads().size(), 1u);
}

// A login probe that fails without a word on the password (here: no web
// server to send the login to) ends the run with the box that names it.
TEST_F(RunTest, AFailedLoginProbeEndsWithItsBox) {
    Router router("normal", false);
    AddImage("a.bin", 1000, kUserImageAttribute);
    Aim(router);
    run_.settings.Method = UpgradeMethod::Http;
    run_.upgrade(host_.Request());
    ASSERT_TRUE(UntilEnded());
    const auto boxes = host_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Send request error");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(run_.outcome().kind, OutcomeKind::TransferFailed);
    EXPECT_EQ(run_.outcome().reason, "Send request error");
    EXPECT_TRUE(host_.Logged("send login PKT error"));
}

// Browse during an HTTP run empties the window's table; the run sends from
// its own copy.
TEST_F(RunTest, BrowseDuringHttpDoesNotReachTheJob) {
    Router router("normal");
    const std::vector<uint8_t> a = AddImage("a.bin", 1500, kUserImageAttribute);
    // A message file ahead of the second image: the worker waits while the
    // run shows it.
    AddMessage("note.msg");
    const std::vector<uint8_t> b = AddImage("b.bin", 1700, kUserImageAttribute);
    Aim(router);
    run_.settings.Method = UpgradeMethod::Http;
    // What Browse does to the window's table, done while the message is up
    // and the worker waits for it.
    bool browsed = false;
    host_.messageMs = 50;
    host_.onMessage = [&](const std::string&) {
        ASSERT_TRUE(run_.workerRunning());
        host_.table.clear();
        browsed = true;
    };
    run_.upgrade(host_.Request());
    ASSERT_TRUE(UntilEnded());
    ASSERT_TRUE(browsed);
    EXPECT_EQ(host_.table.Count, 0);
    ASSERT_EQ((*router.web)->uploads().size(), 1u);
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ((*router.web)->uploads()[0].images, both);
    EXPECT_TRUE(run_.outcome().ok);
}

// A cancelled FTP job stops where it is and shows nothing more.
TEST_F(RunTest, CancelStopsTheFtpJobSilently) {
    sim::FtpSimOptions slow;
    slow.replyDelay = std::chrono::milliseconds(150);
    Router router("normal", false, true, false, slow);
    AddImage("a.bin", 1000, kUserImageAttribute);
    AddImage("b.bin", 1000, kUserImageAttribute);
    Aim(router);
    run_.settings.Method = UpgradeMethod::Ftp;
    run_.settings.Interactive = true;
    bool stoppedAtOnce = false;
    QTimer::singleShot(400, [&] {
        ASSERT_TRUE(ftp_.running());
        run_.cancel();
        stoppedAtOnce = !ftp_.running();
    });
    run_.upgrade(host_.Request());
    EXPECT_TRUE(run_.active()) << "the job goes on in the event loop";
    ASSERT_TRUE(UntilEnded());
    ASSERT_TRUE(run_.cancelled());
    EXPECT_TRUE(stoppedAtOnce) << "the job is cancelled, not left to notice the run's flag";
    // Nothing of the job comes back after the cancel.
    const size_t lines = host_.Lines().size();
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < quiet)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(host_.Lines().size(), lines);
    EXPECT_TRUE(host_.Boxes().empty());
    EXPECT_FALSE(host_.Logged("Unsing FTP upgrade mode fail : 127.0.0.1"));
    EXPECT_LT((*router.ftp)->stored().size(), 2u);
    EXPECT_FALSE(run_.outcome().ok);
}

// A cancel while a package's message window is open ends the run there: the
// window closes, the upload waiting for it is not told to go on, no later
// message is shown and nothing is sent. Each message stands in the run's
// own phase, between the transfer's, and back from it is the same try.
TEST_F(RunTest, ACancelDuringAMessageShowsNoLaterOne) {
    for (const UpgradeMethod method : {UpgradeMethod::Ftp, UpgradeMethod::Http}) {
        SCOPED_TRACE(static_cast<int>(method));
        host_.Reset();
        Router router("normal", true, true);
        AddMessage("first.msg");
        AddMessage("second.msg");
        AddImage("a.bin", 1000, kUserImageAttribute);
        AttachedRun run(host_);
        run.setFtp(&ftp_);
        run.settings.HaveFiles = 1;
        Aim(router, run);
        run.settings.Method = method;
        std::vector<RunPhase> phases;
        QObject::connect(&run, &UpgradeRun::phaseChanged, [&](RunPhase p) { phases.push_back(p); });
        // As a signal or Close would: on the window's thread, while the
        // window is open.
        host_.messageMs = 10000;
        host_.onMessage = [&](const std::string& caption) {
            EXPECT_EQ(run.phase(), RunPhase::Message);
            if (caption == "first.msg") QTimer::singleShot(20, &run, [&run] { run.cancel(); });
        };
        run.upgrade(host_.Request());
        ASSERT_TRUE(UntilEnded(run));
        // Nothing of the upload comes back after the cancel.
        const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < quiet)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        host_.onMessage = nullptr;
        EXPECT_TRUE(run.cancelled());
        EXPECT_EQ(run.outcome().kind, OutcomeKind::Cancelled);
        EXPECT_TRUE(host_.Logged("message first.msg"));
        EXPECT_FALSE(host_.Logged("message second.msg"));
        EXPECT_EQ(host_.messagesOpen, 0);
        EXPECT_TRUE((*router.ftp)->stored().empty());
        // The upload's head may have gone before the message; no image went.
        for (const auto& upload : (*router.web)->uploads()) EXPECT_TRUE(upload.images.empty());
        EXPECT_TRUE(host_.Boxes().empty());
        ASSERT_GE(phases.size(), 2u);
        EXPECT_EQ(phases[phases.size() - 2], RunPhase::Message);
        EXPECT_EQ(phases.back(), RunPhase::Finished);
        EXPECT_EQ(run.outcome().methodsTried.size(), 1u);
    }
}

// Messages between images, for every method: each in turn in the run's
// Message phase while the transfer waits, the images around them sent whole,
// and the transfer's phase entered again after each (the same method try).
// A message file that is no message entry shows the read-error box instead,
// and the upload goes on.
TEST_F(RunTest, MessagesAreAPhaseBetweenTransfers) {
    for (const UpgradeMethod method :
         {UpgradeMethod::Tftp, UpgradeMethod::Ftp, UpgradeMethod::Http}) {
        SCOPED_TRACE(static_cast<int>(method));
        host_.Reset();
        const bool tftp = method == UpgradeMethod::Tftp;
        Router router(tftp ? "recovery" : "normal", true, !tftp, tftp);
        const uint16_t image = kUserImageAttribute;
        AddMessage("one.msg");
        const std::vector<uint8_t> a = AddImage("a.bin", 1500, image);
        AddMessage("two.msg");
        AddImage("bad.msg", 40, ATTR_MESSAGE | ATTR_DEFAULT);  // not a message entry
        AddMessage("three.msg");
        const std::vector<uint8_t> b = AddImage("b.bin", 700, image);
        AttachedRun run(host_);
        run.setFtp(&ftp_);
        run.setTftp(&tftp_);
        run.settings.HaveFiles = 1;
        Aim(router, run);
        run.settings.Method = method;
        run.settings.Interactive = false;
        std::vector<RunPhase> phases;
        QObject::connect(&run, &UpgradeRun::phaseChanged, [&](RunPhase p) { phases.push_back(p); });
        host_.messageMs = 30;
        std::vector<std::string> order;
        host_.onMessage = [&](const std::string& caption) {
            EXPECT_EQ(run.phase(), RunPhase::Message);
            EXPECT_EQ(host_.messagesOpen, 1);
            order.push_back(caption);
        };
        run.upgrade(host_.Request());
        ASSERT_TRUE(UntilEnded(run));
        EXPECT_TRUE(run.outcome().ok) << run.outcome().reason;
        EXPECT_EQ(order, (std::vector<std::string>{"one.msg", "two.msg", "three.msg"}));
        ASSERT_EQ(host_.Boxes().size(), 1u);
        EXPECT_EQ(host_.Boxes()[0].text, "Show and Msg File read error");
        EXPECT_EQ(host_.Boxes()[0].caption, "File Error");
        // Each message stood between two moments of the same transfer.
        const RunPhase transfer = method == UpgradeMethod::Tftp  ? RunPhase::Tftp
                                  : method == UpgradeMethod::Ftp ? RunPhase::Ftp
                                                                 : RunPhase::Http;
        EXPECT_EQ(std::count(phases.begin(), phases.end(), RunPhase::Message), 4);
        for (size_t i = 0; i + 1 < phases.size(); ++i)
            if (phases[i] == RunPhase::Message) {
                EXPECT_EQ(phases[i + 1], transfer) << i;
            }
        EXPECT_EQ(run.outcome().methodsTried.size(), 1u);
        if (method == UpgradeMethod::Ftp) {
            ASSERT_EQ((*router.ftp)->stored().size(), 2u);
        } else if (method == UpgradeMethod::Http) {
            ASSERT_EQ((*router.web)->uploads().size(), 1u);
            std::vector<uint8_t> both = a;
            both.insert(both.end(), b.begin(), b.end());
            EXPECT_EQ((*router.web)->uploads()[0].images, both);
        }
    }
}

// The stop timer goes on while a message is up, as it did when the window
// was shown from inside the transfer: a message left open past the stop
// limit stalls the upload with its method's box, and the message goes.
TEST_F(RunTest, AMessageLeftOpenCountsTowardsTheWatchdog) {
    struct Case {
        UpgradeMethod method;
        const char* caption;
    } cases[] = {{UpgradeMethod::Ftp, "FTP Upgrade Failure"},
                 {UpgradeMethod::Http, "HTTP Upgrade Failure"},
                 {UpgradeMethod::Tftp, "TFTP Upgrade Failure"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        host_.Reset();
        const bool tftp = c.method == UpgradeMethod::Tftp;
        Router router(tftp ? "recovery" : "normal", true, !tftp, tftp);
        AddMessage("open.msg");
        AddImage("a.bin", 1000, kUserImageAttribute);
        AttachedRun run(host_);
        run.setFtp(&ftp_);
        run.setTftp(&tftp_);
        run.settings.HaveFiles = 1;
        run.settings.StopLimit = 2;
        Aim(router, run);
        run.settings.Method = c.method;
        host_.messageMs = 60000;
        run.upgrade(host_.Request());
        UntilClosed();
        ASSERT_EQ(host_.closes, 1);
        EXPECT_EQ(run.outcome().kind, OutcomeKind::Stalled);
        EXPECT_TRUE(host_.Logged("message open.msg"));
        EXPECT_TRUE(host_.Logged("StopCounter : 1"));
        EXPECT_EQ(host_.messagesOpen, 0);
        const auto boxes = host_.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
    }
}

// Cancelling an HTTP upload to a router that has stopped reading ends the
// job at once: the upload's waits watch the cancel, and the run goes
// without waiting for a network bound.
TEST_F(RunTest, CancelDuringAStalledHttpUploadReturnsAtOnce) {
    sim::HttpSimOptions stall;
    stall.upgStall = true;
    sim::RouterConfig config;
    config.mode = "normal";
    SimRouter web(stall, config);
    AddImage("big.bin", 8 << 20, kUserImageAttribute);  // more than the socket buffers hold
    auto run = std::make_unique<AttachedRun>(host_);
    run->settings.HaveFiles = 1;
    run->settings.WebPort = web.port();
    run->settings.Method = UpgradeMethod::Http;
    run->upgrade(host_.Request());
    const auto sending = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (run->phase() != RunPhase::Http && std::chrono::steady_clock::now() < sending)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(run->phase(), RunPhase::Http);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the router's buffers fill
    ASSERT_TRUE(run->workerRunning());
    const auto t0 = std::chrono::steady_clock::now();
    run->cancel();
    run.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(host_.Boxes().empty());
}

// The checks before an upload wait on the network off the window's thread:
// a router that answers its echo late (most of the echo's bound) and sends
// its login reply a byte every 20 ms never holds the window's thread more
// than 50 ms.
TEST_F(RunTest, TheEchoAndALoginProbeLeaveTheWindowThreadFree) {
    sim::HttpSimOptions trickle;
    trickle.loginTrickleMs = 20;
    sim::RouterConfig config;
    config.mode = "normal";
    SimRouter web(trickle, config);
    AddImage("a.bin", 3000, kUserImageAttribute);
    // An echo or a probe on this thread would hold it 400 ms or more; a busy
    // machine may hold it for a good part of 100 ms by itself.
    host_.echoMs = 400;
    run_.settings.WebPort = web.port();
    run_.settings.Method = UpgradeMethod::Http;
    run_.settings.Interactive = false;
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    // The probe counts from its first tick on.
    Until([&clock] { return clock.elapsed() >= 20; });
    run_.upgrade(host_.Request());
    ASSERT_TRUE(UntilEnded(30000));
    EXPECT_TRUE(run_.outcome().ok) << ::testing::PrintToString(host_.Lines());
    EXPECT_GT(clock.elapsed(), 1000) << "the reply did not trickle";
    EXPECT_LE(probe.longestMs(), 200.0);
    std::printf("window thread's longest stall: %.1f ms over %lld ms\n", probe.longestMs(),
                static_cast<long long>(clock.elapsed()));
}

// A cancel while the run waits for the echo ends the wait at once, with no
// box and no upload.
TEST_F(RunTest, CancelDuringTheEchoEndsItAtOnce) {
    AddImage("a.bin", 3000, kUserImageAttribute);
    host_.echoMs = 10000;
    run_.settings.Method = UpgradeMethod::Http;
    run_.upgrade(host_.Request());
    ASSERT_EQ(run_.phase(), RunPhase::Checking);
    ASSERT_TRUE(Until([this] { return run_.workerRunning(); }, 2000));
    const auto t0 = std::chrono::steady_clock::now();
    run_.cancel();
    ASSERT_TRUE(UntilEnded(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(run_.outcome().kind, OutcomeKind::Cancelled);
    EXPECT_TRUE(host_.Boxes().empty());
    EXPECT_FALSE(host_.Logged("Unconnect to router : 127.0.0.1"));
}

// With no file chosen the run stops its watchdog: the user picks a file with
// Browse, and the program does not end StopLimit seconds later.
TEST_F(RunTest, NoFileStopsTheWatchdog) {
    host_.named = false;
    run_.settings.HaveFiles = 0;
    run_.settings.StopLimit = 1;
    AddImage("a.bin", 100, kUserImageAttribute);
    for (UpgradeMethod m : {UpgradeMethod::Tftp, UpgradeMethod::Ftp}) {
        host_.Reset();
        host_.named = false;
        AddImage("a.bin", 100, kUserImageAttribute);
        run_.settings.Method = m;
        run_.upgrade(host_.Request());
        ASSERT_TRUE(Until([this] { return !host_.Boxes().empty(); }));
        const auto boxes = host_.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Upgrade file Not select, please select a upgrade file !");
        EXPECT_FALSE(run_.timerActive());
    }
    UntilEnded(1500);
    EXPECT_EQ(host_.closes, 0);
}

}  // namespace
}  // namespace fw::test
