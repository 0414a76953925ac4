// The TCP session and request client against the simulated router's web
// server on loopback: the receive rules, failures with their texts, and the
// bounds that keep a silent router from freezing the caller.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "http/rom_request.h"
#include "net/http_client.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"
#include "tests/http/sim_router.h"
#include "tools/routersim/http/http_pages.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::SimRouter;

// Bounds used by the timing tests; the failure texts below quote its 300 ms values for connecting,
// receiving and sending.
constexpr NetLimits kQuick{100ms, 300ms, 300ms};

// The simulated router's ROM bytes from start, the body a ROM request is expected to return.
std::vector<uint8_t> Rom(uint32_t start, size_t count) {
    std::vector<uint8_t> v(count);
    sim::FillRom(start, v.data(), count);
    return v;
}

class NetSessionFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // Each test gets its own temporary directory under the root the environment names; if it
        // cannot be made, the test stops in SetUp.
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
    }
    std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }
    std::unique_ptr<TempDir> dir_;
};

// Asks the router for `count` ROM bytes and reads the reply into a buffer of
// `capacity` bytes.
struct BufferRead {
    // What ReceiveToBuffer returned: the count of bytes read, or -1 with the text in error.
    int32_t result;
    std::string error;
    std::vector<uint8_t> buffer;
};
BufferRead ReadRom(uint16_t port, uint32_t count, size_t capacity, const char* password = "admin") {
    HttpClient client;
    const RomRequest req = BuildRomRequest(0, count, password);
    EXPECT_EQ(client.SendRequest(req.data(), req.size(), "127.0.0.1", port), 1) << client.LastError;
    // The buffer is filled with 0xEE first, so any zero found afterwards was written by the
    // receive.
    BufferRead r{0, {}, std::vector<uint8_t>(capacity, 0xEE)};
    r.result = client.ReceiveToBuffer(r.buffer);
    r.error = client.LastError;
    return r;
}

TEST(NetSession, BufferTakesAtMostCapacityMinusTwoBytes) {
    SimRouter router;
    // A capacity of 1465 takes 1463 data bytes (1465 - 2) and puts the terminating zero right
    // after them.
    const BufferRead fits = ReadRom(router.port(), 1463, 1465);
    ASSERT_EQ(fits.result, 1463) << fits.error;
    EXPECT_TRUE(std::equal(fits.buffer.begin(), fits.buffer.begin() + 1463, Rom(0, 1463).begin()));
    EXPECT_EQ(fits.buffer[1463], 0);

    // One byte more than that is refused as a whole with -1, not cut short.
    const BufferRead over = ReadRom(router.port(), 1464, 1465);
    EXPECT_EQ(over.result, -1);
    EXPECT_EQ(over.error, "Read Data grater than receive buffer!");
    EXPECT_EQ(over.buffer.back(), 0);  // still terminated inside the buffer

    // A reply spread over many receives is put together in order.
    const BufferRead big = ReadRom(router.port(), 30000, 35160);
    ASSERT_EQ(big.result, 30000) << big.error;
    EXPECT_TRUE(std::equal(big.buffer.begin(), big.buffer.begin() + 30000, Rom(0, 30000).begin()));
    EXPECT_EQ(big.buffer[30000], 0);
}

TEST(NetSession, CloseWithoutDataIsAnError) {
    SimRouter router;  // a wrong password proof is answered by a plain close
    // The close comes with no byte of data; this fails the receive and still leaves the buffer
    // terminated at index 0.
    const BufferRead r = ReadRom(router.port(), 100, 1465, "wrong");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, "Read Data error!");
    EXPECT_EQ(r.buffer[0], 0);
}

