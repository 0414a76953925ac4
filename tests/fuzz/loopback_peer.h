// A scripted TCP peer on 127.0.0.1 for the targets whose parsers read from a
// socket. The input is a script: connections separated by "|#|", and the
// pieces sent on one connection separated by "|~|" (each piece is its own
// write, so the reader sees the reply split across reads). "$P" in a piece
// becomes the peer's own port, so a redirect can point back at it. After
// its pieces the peer closes its sending side and waits for the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fwfuzz {

using Script = std::vector<std::vector<std::string>>;

Script SplitScript(std::string_view input);

class LoopbackPeer {
  public:
    explicit LoopbackPeer(Script script);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return port_; }

  private:
    void Serve();
    void ServeScript();
    bool Wait(int fd, short events);

    Script script_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace fwfuzz
