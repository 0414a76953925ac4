/*
 * Runs one UDP socket per address and port and hands each datagram it receives to the handlers
 * hooked into it. Acquire finds a live dispatcher in a process-wide registry of weak pointers, or
 * binds a new socket, starts its thread and records it. That thread, Serve, waits on the socket
 * and a wake pipe, reads each datagram with its destination addresses, and calls the handlers in
 * order under the handlers mutex. The destructor writes to the pipe to end the thread and then
 * closes the socket, so the port is freed once the last owner drops its pointer.
 */
#include "tools/routersim/discovery/shared_udp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace fw::sim {

namespace {

// Larger than any datagram a router here is asked to read (TFTP DATA of
// the largest block size among them).
constexpr size_t kMaxDatagram = 65536;

std::mutex g_registryMutex;
// Keys are the address text and the bound port. Entries hold weak pointers, so the registry never
// keeps a socket open, and an entry whose dispatcher is gone fails lock() and is overwritten by
// the next bind.
std::map<std::pair<std::string, uint16_t>, std::weak_ptr<SharedUdpPort>>& Registry() {
    static std::map<std::pair<std::string, uint16_t>, std::weak_ptr<SharedUdpPort>> r;
    return r;
}

}  // namespace

std::string AddressText(in_addr a) {
    // INET_ADDRSTRLEN holds the longest dotted quad plus its terminator, so the text always fits.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string EndpointText(const sockaddr_in& a) {
    // The port is stored in network order and is converted for display, giving "a.b.c.d:69".
    return AddressText(a.sin_addr) + ":" + std::to_string(ntohs(a.sin_port));
}

std::shared_ptr<SharedUdpPort> SharedUdpPort::Acquire(const std::string& address, uint16_t port,
                                                      std::string* error) {
    std::lock_guard lock(g_registryMutex);
    // Port 0 asks the system for a free port, which no lookup can match, so it always makes a new
    // socket.
    if (port != 0) {
        // A dispatcher on the wildcard address already hears every address
        // of this port, so it serves a component that asks for one of them.
        for (const std::string& a : {address, std::string("0.0.0.0")})
            if (auto it = Registry().find({a, port}); it != Registry().end())
                if (auto existing = it->second.lock()) return existing;
    }

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        *error = "bad address " + address;
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot open a UDP socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Where each datagram was sent to, so a reply can come from that address.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // getsockname below overwrites `a` with the bound address, which is how a port-0 bind learns
    // the port it was given.
    socklen_t len = sizeof a;
    int wake[2] = {-1, -1};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(wake, O_CLOEXEC) != 0) {
        *error = "cannot use UDP " + address + " port " + std::to_string(port) + ": " +
                 std::strerror(errno);
        ::close(fd);
        // The pipe is made last, so no pipe ends need closing on this path.
        return nullptr;
    }
    std::shared_ptr<SharedUdpPort> made(
        new SharedUdpPort(address, fd, ntohs(a.sin_port), wake[0], wake[1]));
    // Registered under the port actually bound, not the port asked for.
    Registry()[{address, made->port()}] = made;
    return made;
}

SharedUdpPort::SharedUdpPort(std::string address, int fd, uint16_t port, int wakeRead,
                             int wakeWrite)
    : address_(std::move(address)), fd_(fd), port_(port), wake_{wakeRead, wakeWrite} {
    // Serve starts once all members are set; every member it reads is initialised before this
    // line.
    thread_ = std::thread([this] { Serve(); });
}

SharedUdpPort::~SharedUdpPort() {
    const char c = 'x';
    // The wake byte makes Serve's poll return through its pipe branch; the result is ignored
    // because the join follows either way.
    if (::write(wake_[1], &c, 1) < 0) {
    }
    thread_.join();
    for (int fd : {fd_, wake_[0], wake_[1]}) ::close(fd);
}

int SharedUdpPort::AddHandler(Handler handler) {
    std::lock_guard lock(handlersMutex_);
    handlers_.emplace_back(nextId_, std::move(handler));
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    return nextId_++;
}

void SharedUdpPort::RemoveHandler(int id) {
    std::lock_guard lock(handlersMutex_);
    // Takes the same mutex that Dispatch holds while handlers run, so this waits for a running
    // handler to finish.
    std::erase_if(handlers_, [id](const auto& h) { return h.first == id; });
}

bool SharedUdpPort::Send(Bytes bytes, const sockaddr_in& to, in_addr source) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // With INADDR_ANY no control message is attached and the kernel picks the source address;
    // otherwise ipi_spec_dst sets the source, such as the address a broadcast request was sent to.
    if (source.s_addr != INADDR_ANY) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = source;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    // Non-blocking: a full send buffer makes this fail, and true means the whole datagram left in
    // one call.
    return ::sendmsg(fd_, &msg, MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
}

void SharedUdpPort::Serve() {
    std::vector<uint8_t> buf(kMaxDatagram);
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // An interrupted poll is retried; any other poll error ends the thread, and datagrams are
        // no longer read.
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe, including a hang-up, stops the loop before more datagrams
        // are read.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;

        UdpDatagram d;
        d.port = port_;
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_name = &d.from;
        msg.msg_namelen = sizeof d.from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        // A failed read, such as one that would block, is skipped and the loop polls again.
        if (n < 0) continue;
        // With MSG_TRUNC, n is at most the buffer size, and only the first kMaxDatagram bytes are
        // kept.
        d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
        d.bytes.assign(buf.begin(), buf.begin() + n);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // ipi_addr is the destination in the packet header, which may be a broadcast address;
            // ipi_spec_dst is this host's own address on the arriving interface, usable as a reply
            // source.
            d.to = info.ipi_addr;
            d.local = info.ipi_spec_dst;
        }
        Dispatch(d);
    }
}

void SharedUdpPort::Dispatch(const UdpDatagram& d) {
    std::lock_guard lock(handlersMutex_);
    // The first handler that returns true takes the datagram; if none does, it is dropped.
    for (auto& [id, handler] : handlers_)
        if (handler(d, *this)) return;
}

}  // namespace fw::sim