TEST_F(NetSessionFiles, DataThenResetCountsAsTheReply) {
    sim::HttpSimOptions o;
    // The simulator sends 5000 of the 10000 bytes asked for and then resets the connection.
    o.romResetAfter = 5000;
    SimRouter router(o);
    HttpClient client;
    const RomRequest req = BuildRomRequest(0, 10000, "admin");
    ASSERT_EQ(client.SendRequest(req.data(), req.size(), "127.0.0.1", router.port()), 1);
    std::vector<uint8_t> got;
    bool beyond = false;
    // Collects every delivered piece in order; returning 0 each time lets the receive go on.
    const auto take = [&got](const uint8_t* data, size_t n) {
        got.insert(got.end(), data, data + n);
        return 0;
    };
    // The reset after data ends the receive with the 5000 bytes that came, not with an error.
    EXPECT_EQ(client.Session.ReceiveUpTo(10000, take, &beyond), 5000) << client.LastError;
    EXPECT_EQ(got, Rom(0, 5000));
}

TEST(NetSession, SendOfNothingSendsNothing) {
    SimRouter router;
    {
        TcpSession s;
        ASSERT_EQ(s.OpenSocket(), 1);
        ASSERT_EQ(s.ConnectTo("127.0.0.1", router.port()), 1);
        // A length of zero or below sends nothing and returns 0 rather than failing.
        EXPECT_EQ(s.SendData("GET /ROM ", 0, nullptr), 0);
        EXPECT_EQ(s.SendData("GET /ROM ", -5, nullptr), 0);
    }
    // The session's scope has closed the connection, so the exchange is complete and shows no
    // bytes.
    EXPECT_EQ(router.Request(0), "");
}

TEST(NetSession, CallsWithoutASocket) {
    TcpSession s;
    std::vector<uint8_t> buf(16, 0xEE);
    // With no OpenSocket the session has no socket, and the failure is reported under the Winsock
    // number 10038.
    EXPECT_EQ(s.SendData("x", 1, nullptr), -1);
    EXPECT_EQ(s.LastError, "Send Socket Error: 10038 Socket operation on nonsocket.");
    EXPECT_EQ(s.ReceiveToBuffer(buf), -1);
    EXPECT_EQ(s.LastError, "INVALID_SOCKET in receive data.");
    // The receive still terminates the buffer at index 0 before failing.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(s.ConnectTo("127.0.0.1", 80), -1);
    EXPECT_EQ(s.LastError, "Failed to connect socket to IP : 127.0.0.1 and port : 80");
}

TEST(NetSession, ConnectFailures) {
    const uint16_t closed = test::ClosedPort();
    HttpClient client;
    EXPECT_EQ(client.SendRequest("x", 1, "127.0.0.1", closed), -1);
    EXPECT_EQ(client.LastError,
              "Failed to connect socket to IP : 127.0.0.1 and port : " + std::to_string(closed));
    // A text that is not an address gets the same connect failure text as a refused port.
    EXPECT_EQ(client.SendRequest("x", 1, "not.an.address", 80), -1);
    EXPECT_EQ(client.LastError, "Failed to connect socket to IP : not.an.address and port : 80");
}

// A listener whose queue is full drops further handshakes: the connect
// would hang for ever without its bound.
TEST(NetSession, ConnectToARouterThatNeverAnswersIsBounded) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The listener never accepts, so with a backlog of 0 the two filler connections below fill its
    // queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const uint16_t port = ntohs(a.sin_port);
    std::vector<std::unique_ptr<TcpSession>> fillers;
    // The fillers stay in the vector so their connections keep holding the queue until the test
    // ends.
    for (int i = 0; i < 2; ++i) {  // fill the accept queue
        fillers.push_back(std::make_unique<TcpSession>(kQuick));
        fillers.back()->OpenSocket();
        fillers.back()->ConnectTo("127.0.0.1", port);
    }
    TcpSession s(kQuick);
    ASSERT_EQ(s.OpenSocket(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    // With no answer, the connect gives up at kQuick's 300 ms bound and adds that bound to its
    // text.
    EXPECT_EQ(s.ConnectTo("127.0.0.1", port), -1);
    // Three seconds is a loose ceiling over the 300 ms bound, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(s.LastError, "Failed to connect socket to IP : 127.0.0.1 and port : " +
                               std::to_string(port) + " (no answer within 300 ms)");
    ::close(listener);
}

