// One UDP port of a simulated router that several components answer on.
//
// A router in recovery mode answers two things on UDP 69: the search's crash
// probe (a read request for "VN") and the boot loader's TFTP server (write
// requests). Only one socket can own the port, so it belongs to this
// dispatcher and each component hooks a handler into it:
//
//   auto port = SharedUdpPort::Acquire(address, 69, &error);
//   int id = port->AddHandler([&](const UdpDatagram& d, SharedUdpPort& p) {
//       if (!IsWriteRequest(d.bytes)) return false;  // not mine: ask the next handler
//       ...                                          // p.Send(...) to answer
//       return true;
//   });
//   ...
//   port->RemoveHandler(id);  // before the handler's owner goes away
//
// Components that acquire the same address and port share one dispatcher
// (the socket closes when the last one lets go). The discovery component
// binds 0.0.0.0 with --discovery-any (as in the lab) or --address=0.0.0.0;
// a component that then asks for the router's own address on that port gets
// the same wildcard dispatcher, which hears that address too. The other way
// round cannot share one socket: a specific address bound first makes the
// later wildcard bind fail ("Address already in use"), so the discovery
// component must start first (routersim starts components in the order
// their options are given: put --discovery before the TFTP server's).
// Handlers see `to` and `local` of each datagram and skip what is not theirs.
// Handlers run on the dispatcher's thread, one datagram at a time, in the
// order they were added; a handler must not add or remove handlers.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/byte_order.h"

namespace fw::sim {

struct UdpDatagram {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};      // the sender
    in_addr to{};            // the destination address it was sent to
    in_addr local{};         // our address on the interface it came in by
    uint16_t port = 0;       // the port it arrived on
    bool truncated = false;  // longer than the largest datagram we keep
};

std::string AddressText(in_addr a);
std::string EndpointText(const sockaddr_in& a);

class SharedUdpPort {
  public:
    using Handler = std::function<bool(const UdpDatagram&, SharedUdpPort&)>;

    // The dispatcher bound to `address`:`port`, made (and bound) on first
    // use. Port 0 binds a free port and is never shared; see port().
    static std::shared_ptr<SharedUdpPort> Acquire(const std::string& address, uint16_t port,
                                                  std::string* error);
    ~SharedUdpPort();
    SharedUdpPort(const SharedUdpPort&) = delete;
    SharedUdpPort& operator=(const SharedUdpPort&) = delete;

    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }

    int AddHandler(Handler handler);
    // Once this returns the handler is not running and will not run again.
    void RemoveHandler(int id);

    // Sends from this port; `source` picks our address (INADDR_ANY: the
    // system's choice). Safe from any thread.
    bool Send(Bytes bytes, const sockaddr_in& to, in_addr source);

  private:
    SharedUdpPort(std::string address, int fd, uint16_t port, int wakeRead, int wakeWrite);
    void Serve();
    void Dispatch(const UdpDatagram& d);

    std::string address_;
    int fd_;
    uint16_t port_;
    int wake_[2];
    std::thread thread_;
    std::mutex handlersMutex_;
    std::vector<std::pair<int, Handler>> handlers_;
    int nextId_ = 1;
};

}  // namespace fw::sim
