// The router's FTP server: login as "root" with the router's password,
// PORT, STOR into the record folder, RETR of a "start#length" ROM range,
// QUIT; active mode only (it connects to the client's PORT address). The
// faults tests need are chosen by option. One control connection at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/routersim/sim.h"

namespace fw::sim {

struct FtpSimOptions {
    uint16_t port = 21;  // 0: any free port (see FtpSim::port)
    // multi | single | text (free-text lines) | refuse (421) | endless ("220-"
    // lines that never end)
    std::string greeting = "multi";
    int userReply = 331;       // 331 asks for PASS; 230 logs in at once
    bool refuseLogin = false;  // PASS always answered 530
    int storReply = 150;       // the first reply to STOR; 553 or 550 refuse before data
    int storFinal = 226;       // the final reply: 226, or 429 426 451 452 552
    // How the final STOR reply travels: whole | split (two reads) | bytes (a
    // byte per segment) | lf (LF line end) | with150 (in the 150's segment,
    // no data connection)
    std::string storFinalShape = "whole";
    int64_t storResetAfter = -1;    // take this many image bytes, then reset both connections
    int retrReply = 150;            // the first reply to a known RETR name
    bool noDataConnection = false;  // say 150, then never connect
    bool foreignFirst = false;      // connect to the data port from another address first
    std::string foreignAddress = "127.0.0.2";
    bool silent = false;                      // take the connection, never answer
    std::chrono::milliseconds replyDelay{0};  // before every reply
    uint64_t romSize = 1u << 20;
    int64_t retrStallAfter = -1;  // send this many ROM bytes, then stall
    int64_t retrCutAfter = -1;    // send this many ROM bytes, then close the data connection
    int retrFinal = 226;          // the final reply to a RETR: 226, or 426 and the like
    bool retrOverrun = false;     // go on sending past the length asked until the client stops
    int quitReply = 221;          // the reply to QUIT; 0: close without a reply
    // Close a logged-in control connection that has been idle this long
    // (with "421 Timeout."); 0: never.
    std::chrono::milliseconds idleClose{0};
    bool keep = false;  // keep stored files in memory (in-process tests)
};

struct FtpStoredFile {
    std::string name;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;  // with `keep`
};

class FtpSim : public Component {
  public:
    FtpSim(RouterConfig router, FtpSimOptions options);
    ~FtpSim() override;

    bool start(std::string* error) override;
    void stop() override;

    uint16_t port() const { return port_; }

    // Every command line received, without its line end, in order ("PASS"
    // lines included as sent).
    std::vector<std::string> commands() const;
    std::vector<FtpStoredFile> stored() const;
    // Foreign connections made before the real one (foreignFirst), and how
    // many of them the client closed without reading or writing anything.
    int foreignConnections() const { return foreignConnections_; }
    // Waits until `count` control connections have ended.
    bool WaitForSessions(int count, std::chrono::milliseconds timeout) const;

  private:
    void Serve();
    void Session(int fd);
    // "220-" lines until the client gives up or the server stops.
    void EndlessGreeting(int fd);
    // The next command line (line end taken off) into `line`; false when the
    // session ends first (closed, idle, stopping).
    bool NextLine(int fd, std::string& pending, std::string* line);
    bool Reply(int fd, const std::string& text);
    bool Store(int fd, const std::string& name);
    bool ReplyShaped(int fd, std::string text);
    bool Retrieve(int fd, const std::string& name);
    int ConnectData();
    void Record(const std::string& line);

    RouterConfig router_;
    FtpSimOptions options_;
    int listen_ = -1;
    uint16_t port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::atomic<int> foreignConnections_{0};

    // The session in hand (the serving thread only).
    bool loggedIn_ = false;
    std::string user_;
    // An image taken in this session: the router reboots when it ends.
    bool imageTaken_ = false;
    std::optional<std::string> imageMarker_;
    uint32_t dataAddress_ = 0;  // host order
    uint16_t dataPort_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::vector<std::string> commands_;
    std::vector<FtpStoredFile> stored_;
    int sessions_ = 0;
};

}  // namespace fw::sim
