/*
 * Simulates a router's FTP server. One thread accepts connections and runs each session to its end
 * before taking the next, so the per-session fields (login, user, PORT target, image flags) are
 * reset as each session starts. A session reads lines with NextLine, records each command, and
 * answers through Reply, which the options can silence or delay. STOR and RETR connect back to the
 * client's PORT address through ConnectData and send their own replies. After each connection, an
 * image accepted in it is reported to the router's reboot hook, and a session count wakes
 * WaitForSessions.
 */
#include "tools/routersim/ftp/ftp_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/routersim/ftp/ftp_commands.h"
#include "tools/routersim/http/http_pages.h"

namespace fw::sim {

namespace {

// Longest single sleep in a reply delay, so stop() waits at most this long for a sleeping reply.
constexpr int kStepMs = 50;

bool SendAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed send stops the loop; a partial send moves on and sends the rest.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int Bound(const std::string& address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection from `from` (any port) to address:port, or -1.
int ConnectFrom(const std::string& from, uint32_t address, uint16_t port) {
    // Binding to `from` with port 0 first makes the connection leave from that address.
    const int fd = Bound(from, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closes `fd` within `ms` without sending anything.
bool ClosedUnread(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    // Data that arrives, or no event within `ms`, both count as false; only an orderly close or a
    // reset counts as closed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace

FtpSim::FtpSim(RouterConfig router, FtpSimOptions options)
    : router_(std::move(router)), options_(std::move(options)) {}

FtpSim::~FtpSim() {
    stop();
}

bool FtpSim::start(std::string* error) {
    listen_ = Bound(router_.address, options_.port);
    // Backlog 4: since sessions run one at a time, connections wait in the queue while a session
    // is running.
    if (listen_ < 0 || ::listen(listen_, 4) != 0) {
        *error = "cannot listen on " + router_.address + ":" + std::to_string(options_.port) +
                 ": " + std::strerror(errno);
        return false;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    // With port 0 in the options, this reads the port the system chose, which callers see as the
    // port.
    port_ = ntohs(sa.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void FtpSim::stop() {
    // A second call, or a call when start never got as far as the thread, does nothing, so the
    // destructor may call this again.
    if (!thread_.joinable()) return;
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listen_ = wake_[0] = wake_[1] = -1;
}

std::vector<std::string> FtpSim::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<FtpStoredFile> FtpSim::stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

bool FtpSim::WaitForSessions(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts every connection, including those refused while the router was rebooting.
    return ended_.wait_for(lock, timeout, [&] { return sessions_ >= count; });
}

void FtpSim::Record(const std::string& line) {
    std::lock_guard lock(mutex_);
    commands_.push_back(line);
    // On disk too, for the lab: which commands a run sent (a dry run's
    // login and QUIT, and no STOR or RETR).
    if (router_.recordDir.empty()) return;
    // Appends and closes on each line, so the log stays complete even if the process stops in the
    // middle of a session.
    if (FILE* f = std::fopen((router_.recordDir + "/ftp.log").c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void FtpSim::Serve() {
    while (!stopping_) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // After EINTR the events are not used, because the revents test below finds nothing set.
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (stopping_) break;
        if (!(p[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (Rebooting(router_)) {
            // A rebooting router has no FTP server: the connection is refused.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
            imageTaken_ = false;
            imageMarker_.reset();
            Session(fd);
        }
        ::close(fd);
        // Reported after the control connection is closed, and only for a STOR that the server
        // answered with 226 in this session.
        if (imageTaken_ && router_.reboot) router_.reboot->Accepted(imageMarker_);
        imageTaken_ = false;
        std::lock_guard lock(mutex_);
        ++sessions_;
        ended_.notify_all();
    }
}

bool FtpSim::Reply(int fd, const std::string& text) {
    // A silent server never writes, yet reports success so that the session goes on.
    if (options_.silent) return true;
    if (options_.replyDelay.count() > 0) {
        // Sleeps in steps so that stop() is not held up.
        for (auto left = options_.replyDelay; left.count() > 0 && !stopping_;
             left -= std::chrono::milliseconds(kStepMs))
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kStepMs)));
    }
    return SendAll(fd, text.data(), text.size());
}

void FtpSim::EndlessGreeting(int fd) {
    for (int i = 0; !stopping_; ++i) {
        if (!Reply(fd, "220-Welcome line " + std::to_string(i) + "\r\n")) return;
        pollfd p{fd, POLLIN, 0};
        // Polls for 20 ms between lines; a peer close (recv returns 0) ends the flood, and data it
        // sends is read and ignored.
        if (::poll(&p, 1, 20) > 0) {
            char c;
            if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) return;
        }
    }
}

bool FtpSim::NextLine(int fd, std::string& pending, std::string* line) {
    char chunk[4096];
    size_t lf;
    while ((lf = pending.find('\n')) == std::string::npos) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The idle timeout applies only after login; before login, and with idleClose 0, the wait
        // has no limit.
        const bool idleBound = loggedIn_ && options_.idleClose.count() > 0;
        const int ready = ::poll(p, 2, idleBound ? int(options_.idleClose.count()) : -1);
        if (ready < 0 && errno != EINTR) return false;
        if (stopping_) return false;
        if (ready == 0 && idleBound) {
            // A router that drops an idle login, as many do.
            Reply(fd, "421 Timeout.\r\n");
            return false;
        }
        // Readiness from the wake pipe alone goes back round the loop, where stopping_ is checked
        // again.
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        pending.append(chunk, static_cast<size_t>(n));
    }
    *line = pending.substr(0, lf);
    pending.erase(0, lf + 1);
    // Lines may end in LF or CRLF; the CR is removed so verbs and arguments compare cleanly.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

void FtpSim::Session(int fd) {
    loggedIn_ = false;
    user_.clear();
    dataAddress_ = 0;
    dataPort_ = 0;
    // Endless and refuse end the session without reading any commands.
    if (options_.greeting == "endless") return EndlessGreeting(fd);
    if (!Reply(fd, GreetingText(options_.greeting, router_.module))) return;
    if (options_.greeting == "refuse") return;

    std::string pending;
    std::string line;
    while (!stopping_) {
        if (!NextLine(fd, pending, &line)) return;
        Record(line);

        const FtpCommandLine cmd = SplitCommand(line);
        std::string reply;
        if (cmd.verb == "USER") {
            user_ = cmd.argument;
            loggedIn_ = false;
            reply = options_.userReply == 230 ? "230 User logged in.\r\n"
                                              : "331 Password required for " + user_ + ".\r\n";
            // userReply 230 logs the user in at USER, with no password; any other setting asks for
            // PASS.
            loggedIn_ = options_.userReply == 230;
        } else if (cmd.verb == "PASS") {
            const bool ok =
                !options_.refuseLogin && user_ == "root" && cmd.argument == router_.password;
            loggedIn_ = ok;
            reply = ok ? "230 User root logged in.\r\n" : "530 Login incorrect.\r\n";
        } else if (cmd.verb == "QUIT") {
            // quitReply 0 closes without any reply.
            if (options_.quitReply == 221)
                Reply(fd, "221 Goodbye.\r\n");
            else if (options_.quitReply != 0)
                Reply(fd, std::to_string(options_.quitReply) + " QUIT failed.\r\n");
            return;
        } else if (!loggedIn_) {
            reply = "530 Please login with USER and PASS.\r\n";
        } else if (cmd.verb == "PORT") {
            if (ParsePortArgument(cmd.argument, &dataAddress_, &dataPort_)) {
                reply = "200 PORT command successful.\r\n";
            } else {
                // A bad PORT clears the target, so a later STOR or RETR gets 425 rather than using
                // the previous address.
                dataPort_ = 0;
                reply = "501 Illegal PORT command.\r\n";
            }
        } else if (cmd.verb == "TYPE") {
            // Our client never sends it; other clients (curl) do.
            reply = "200 Type set to " + cmd.argument + ".\r\n";
        } else if (cmd.verb == "PWD") {
            reply = "257 \"/\" is the current directory.\r\n";
        } else if (cmd.verb == "NOOP") {
            reply = "200 NOOP ok.\r\n";
        } else if (cmd.verb == "STOR") {
            if (!Store(fd, cmd.argument)) return;
            // Store and Retrieve send their own replies; false from them ends the session.
            continue;
        } else if (cmd.verb == "RETR") {
            if (!Retrieve(fd, cmd.argument)) return;
            continue;
        } else {
            reply = "502 Command not implemented.\r\n";
        }
        if (!Reply(fd, reply)) return;
    }
}

int FtpSim::ConnectData() {
    if (dataPort_ == 0) return -1;
    if (options_.foreignFirst) {
        const int foreign = ConnectFrom(options_.foreignAddress, dataAddress_, dataPort_);
        if (foreign >= 0) {
            // The foreign connection is counted only when the client closes it without reading,
            // within two seconds.
            if (ClosedUnread(foreign, 2000)) ++foreignConnections_;
            ::close(foreign);
        }
    }
    const int fd = ConnectFrom(router_.address, dataAddress_, dataPort_);
    dataPort_ = 0;  // one PORT, one data connection
    return fd;
}

// The final STOR reply as the router under test delivers it: in two
// reads, a byte per segment, or with a bare LF.
bool FtpSim::ReplyShaped(int fd, std::string text) {
    const std::string& shape = options_.storFinalShape;
    // Removes the CR before the final LF: "226 Transfer complete.\r\n" is sent ending in a bare
    // "\n".
    if (shape == "lf") text.erase(text.size() - 2, 1);
    if (shape != "split" && shape != "bytes") return Reply(fd, text);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // split: the code and the rest, apart; bytes: one byte a segment.
    const size_t piece = shape == "split" ? 2 : 1;
    const auto pause = std::chrono::milliseconds(shape == "split" ? 100 : 2);
    for (size_t at = 0; at < text.size();) {
        // Split sends "22", waits 100 ms, then the rest; bytes sends each byte with a 2 ms pause.
        const size_t n = at == 0 || shape == "bytes" ? piece : text.size() - at;
        if (!SendAll(fd, text.data() + at, std::min(n, text.size() - at))) return false;
        at += n;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

bool FtpSim::Store(int fd, const std::string& name) {
    if (options_.storReply != 150) {
        // 421 says the server closes the connection, and it does.
        return Reply(fd, StorRefusal(options_.storReply, name)) && options_.storReply != 421;
    }
    if (!SafeRemoteName(name)) return Reply(fd, "553 Could not create file.\r\n");
    if (dataPort_ == 0) return Reply(fd, "425 Use PORT first.\r\n");
    const std::string opening = "150 Opening BINARY mode data connection for " + name + ".\r\n";
    if (options_.storFinalShape == "with150") {
        // The verdict comes at once, in the 150's segment, while the client
        // still sends; the data connection closes unread.
        const int data = ConnectData();
        // The 150 and the verdict go out in one send, so they can arrive in the same segment.
        const bool sent = Reply(fd, opening + StorFinalText(options_.storFinal));
        if (data >= 0) ::close(data);
        return sent;
    }
    if (!Reply(fd, opening)) return false;
    // The client is told to expect data, but no connection is made; the session goes on.
    if (options_.noDataConnection) return true;
    const int data = ConnectData();
    if (data < 0) return Reply(fd, "425 Can't open data connection.\r\n");

    FtpStoredFile file;
    file.name = name;
    std::ofstream out;
    if (!router_.recordDir.empty())
        out.open(router_.recordDir + "/" + name, std::ios::binary | std::ios::trunc);
    char chunk[65536];
    bool complete = false;
    FirmwareMarker marker;
    while (!stopping_) {
        pollfd p[2] = {{data, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (stopping_) break;
        const ssize_t n = ::recv(data, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only an orderly close of the data connection counts as a complete upload; a read
            // error counts as aborted.
            complete = n == 0;
            break;
        }
        file.size += static_cast<uint64_t>(n);
        marker.Feed(reinterpret_cast<const uint8_t*>(chunk), static_cast<size_t>(n));
        if (out) out.write(chunk, n);
        if (options_.keep) file.bytes.insert(file.bytes.end(), chunk, chunk + n);
        // With storResetAfter 0, the first chunk read triggers the reset.
        if (options_.storResetAfter >= 0 &&
            file.size >= static_cast<uint64_t>(options_.storResetAfter)) {
            // A router that falls over in the middle of the image: both
            // connections end with a reset.
            const linger reset{1, 0};
            ::setsockopt(data, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(data);
            // Returns without recording the file or sending a final reply, and the session ends.
            return false;
        }
    }
    ::close(data);
    out.close();
    {
        std::lock_guard lock(mutex_);
        // Recorded even when aborted, so callers can see how much arrived.
        stored_.push_back(std::move(file));
    }
    if (!complete) return Reply(fd, "426 Connection closed; transfer aborted.\r\n");
    if (router_.reboot && router_.reboot->RejectsImages())
        return ReplyShaped(fd, StorFinalText(429));
    if (options_.storFinal == 226) {
        imageTaken_ = true;
        // Keeps the marker of the first image accepted in the session.
        if (!imageMarker_) imageMarker_ = marker.text();
    }
    return ReplyShaped(fd, StorFinalText(options_.storFinal));
}

bool FtpSim::Retrieve(int fd, const std::string& name) {
    uint64_t start = 0, length = 0;
    // Compares with romSize minus start, so start plus length cannot overflow: with romSize
    // 1048576, "0#1048576" is served and "1048576#1" is refused.
    if (!ParseRomName(name, &start, &length) || start > options_.romSize ||
        length > options_.romSize - start)
        return Reply(fd, "550 " + name + ": No such file or directory.\r\n");
    if (options_.retrReply != 150) return Reply(fd, StorRefusal(options_.retrReply, name));
    if (dataPort_ == 0) return Reply(fd, "425 Use PORT first.\r\n");
    if (!Reply(fd, "150 Opening BINARY mode data connection for " + name + " (" +
                       std::to_string(length) + " bytes).\r\n"))
        return false;
    if (options_.noDataConnection) return true;
    const int data = ConnectData();
    if (data < 0) return Reply(fd, "425 Can't open data connection.\r\n");

    uint64_t limit = length;
    // Stall and cut both stop sending at their byte count, and the smaller limit wins; overrun
    // replaces both.
    if (options_.retrStallAfter >= 0) limit = std::min<uint64_t>(limit, options_.retrStallAfter);
    if (options_.retrCutAfter >= 0) limit = std::min<uint64_t>(limit, options_.retrCutAfter);
    // Sending stops only when a send fails, such as when the client closes, or when the server
    // stops.
    if (options_.retrOverrun) limit = UINT64_MAX;  // until the client stops reading
    std::vector<uint8_t> block(65536);
    bool ok = true;
    uint64_t sent = 0;
    // On a failed send the bytes are not counted, and the loop ends.
    while (sent < limit && ok && !stopping_) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), limit - sent));
        FillRom(start + sent, block.data(), n);
        ok = SendAll(data, block.data(), n);
        if (ok) sent += n;
    }
    // Cut and overrun close the data connection right away; the final reply then depends only on
    // whether every send succeeded.
    if (options_.retrOverrun || options_.retrCutAfter >= 0) {
        ::close(data);
        if (!ok) return Reply(fd, "426 Connection closed; transfer aborted.\r\n");
        return Reply(fd, StorFinalText(options_.retrFinal));
    }
    if (limit < length) {
        // Stalls with the data connection open until the client gives up.
        pollfd p[2] = {{data, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(p, 2, -1);
        ::close(data);
        // After stop() no reply is sent, and the session ends.
        return !stopping_ && Reply(fd, "426 Connection closed; transfer aborted.\r\n");
    }
    ::close(data);
    // A send failed during a full-length transfer.
    if (!ok) return Reply(fd, "426 Connection closed.\r\n");
    return Reply(fd, StorFinalText(options_.retrFinal));
}

}  // namespace fw::sim
