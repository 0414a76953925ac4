// What a run leaves behind for programs: its phases with their durations,
// and the history of results in SQLite, which runs ending together must not
// lose.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "engine/outcome_json.h"
#include "engine/phase_log.h"
#include "engine/run_history.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// The observer must be called with a positive duration on every call, once for each real change of
// phase.
TEST(PhaseLog, SpansFollowOneAnotherAndTheObserverSeesEachChangeOnce) {
    PhaseLog log;
    std::vector<std::string> seen;
    log.setObserver([&](const std::string& phase, int64_t ms) {
        EXPECT_GT(ms, 0);
        seen.push_back(phase);
    });
    log.enter("start");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    log.enter("http_running");
    // Re-entering the current phase adds no span and calls no observer, so seen stays at three
    // entries.
    log.enter("http_running");  // no change
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log.enter("http_done");
    const std::vector<PhaseSpan> spans = log.spans();
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].phase, "start");
    // The first span covers at least the 30 ms sleep; the last span's duration is not checked,
    // because nothing ends it.
    EXPECT_GE(spans[0].ms, 30);
    EXPECT_EQ(spans[1].phase, "http_running");
    EXPECT_GE(spans[1].ms, 20);
    EXPECT_EQ(spans[2].phase, "http_done");
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "http_running", "http_done"}));
}

// Each test works under a temp folder named with the process id, which is wiped before and after;
// path_ points two folders below it that do not exist yet, so the first append has to create them.
class History : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("historytest-" + std::to_string(getpid()));
        fs::remove_all(root_);
        path_ = (root_ / "state" / "fwupgrade" / "history.sqlite").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    // Builds a put outcome stamped with the current UTC time, whose exit status is 0 only for
    // Success and 1 for every other kind.
    static RunOutcome Outcome(const std::string& router, OutcomeKind kind) {
        RunOutcome o;
        o.operation = Operation::Put;
        o.router = router;
        o.kind = kind;
        o.exitStatus = kind == OutcomeKind::Success ? 0 : 1;
        o.endedAt = UtcNowIso8601();
        return o;
    }

    fs::path root_;
    std::string path_;
};

TEST_F(History, RowsComeBackInOrderAndByRouter) {
    std::vector<HistoryRow> rows;
    std::string why;
    // Reading a history that does not exist succeeds with no rows, and it must not create the
    // file.
    ASSERT_TRUE(ReadHistory(path_, "", &rows, &why)) << why;  // none yet, and no file made
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(fs::exists(path_));

    const RunOutcome first = Outcome("192.168.1.1", OutcomeKind::Success);
    const RunOutcome second = Outcome("192.168.1.2", OutcomeKind::PasswordRefused);
    const std::string line = CompactLine(ResultObject(first, "1.1.1"));
    ASSERT_TRUE(AppendHistory(path_, first, line, &why)) << why;
    ASSERT_TRUE(AppendHistory(path_, second, CompactLine(ResultObject(second, "1.1.1")), &why));

    ASSERT_TRUE(ReadHistory(path_, "", &rows, &why)) << why;
    ASSERT_EQ(rows.size(), 2u);
    // The stored result is exactly the compact line passed in, while kind and operation are stored
    // as lowercase text such as "password_refused" and "put".
    EXPECT_EQ(rows[0].result, line);
    EXPECT_EQ(rows[0].kind, "success");
    EXPECT_EQ(rows[1].kind, "password_refused");
    EXPECT_EQ(rows[1].exitStatus, 1);
    EXPECT_EQ(rows[1].operation, "put");

    // A non-empty second argument keeps only that router's rows.
    ASSERT_TRUE(ReadHistory(path_, "192.168.1.2", &rows, &why));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].router, "192.168.1.2");
}

TEST_F(History, WritersAtTheSameMomentAllKeepTheirRecords) {
    // Six threads each append 15 records to the same file at once; every append must succeed and
    // all 90 rows must read back.
    constexpr int kWriters = 6, kEach = 15;
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                const RunOutcome o = Outcome("10.0.0." + std::to_string(w), OutcomeKind::Success);
                std::string why;
                if (!AppendHistory(path_, o, CompactLine(ResultObject(o, "1.1.1")), &why)) ++failed;
            }
        });
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failed, 0);
    std::vector<HistoryRow> rows;
    std::string why;
    ASSERT_TRUE(ReadHistory(path_, "", &rows, &why)) << why;
    EXPECT_EQ(rows.size(), size_t{kWriters * kEach});
}

