#include "tests/fuzz/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace fwfuzz {

namespace {

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

}  // namespace

Script SplitScript(std::string_view input) {
    Script script;
    for (const std::string& connection : Split(input, "|#|"))
        script.push_back(Split(connection, "|~|"));
    return script;
}

LoopbackPeer::LoopbackPeer(Script script) : script_(std::move(script)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();  // the harness itself cannot run: not a finding
    port_ = ntohs(addr.sin_port);
    const std::string portText = std::to_string(port_);
    for (auto& pieces : script_)
        for (std::string& piece : pieces)
            for (size_t at = piece.find("$P"); at != std::string::npos; at = piece.find("$P", at))
                piece.replace(at, 2, portText);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackPeer::~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

// Short slices so that the owner's stop ends every wait quickly.
bool LoopbackPeer::Wait(int fd, short events) {
    while (!stop_) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, 20);
        if (n > 0) return true;
        if (n < 0) return false;
    }
    return false;
}

void LoopbackPeer::Serve() {
    ServeScript();
    // A client that asks for more than the script holds is refused at once
    // rather than left waiting for a reply.
    close(listenFd_);
    listenFd_ = -1;
}

void LoopbackPeer::ServeScript() {
    for (const auto& pieces : script_) {
        if (!Wait(listenFd_, POLLIN)) return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool first = true;
        for (const std::string& piece : pieces) {
            if (!first) std::this_thread::sleep_for(std::chrono::microseconds(300));
            first = false;
            size_t sent = 0;
            while (sent < piece.size()) {
                const ssize_t n = send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        }
        shutdown(fd, SHUT_WR);
        // Read what the client sends until it closes, so closing never
        // resets the connection under a reply it has not read yet.
        char sink[4096];
        while (Wait(fd, POLLIN) && recv(fd, sink, sizeof sink, 0) > 0) {
        }
        close(fd);
    }
}

}  // namespace fwfuzz
