// Dry runs (--check), in-process, against simulated routers on loopback:
// each road goes as far as a real run up to the first image byte and ends
// with the plan or the reason, along the moves of the run's table; every
// dry-run move of the table is walked, and no image, no STOR, no TFTP
// write request reaches a router.
#include <QTimer>

#include <filesystem>
#include <set>

#include "engine/run_plan.h"
#include "tests/app/run_fixture.h"

namespace fw::test {
namespace {

constexpr uint16_t kSectionC = 0x0030;

struct DryRoad {
    const char* name;
    const char* mode;  // the router: normal | old | recovery
    bool ftpServer;
    UpgradeMethod method;  // as Select finds it
    MethodOrder order;
    const char* password;
    OutcomeKind kind;
    const char* plan;     // the plan's method, "" for none
    const char* methods;  // the methods tried, in order
    const char* web;      // what reached the web server, in order
    const char* ftp;      // the FTP commands' verbs, in order
};

const DryRoad kDryRoads[] = {
    {"HTTP", "normal", true, UpgradeMethod::Http, MethodOrder::Default, "admin",
     OutcomeKind::Checked, "HTTP", "HTTP", "login index", ""},
    {"old firmware to FTP", "old", true, UpgradeMethod::Http, MethodOrder::Default, "admin",
     OutcomeKind::Checked, "FTP", "HTTP FTP", "login index", "USER PASS QUIT"},
    {"FTP first", "normal", true, UpgradeMethod::Http, MethodOrder::FtpFirst, "admin",
     OutcomeKind::Checked, "FTP", "FTP", "", "USER PASS QUIT"},
    {"FTP login fails, HTTP takes over", "normal", false, UpgradeMethod::Http,
     MethodOrder::FtpFirst, "admin", OutcomeKind::Checked, "HTTP", "FTP HTTP", "login index", ""},
    {"TFTP", "recovery", false, UpgradeMethod::Tftp, MethodOrder::Default, "admin",
     OutcomeKind::Checked, "TFTP", "TFTP", "", ""},
    {"wrong password", "normal", true, UpgradeMethod::Http, MethodOrder::Default, "wrong",
     OutcomeKind::PasswordRefused, "", "HTTP", "login index", ""},
    {"old firmware, FTP refuses the password", "old", true, UpgradeMethod::Http,
     MethodOrder::Default, "wrong", OutcomeKind::PasswordRefused, "", "HTTP FTP", "login index",
     "USER PASS QUIT"},
};

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string Verbs(const std::vector<std::string>& commands) {
    std::vector<std::string> verbs;
    verbs.reserve(commands.size());
    for (const std::string& c : commands) verbs.push_back(c.substr(0, c.find(' ')));
    return Joined(verbs);
}

TEST_F(RunTest, DryRunRoads) {
    std::set<std::pair<RunPhase, RunPhase>> walked;
    for (const DryRoad& road : kDryRoads) {
        SCOPED_TRACE(road.name);
        Router router(road.mode, true, road.ftpServer, road.mode == std::string("recovery"));
        host_.Reset();
        host_.pass = road.password;
        AddImage("dry.bin", 3000, kUserImageAttribute | kSectionC);
        AttachedRun run(host_);
        Aim(router, run);
        run.setTftp(&tftp_);
        run.setFtp(&ftp_);
        run.settings.HaveFiles = 1;
        run.settings.Method = road.method;
        run.settings.MethodFirst = road.order != MethodOrder::Default;
        run.settings.Order = road.order;
        run.settings.DryRun = true;
        // Asked beside the dry run, neither the wait for the router nor the
        // backup's ROM read happens: the records below would show them.
        run.settings.Confirm.seconds = 5;
        run.settings.Backup = BackupSettings{dir_->path() + "/backup.rom", "0", "4096"};

        RunPhase at = run.phase();
        QObject::connect(&run, &UpgradeRun::phaseChanged, [&](RunPhase next) {
            EXPECT_TRUE(TransitionAllowed(at, next)) << PhaseName(at) << " to " << PhaseName(next);
            walked.emplace(at, next);
            at = next;
        });
        std::vector<RunOutcome> ends;
        QObject::connect(&run, &UpgradeRun::finished,
                         [&](const RunOutcome& o) { ends.push_back(o); });
        run.upgrade(host_.Request());
        ASSERT_TRUE(UntilEnded(run));
        ASSERT_EQ(ends.size(), 1u);
        const RunOutcome& end = ends[0];
        EXPECT_EQ(end.kind, road.kind) << end.reason;
        EXPECT_EQ(Joined(end.methodsTried), road.methods);
        const bool checked = road.kind == OutcomeKind::Checked;
        EXPECT_EQ(end.ok, checked);
        EXPECT_EQ(end.exitStatus, checked ? 0 : 1);
        EXPECT_EQ(run.outcome().ok, checked);
        EXPECT_EQ(run.state(), UpgradeState::Idle) << "a dry run leaves nothing to warn about";
        EXPECT_EQ(end.bytes, 0);
        ASSERT_EQ(end.plan.has_value(), checked);
        if (checked) {
            EXPECT_EQ(end.phases.back().phase, "dry_run");
            EXPECT_EQ(end.plan->method, road.plan);
            EXPECT_EQ(end.method, road.plan);
            EXPECT_EQ(end.plan->router, "127.0.0.1");
            ASSERT_EQ(end.plan->images.size(), 1u);
            EXPECT_EQ(end.plan->images[0].bytes, 3000);
            EXPECT_EQ(end.plan->images[0].sections, "C");
            EXPECT_EQ(end.plan->images[0].sha256.size(), 64u);
            EXPECT_EQ(end.reason, PlanSummary(*end.plan));
            for (const std::string& line : PlanLines(*end.plan)) EXPECT_TRUE(host_.Logged(line));
            EXPECT_EQ(host_.exits, 1) << "an unattended dry run ends as Exit";
        }
        EXPECT_FALSE(end.backup.has_value());
        EXPECT_FALSE(std::filesystem::exists(dir_->path() + "/backup.rom"));
        // What reached the router: never an image, a file or a write request.
        std::vector<std::string> web;
        for (const auto& e : (*router.web)->exchanges()) web.push_back(e.kind);
        EXPECT_EQ(Joined(web), road.web);
        EXPECT_TRUE((*router.web)->uploads().empty());
        if (router.ftp) {
            const int sessions = *road.ftp ? 1 : 0;
            EXPECT_EQ(Verbs(router.ftp->CommandsAfter(sessions)), road.ftp);
            EXPECT_TRUE((*router.ftp)->stored().empty());
        }
        if (router.dir) {
            EXPECT_FALSE(std::filesystem::exists(router.dir->path() + "/tftp.log"))
                << "the boot loader got a request";
            EXPECT_TRUE(host_.Logged(
                "TFTP not tried in a dry run (a write request starts the recovery) : 127.0.0.1 "
                "answers the search as normal, not in recovery mode : its boot loader may not be "
                "listening"));
        }
    }
    for (const PhaseMove& m : kRunTransitions) {
        if (m.from != RunPhase::DryRun && m.to != RunPhase::DryRun) continue;
        EXPECT_TRUE(walked.count({m.from, m.to}))
            << "no road walks " << PhaseName(m.from) << " to " << PhaseName(m.to);
    }
}

// What the package promises and the router would not get fails the check
// before anything is sent: a section the images for this router lack, or
// no image for it at all.
TEST_F(RunTest, DryRunRefusesAPlanTheRunWouldFail) {
    Router router("normal", true, false);
    Aim(router);
    run_.settings.DryRun = true;
    run_.settings.Method = UpgradeMethod::Http;
    run_.settings.SectionCheck = true;
    run_.settings.PackageSections = "AC";
    AddImage("c.bin", 100, kUserImageAttribute | kSectionC);
    run_.upgrade(host_.Request());
    ASSERT_TRUE(UntilEnded());
    EXPECT_EQ(run_.outcome().kind, OutcomeKind::TransferFailed);
    EXPECT_EQ(run_.outcome().reason, "a section of the package would not be sent");
    EXPECT_TRUE(
        host_.Logged("Dry run : the images for HTTP carry the sections C, the package "
                     "lists AC"));
    EXPECT_FALSE(run_.outcome().plan);

    host_.Reset();
    run_.settings.SectionCheck = false;
    // Only for routers whose ROM ID begins the name: not this one.
    AddImage("OTHER0001.bin", 100, 0x0806);
    run_.upgrade(host_.Request());
    ASSERT_TRUE(UntilEnded());
    EXPECT_EQ(run_.outcome().kind, OutcomeKind::LocalError);
    EXPECT_EQ(run_.outcome().reason, "no image of the package goes to 127.0.0.1 by HTTP");
    EXPECT_TRUE((*router.web)->uploads().empty());
}

// A cancel while the FTP login is on its way ends the dry run at once,
// cancelled, and nothing of the login comes back afterwards.
TEST_F(RunTest, CancelDuringTheDryRunFtpLogin) {
    sim::FtpSimOptions slow;
    slow.replyDelay = std::chrono::milliseconds(300);
    Router router("normal", false, true, false, slow);
    AddImage("a.bin", 1000, kUserImageAttribute);
    Aim(router);
    run_.settings.DryRun = true;
    run_.settings.Method = UpgradeMethod::Ftp;
    QTimer::singleShot(200, [&] {
        ASSERT_EQ(run_.phase(), RunPhase::DryRun);
        run_.cancel();
    });
    run_.upgrade(host_.Request());
    ASSERT_TRUE(UntilEnded());
    EXPECT_EQ(run_.outcome().kind, OutcomeKind::Cancelled);
    const size_t lines = host_.Lines().size();
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < quiet)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(host_.Lines().size(), lines);
    EXPECT_TRUE(host_.Boxes().empty());
}

// A ROM download has no dry run: refused before any request.
TEST_F(RunTest, DryRunRefusesARomDownload) {
    Router router("normal", true, true);
    Aim(router);
    run_.settings.DryRun = true;
    run_.settings.RomMode = true;
    run_.settings.Rom.RomStart = "0";
    run_.settings.Rom.RomLength = "4096";
    run_.settings.Rom.FileName = dir_->path() + "/rom.bin";
    run_.tick();
    ASSERT_TRUE(UntilEnded());
    EXPECT_EQ(run_.outcome().kind, OutcomeKind::RefusedInput);
    EXPECT_EQ(host_.closes, 1);
    EXPECT_TRUE((*router.web)->exchanges().empty());
    EXPECT_TRUE(router.ftp->CommandsAfter(0).empty());
    EXPECT_FALSE(std::filesystem::exists(dir_->path() + "/rom.bin"));
}

}  // namespace
}  // namespace fw::test
