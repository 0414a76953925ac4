// lab_probe: the desk's view of the lab, for the lab's own tests. Sends one
// search request and prints every reply that comes back, or echoes hosts.
// Run it only inside the lab (tests/lab/lab.sh): it broadcasts.
//
//   lab_probe discovery|default|boot|crash <target> [--port=N] [--wait=MS]
//       one line per reply, sorted:
//       <sender address>:<port> <size> <module text> | <description text>
//   lab_probe ping <address>...
//       one line per address: <address> answered|silent
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/icmp_echo.h"
#include "platform/recording_seams.h"

namespace {

using fw::Bytes;

// One kind of request: the UDP port it goes to, the local port to bind, the bytes sent, and the
// reply offsets where its two texts start; a descriptionAt of 0 means the reply has no
// description.
struct Kind {
    const char* name;
    uint16_t port;
    uint16_t localPort;  // 0: any
    std::vector<uint8_t> request;
    size_t moduleAt, descriptionAt;
};

// A zero-filled request of 548 bytes, with its first three bytes set and a text written into the
// 16-byte field at offset 108.
std::vector<uint8_t> BootRequest() {
    std::vector<uint8_t> r(548, 0);
    r[0] = 0xC0, r[1] = 0x01, r[2] = 0x01;
    fw::PutFixedText(r, 108, 16, "Maudie");
    return r;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: lab_probe discovery|default|boot|crash <target> [--port=N] "
                 "[--wait=MS]\n       lab_probe ping <address>...\n");
    // Status 2 marks a usage error, apart from 1 for a failed send or a logged ping problem.
    return 2;
}

// Bytes outside printable ASCII become '?', so binary in a reply cannot break the
// one-line-per-reply output.
std::string Printable(const std::string& s) {
    std::string out;
    for (char c : s) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

int Probe(const Kind& kind, const std::string& target, uint16_t port, int waitMs) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Without SO_BROADCAST the kernel refuses a send to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A localPort of 0 lets the kernel pick the source port; only the boot kind asks for a fixed
    // one.
    local.sin_port = htons(kind.localPort);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The steps run in order (bind, address parse, send), and the first one that fails ends the
    // probe with status 1 and the errno text.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1 ||
        sendto(fd, kind.request.data(), kind.request.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
        std::fprintf(stderr, "lab_probe: cannot send to %s:%u: %s\n", target.c_str(), port,
                     std::strerror(errno));
        return 1;
    }
    std::vector<std::string> lines;
    // The deadline is fixed once, so arriving replies do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to recompute the time left, which ends the
        // loop once the deadline has passed.
        if (poll(&p, 1, static_cast<int>(left)) != 1) continue;
        // A datagram longer than 2048 bytes arrives cut to 2048, and n counts only what was kept.
        std::vector<uint8_t> buf(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        const Bytes reply(buf.data(), static_cast<size_t>(n));
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        std::string line = std::string(address) + ":" + std::to_string(ntohs(from.sin_port)) + " " +
                           std::to_string(n);
        // Texts run to their zero or to the end of what arrived.
        line += " " + Printable(fw::ReadFixedText(reply, kind.moduleAt, reply.size()));
        // Only kinds with a description offset print the part after the bar.
        if (kind.descriptionAt)
            line += " | " + Printable(fw::ReadFixedText(reply, kind.descriptionAt, reply.size()));
        lines.push_back(line);
    }
    close(fd);
    // Sorting makes the output independent of the order in which replies arrived.
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) std::printf("%s\n", l.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "ping") {
        fw::RecordingLog log;
        fw::Pinger pinger(fw::kEchoTimeoutMs, &log);
        for (int i = 2; i < argc; ++i)
            std::printf("%s %s\n", argv[i], pinger.Echo(argv[i]) ? "answered" : "silent");
        for (const std::string& l : log.lines) std::fprintf(stderr, "lab_probe: %s\n", l.c_str());
        // The status reflects only whether the pinger logged anything, not how many addresses
        // answered.
        return log.lines.empty() ? 0 : 1;
    }
    // The two port-9 kinds share reply offsets and differ only in their request bytes; boot goes
    // from local port 68 to port 67.
    const Kind kinds[] = {
        {"discovery", 9, 0, {'Q', 'D', 0, 0}, 44, 12},
        {"default", 9, 0, {'Q', 'Q', 0}, 44, 12},
        {"boot", 67, 68, BootRequest(), 108, 140},
        {"crash", 69, 0, {0, 1, 'V', 'N', 0, 'o', 'c', 't', 'e', 't', 0}, 4, 0},
    };
    const Kind* kind = nullptr;
    // There is no break, but the names are distinct, so at most one kind matches.
    for (const Kind& k : kinds)
        if (command == k.name) kind = &k;
    if (!kind) return Usage();
    uint16_t port = kind->port;
    int waitMs = 300;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // atoi yields 0 for text that is not a number, and the cast wraps larger values:
        // --port=70000 sends to port 4464.
        if (a.rfind("--port=", 0) == 0)
            port = static_cast<uint16_t>(std::atoi(a.c_str() + 7));
        else if (a.rfind("--wait=", 0) == 0)
            waitMs = std::atoi(a.c_str() + 7);
        else
            return Usage();
    }
    return Probe(*kind, argv[2], port, waitMs);
}