TEST_F(NetSessionFiles, SilentRouterEndsTheReceive) {
    sim::HttpSimOptions o;
    // The simulator takes the request but never sends a byte of the reply.
    o.romStall = true;
    SimRouter router(o);
    {
        // The inner scope closes the client before the router is stopped.
        HttpClient client(kQuick);
        const RomRequest req = BuildRomRequest(0, 10, "admin");
        ASSERT_EQ(client.SendRequest(req.data(), req.size(), "127.0.0.1", router.port()), 1);
        std::vector<uint8_t> buf(1465);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ReceiveToBuffer(buf), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
        // The receive gives up after 300 ms of silence instead of waiting for ever.
        EXPECT_EQ(client.LastError, "No data from router for 300 ms in receive data.");
    }
}

// Urgent data is the exceptional condition a receive wait reports.
TEST_F(NetSessionFiles, UrgentDataFailsTheReceive) {
    sim::HttpSimOptions o;
    // The simulator sends urgent data on the reply.
    o.romUrgent = true;
    SimRouter router(o);
    {
        HttpClient client(kQuick);
        const RomRequest req = BuildRomRequest(0, 10, "admin");
        ASSERT_EQ(client.SendRequest(req.data(), req.size(), "127.0.0.1", router.port()), 1);
        std::vector<uint8_t> buf(1465);
        EXPECT_EQ(client.ReceiveToBuffer(buf), -1);
        EXPECT_EQ(client.LastError, "Unexcept condition to receive data ");
    }
}

TEST(NetSession, RouterThatStopsReadingEndsTheSend) {
    sim::HttpSimOptions o;
    // The simulator stops reading the upload body.
    o.upgStall = true;
    SimRouter router(o);
    // The declared length is larger than anything sent, so the router has no cause to close on its
    // own.
    const std::string head = "POST /upg HTTP/1.0\r\nContent-Length: 100000000\r\n\r\n";
    // 32 MiB (33554432 bytes) is more than the socket buffers hold, so the send must block once
    // the router stops reading.
    std::vector<uint8_t> body(32 << 20, 'x');
    TcpSession s(kQuick);
    ASSERT_EQ(s.OpenSocket(), 1);
    ASSERT_EQ(s.ConnectTo("127.0.0.1", router.port()), 1);
    ASSERT_EQ(s.SendData(head.data(), static_cast<int32_t>(head.size()), nullptr),
              static_cast<int32_t>(head.size()));
    RecordingProgress progress;
    const auto t0 = std::chrono::steady_clock::now();
    // Progress moved but did not reach the end: part of the body went out before the send gave up.
    EXPECT_EQ(s.SendData(body.data(), static_cast<int32_t>(body.size()), &progress), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(s.LastError, "Router took no data for 300 ms in send data.");
    EXPECT_GT(progress.position, 0);
    EXPECT_LT(progress.position, static_cast<int>(body.size()));
}

// The router drops the connection while a large block is still going out:
// the send fails with its text, and no SIGPIPE ends the test program.
TEST(NetSession, RouterThatDropsTheConnectionFailsTheSend) {
    SimRouter router;
    // A wrong password is answered by a close, so the rest of the 32 MiB block is written to a
    // dropped connection.
    const RomRequest bad = BuildRomRequest(0, 10, "wrong");  // answered by a close
    std::vector<uint8_t> block(bad.begin(), bad.end());
    block.resize(32 << 20, 'x');
    TcpSession s;
    ASSERT_EQ(s.OpenSocket(), 1);
    ASSERT_EQ(s.ConnectTo("127.0.0.1", router.port()), 1);
    EXPECT_EQ(s.SendData(block.data(), static_cast<int32_t>(block.size()), nullptr), -1);
    // The expected text carries 10054, the number a broken pipe maps to in the socket error tests.
    EXPECT_EQ(s.LastError, "Send Data Error: 10054 Connection reset by peer.");
}

}  // namespace
}  // namespace fw
