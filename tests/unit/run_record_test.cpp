// What a run leaves behind for programs: its phases with their durations,
// and the history of results in SQLite, which runs ending together must not
// lose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "engine/outcome_json.h"
#include "engine/phase_log.h"
#include "engine/run_history.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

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
    log.enter("http_running");  // no change
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log.enter("http_done");
    const std::vector<PhaseSpan> spans = log.spans();
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].phase, "start");
    EXPECT_GE(spans[0].ms, 30);
    EXPECT_EQ(spans[1].phase, "http_running");
    EXPECT_GE(spans[1].ms, 20);
    EXPECT_EQ(spans[2].phase, "http_done");
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "http_running", "http_done"}));
}

class History : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("historytest-" + std::to_string(getpid()));
        fs::remove_all(root_);
        path_ = (root_ / "state" / "fwupgrade" / "history.sqlite").string();
    }
    void TearDown() override { fs::remove_all(root_); }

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
    EXPECT_EQ(rows[0].result, line);
    EXPECT_EQ(rows[0].kind, "success");
    EXPECT_EQ(rows[1].kind, "password_refused");
    EXPECT_EQ(rows[1].exitStatus, 1);
    EXPECT_EQ(rows[1].operation, "put");

    ASSERT_TRUE(ReadHistory(path_, "192.168.1.2", &rows, &why));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].router, "192.168.1.2");
}

TEST_F(History, WritersAtTheSameMomentAllKeepTheirRecords) {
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
