#include "engine/run_history.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fw {

namespace {

// How long a writer waits for another one before it gives up.
constexpr int kBusyTimeoutMs = 15000;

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

bool Exec(sqlite3* db, const char* sql, std::string* why) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return Fail(db, sql, why);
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

bool AppendHistory(const std::string& path, const RunOutcome& o, const std::string& resultLine,
                   std::string* why) {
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
    Db db = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, why);
    if (!db) return false;
    // WAL lets readers and one writer go on together; the busy time-out
    // makes a second writer wait rather than fail.
    if (!Exec(db.get(), "PRAGMA journal_mode=WAL", why) || !Exec(db.get(), kCreateTable, why))
        return false;
    Statement insert = Prepare(db.get(),
                               "INSERT INTO runs (time, router, operation, kind, exit_status, "
                               "result) VALUES (?, ?, ?, ?, ?, ?)");
    if (!insert) return Fail(db.get(), "cannot prepare the insert", why);
    Bind(insert.get(), 1, o.endedAt);
    Bind(insert.get(), 2, o.router);
    Bind(insert.get(), 3, OperationName(o.operation));
    Bind(insert.get(), 4, std::string(OutcomeKindName(o.kind)));
    sqlite3_bind_int(insert.get(), 5, o.exitStatus);
    Bind(insert.get(), 6, resultLine);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return Fail(db.get(), "cannot insert", why);
    return true;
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
