// The router's web server: login script, index page, upgrade page and the
// binary ROM read-back, with the faults tests need chosen by option. It
// serves one connection at a time and keeps what it received.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/routersim/sim.h"

namespace fw::sim {

struct HttpSimOptions {
    uint16_t port = 80;  // 0: any free port (see HttpSim::port)
    // Login requests on the main port are answered 301 to this port, where
    // the server also listens (-1: no redirect; 0: any free port).
    int redirectPort = -1;
    bool redirectLoop = false;   // every login is answered 301 to the main port
    bool redirectDate = false;   // a Date header with a time of day before Location
    int login404 = 0;            // the first N login requests get 404
    bool login503 = false;       // login requests get 503
    size_t loginReplyBytes = 0;  // pad the login reply to this size
    int loginTrickleMs = 0;      // send the login reply one byte every N ms
    int indexStatus = 200;       // 200, or the status the index page answers
    std::string indexCode;       // force the index's CAS code ("" = by the password)

    // The upgrade page: cas (the tag with upgCode), alert, ok (no tag),
    // large (the tag, the reply padded to upgReplyBytes), close (no reply),
    // hang (no reply, connection kept), quote500 (a 500 page whose body
    // quotes the success text), or a status: 301 400 404 501 503.
    std::string upgReply = "cas";
    std::string upgCode = "8000";
    char upgSeparator = ':';
    std::string upgAlert = "Wrong file";
    size_t upgReplyBytes = 1464;
    bool upgStall = false;  // stop reading after the request head
    int upgPaceMs = 0;      // take the upload 4096 bytes every N ms

    uint64_t romSize = 1u << 20;
    int64_t romResetAfter = -1;  // send this many bytes, then reset the connection
    bool romStall = false;       // read the request, then send nothing
    bool romUrgent = false;      // answer with one byte of urgent (out-of-band) data
    bool romEndless = false;     // go on sending past the range until the client closes
    int romTrickleMs = 0;        // send the range one byte every N ms

    bool keep = false;  // keep every exchange in memory (in-process tests)
};

struct HttpExchange {
    uint16_t port = 0;           // where it arrived
    std::string kind;            // login, index, upg, rom, other
    std::vector<uint8_t> bytes;  // everything the client sent on the connection
};

struct HttpUpload {
    bool wellFormed = false;      // part head and closing marker as expected
    std::vector<uint8_t> images;  // the bytes between them (kept with `keep`)
    uint64_t imageBytes = 0;
};

class HttpSim : public Component {
  public:
    HttpSim(RouterConfig router, HttpSimOptions options);
    ~HttpSim() override;

    bool start(std::string* error) override;
    void stop() override;

    // The ports actually listened on (after start).
    uint16_t port() const { return port_; }
    uint16_t redirectPort() const { return redirectPort_; }

    std::vector<HttpExchange> exchanges() const;
    // Waits until `count` exchanges are recorded (a client's connection is
    // recorded once the client has closed it); false when time runs out.
    bool WaitForExchanges(size_t count, std::chrono::milliseconds timeout) const;
    std::vector<HttpUpload> uploads() const;
    int connections() const { return connections_; }

  private:
    bool OpenOnce(std::string* error);
    bool Open(std::string* error);
    void Serve();
    void Handle(int fd, uint16_t port);
    void Record(HttpExchange exchange);

    RouterConfig router_;
    HttpSimOptions options_;
    int listen_ = -1;
    int redirectListen_ = -1;
    uint16_t port_ = 0;
    uint16_t redirectPort_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex startMutex_;  // start, the reboot watcher and stop
    int rebootWatch_ = 0;
    std::atomic<int> connections_{0};

    std::vector<uint8_t> rom_;  // the ROM image, made once at start

    // Router state between connections.
    bool passwordAccepted_ = false;
    int login404Left_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<HttpExchange> exchanges_;
    std::vector<HttpUpload> uploads_;
    size_t sequence_ = 0;
};

}  // namespace fw::sim
