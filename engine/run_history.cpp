#include "engine/run_history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

namespace fw {

namespace {

// How long a writer waits for another one before it gives up.
constexpr int kBusyTimeoutMs = 15000;
constexpr int kRetryMs = 10;

using Clock = std::chrono::steady_clock;

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time TEXT NOT NULL,"
    " router TEXT NOT NULL,"
    " operation TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " exit_status INTEGER NOT NULL,"
    " result TEXT NOT NULL)";

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

bool Fail(sqlite3* db, const std::string& what, std::string* why) {
    if (why) *why = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    return false;
}

Db Open(const std::string& path, int flags, std::string* why) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        Fail(raw, "cannot open " + path, why);
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

// Switching a new file to WAL wants the file to itself, and SQLite answers
// "database is locked" at once there instead of calling the busy handler:
// such a statement is tried again until the busy time-out has passed.
bool Exec(sqlite3* db, const char* sql, std::string* why) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || Clock::now() >= deadline)
            return Fail(db, sql, why);
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

// Our writers take turns on a side file while they set up and append, so
// that two runs never make the same new file at once and only one of them
// moves a damaged file aside. A turn that does not come within the busy
// time-out is not waited for: the busy time-out still orders the writes.
class WriterTurn {
  public:
    explicit WriterTurn(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    ~WriterTurn() {
        if (fd_ >= 0) ::close(fd_);  // lets the turn go
    }
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;

  private:
    int fd_ = -1;
};

// The file is there but is no database, or a damaged one: writing to it
// would fail on every run from now on.
bool Damaged(sqlite3* db) {
    const int rc = sqlite3_errcode(db);
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Moves a damaged history (with its WAL) to "<name>.corrupt-<time>", where
// it can still be looked at, and returns that path; "" with `why` when it
// cannot be moved.
std::string MoveAside(const std::string& path, std::string* why) {
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string stamp = path + ".corrupt-" + UtcStamp();
    std::string aside = stamp;
    for (int n = 2; fs::exists(aside, error) || fs::exists(aside + "-wal", error); ++n)
        aside = stamp + "-" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        if (why) *why = "cannot move the damaged " + path + " aside: " + std::strerror(errno);
        return "";
    }
    // A WAL left beside the new file would be played into it.
    if (::rename((path + "-wal").c_str(), (aside + "-wal").c_str()) != 0 && errno != ENOENT)
        ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    return aside;
}

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    return Statement(raw);
}

void Bind(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string Column(sqlite3_stmt* s, int index) {
    const unsigned char* text = sqlite3_column_text(s, index);
    return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

std::string HistoryPathFromEnvironment() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/state";
    } else {
        return "";
    }
    return base + "/fwupgrade/history.sqlite";
}

namespace {

enum class Appended { Yes, No, Damaged };

Appended TryAppend(const std::string& path, const RunOutcome& o, const std::string& resultLine,
                   std::string* why) {
    Db db = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, why);
    if (!db) return Appended::No;
    auto failed = [&db] { return Damaged(db.get()) ? Appended::Damaged : Appended::No; };
    // WAL lets readers and one writer go on together; the busy time-out
    // makes a second writer wait rather than fail.
    if (!Exec(db.get(), "PRAGMA journal_mode=WAL", why) || !Exec(db.get(), kCreateTable, why))
        return failed();
    Statement insert = Prepare(db.get(),
                               "INSERT INTO runs (time, router, operation, kind, exit_status, "
                               "result) VALUES (?, ?, ?, ?, ?, ?)");
    if (!insert) {
        Fail(db.get(), "cannot prepare the insert", why);
        return failed();
    }
    Bind(insert.get(), 1, o.endedAt);
    Bind(insert.get(), 2, o.router);
    Bind(insert.get(), 3, OperationName(o.operation));
    Bind(insert.get(), 4, std::string(OutcomeKindName(o.kind)));
    sqlite3_bind_int(insert.get(), 5, o.exitStatus);
    Bind(insert.get(), 6, resultLine);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        Fail(db.get(), "cannot insert", why);
        return failed();
    }
    return Appended::Yes;
}

}  // namespace

bool AppendHistory(const std::string& path, const RunOutcome& o, const std::string& resultLine,
                   std::string* why, std::string* repaired) {
    if (path.empty()) {
        if (why) *why = "no place for it: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) {
        if (why) *why = "cannot make the folder of " + path + ": " + error.message();
        return false;
    }
    const WriterTurn turn(path + ".lock");
    std::string damage;
    Appended done = TryAppend(path, o, resultLine, &damage);
    if (done == Appended::Damaged) {
        // Nothing can be added to it, now or later: a new history starts.
        const std::string aside = MoveAside(path, why);
        if (aside.empty()) return false;
        if (repaired)
            *repaired = "the history " + path + " could not be used (" + damage + "): moved to " +
                        aside + ", a new one started";
        done = TryAppend(path, o, resultLine, &damage);
    }
    if (done != Appended::Yes && why) *why = damage;
    return done == Appended::Yes;
}

bool ReadHistory(const std::string& path, const std::string& router, std::vector<HistoryRow>* rows,
                 std::string* why) {
    rows->clear();
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error)) return true;
    Db db = Open(path, SQLITE_OPEN_READONLY, why);
    if (!db) return false;
    Statement select = Prepare(db.get(),
                               "SELECT time, router, operation, kind, exit_status, result FROM runs"
                               " WHERE ?1 = '' OR router = ?1 ORDER BY id");
    if (!select) return Fail(db.get(), "cannot read the runs", why);
    Bind(select.get(), 1, router);
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        rows->push_back({Column(select.get(), 0), Column(select.get(), 1), Column(select.get(), 2),
                         Column(select.get(), 3), sqlite3_column_int(select.get(), 4),
                         Column(select.get(), 5)});
    }
    if (rc != SQLITE_DONE) return Fail(db.get(), "cannot read the runs", why);
    return true;
}

}  // namespace fw