// Separate runs that each make the history at the same moment: the first
// switch of a new file to WAL must not cost any of them its record.
TEST_F(History, ProcessesCreatingItAtOnceAllKeepTheirRecords) {
    // Each of the 50 rounds uses a fresh path, so in every round ten processes race to create the
    // same new file.
    constexpr int kRounds = 50, kWriters = 10;
    for (int round = 0; round < kRounds; ++round) {
        const std::string path =
            (root_ / std::to_string(round) / "fwupgrade" / "history.sqlite").string();
        // The pipe is a start gate: each child blocks in read on gate[0] until every write end is
        // closed, which happens once the parent closes gate[1], so all children start their append
        // together.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(gate[1]);
                char c;
                (void)!read(gate[0], &c, 1);  // all start when the gate closes
                const RunOutcome o = Outcome("10.0.0." + std::to_string(w), OutcomeKind::Success);
                std::string why;
                const bool ok = AppendHistory(path, o, CompactLine(ResultObject(o, "1.1.1")), &why);
                if (!ok) std::fprintf(stderr, "writer %d: %s\n", w, why.c_str());
                // _exit ends the forked copy without running exit handlers or static destructors,
                // and the status reports whether the append worked.
                _exit(ok ? 0 : 1);
            }
            children.push_back(child);
        }
        close(gate[0]);
        close(gate[1]);
        int failed = 0;
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            // A child counts as failed if it did not exit normally or exited with a non-zero
            // status.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        }
        std::vector<HistoryRow> rows;
        std::string why;
        ASSERT_TRUE(ReadHistory(path, "", &rows, &why)) << why;
        ASSERT_EQ(failed, 0) << "round " << round;
        // Exactly ten rows means no child's record was lost while the file was being created.
        ASSERT_EQ(rows.size(), size_t{kWriters}) << "round " << round;
    }
}

// A file that is no database, or a damaged one, is moved aside with its
// bytes; the run that found it is in the new history, and later runs too.
TEST_F(History, ADamagedFileIsMovedAsideAndTheRunKept) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> damage;
    };
    // A fixed seed writes the same 8192 bytes each run, which are not a SQLite database.
    auto randomBytes = [](const std::string& path) {
        std::mt19937 random(7);
        std::string bytes(8192, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(path, std::ios::binary) << bytes;
    };
    // Creates a valid history first, then overwrites 400 bytes just after SQLite's 100-byte file
    // header.
    auto brokenSchema = [this](const std::string& path) {
        const RunOutcome o = Outcome("192.168.1.9", OutcomeKind::Success);
        std::string why;
        ASSERT_TRUE(AppendHistory(path, o, "{}", &why)) << why;
        // The first page after the file header holds the tables' schema.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f << std::string(400, '\x5A');
    };
    for (const Case& c : {Case{"random bytes", randomBytes}, Case{"broken schema", brokenSchema}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty tree and recreates only the parent folder, so the damage
        // function can write the file.
        fs::remove_all(root_);
        fs::create_directories(fs::path(path_).parent_path());
        c.damage(path_);
        std::ifstream in(path_, std::ios::binary);
        // The damaged bytes are kept to compare them with the copy that is moved aside.
        const std::string damaged((std::istreambuf_iterator<char>(in)), {});
        in.close();

        const RunOutcome o = Outcome("192.168.1.1", OutcomeKind::Success);
        const std::string line = CompactLine(ResultObject(o, "1.1.1"));
        std::string why, repaired;
        // The fifth argument receives a note about the repair, which must name the path of the
        // moved-aside file.
        ASSERT_TRUE(AppendHistory(path_, o, line, &why, &repaired)) << why;
        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
            if (e.path().filename().string().rfind("history.sqlite.corrupt-", 0) == 0)
                aside.push_back(e.path().string());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(repaired.find(aside[0]), std::string::npos) << repaired;
        std::ifstream kept(aside[0], std::ios::binary);
        // The moved-aside file must hold the damaged bytes unchanged.
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), damaged);

        std::vector<HistoryRow> rows;
        ASSERT_TRUE(ReadHistory(path_, "", &rows, &why)) << why;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].result, line);
        repaired.clear();
        ASSERT_TRUE(AppendHistory(path_, o, line, &why, &repaired)) << why;
        // Once the file is repaired, a later append reports no repair and adds a second row.
        EXPECT_EQ(repaired, "") << "said again";
        ASSERT_TRUE(ReadHistory(path_, "", &rows, &why)) << why;
        EXPECT_EQ(rows.size(), 2u);
    }
}

// The history path runs through a regular file, so its folder cannot be made; the append must fail
// and its message must say so.
TEST_F(History, AnUnwritablePlaceSaysWhy) {
    fs::create_directories(root_);
    const std::string file = (root_ / "plain-file").string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    std::string why;
    EXPECT_FALSE(AppendHistory(file + "/fwupgrade/history.sqlite",
                               Outcome("192.168.1.1", OutcomeKind::Success), "{}", &why));
    EXPECT_NE(why.find("cannot make the folder"), std::string::npos) << why;
}

}  // namespace
}  // namespace fw
