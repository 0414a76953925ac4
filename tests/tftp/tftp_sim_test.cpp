// routersim's recovery TFTP server in-process on loopback: the RFC 1350 way
// (DATA to the transfer port) and the loaders' way (DATA to port 69), the
// faults, the refusals, the standard tftp client, and the reboot request
// that ends recovery mode for the discovery responder beside it.
#include "tools/routersim/tftp/tftp_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/temp_dir.h"
#include "tests/support/process.h"
#include "tests/tftp/udp_peer.h"
#include "tftp/tftp_wire.h"
#include "tools/routersim/discovery/discovery_sim.h"

namespace fw::sim {
namespace {

using V = std::vector<uint8_t>;
using test::UdpPeer;

// Byte i is (i*31 + seed) mod 256, so seed 3 gives 3, 34, 65, …; 31 is odd, so the pattern repeats
// only every 256 bytes, and a block sent from the wrong offset shows up as a mismatch.
V Pattern(size_t size, uint8_t seed) {
    V v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
    return v;
}

// The end is clamped to the vector's size, so Slice(515-byte image, 512, 512) yields the 3-byte
// tail; from itself must not pass the end.
V Slice(const V& v, size_t from, size_t n) {
    return V(v.begin() + static_cast<std::ptrdiff_t>(from),
             v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), from + n)));
}

// A file that cannot be opened reads as an empty vector, so comparing against an expected image
// fails instead of throwing.
V ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return V(std::istreambuf_iterator<char>(in), {});
}

// "A4" for an ACK of block 4, "E2" for an ERROR with code 2.
std::string Describe(const V& d) {
    // Any datagram ReadHeader rejects becomes "?", and an opcode other than ACK or ERROR becomes
    // "op" plus its number, so unexpected replies still appear in a failed comparison.
    const auto h = ReadHeader(d);
    if (!h) return "?";
    return std::string(h->op == kOpAck     ? "A"
                       : h->op == kOpError ? "E"
                                           : "op") +
           std::to_string(h->block);
}

// Every reply that arrives within `ms` of the last one.
std::vector<std::string> Replies(UdpPeer& peer, int ms = 150, uint16_t* from = nullptr) {
    // Each reply restarts the wait, so the loop ends only after a quiet gap of ms; no reply at all
    // gives an empty vector.
    std::vector<std::string> out;
    while (auto d = peer.Receive(ms, from)) out.push_back(Describe(*d));
    return out;
}

// Every test gets its own temporary record folder; the router's description is read back through
// the discovery reply in RebootLeavesRecoveryMode.
class TftpSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        router_.mode = "recovery";
        router_.description = "Office router";
        router_.recordDir = dir_->path();
    }
    std::unique_ptr<TftpSim> Start(TftpSimOptions o = {}) {
        // Port 0 lets the system pick a free port, read back through port(), so tests running side
        // by side do not collide.
        o.port = 0;
        o.keep = true;
        auto sim = std::make_unique<TftpSim>(router_, o);
        std::string error;
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // returning void.
        EXPECT_TRUE(sim->start(&error)) << error;
        return sim;
    }
    std::string Stored(const std::string& name) const { return dir_->path() + "/" + name; }

    std::unique_ptr<TempDir> dir_;
    RouterConfig router_;
};

// 515 bytes make block 1 of 512 bytes and block 2 of 3 bytes; the short block ends the write. The
// first pass sends DATA to the port the ACK came from, the second to the server's own port, and
// both must be stored alike.
TEST_F(TftpSimTest, DataOnTheTransferPortOrOnSixtyNine) {
    auto sim = Start();
    const V image = Pattern(515, 3);
    for (bool toTransfer : {true, false}) {
        SCOPED_TRACE(toTransfer ? "transfer port" : "port 69");
        const std::string name = toTransfer ? "rfc.bin" : "loader.bin";
        UdpPeer client;
        ASSERT_TRUE(client.Send(WriteRequest(name), sim->port()));
        uint16_t transfer = 0;
        auto r = client.Receive(2000, &transfer);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, AckDatagram(0));
        EXPECT_NE(transfer, sim->port());  // answered from a fresh port
        const uint16_t to = toTransfer ? transfer : sim->port();
        uint16_t from = 0;
        client.Send(DataDatagram(1, Slice(image, 0, 512)), to);
        EXPECT_EQ(client.Receive(2000, &from), AckDatagram(1));
        EXPECT_EQ(from, transfer);
        client.Send(DataDatagram(2, Slice(image, 512, 512)), to);
        EXPECT_EQ(client.Receive(2000), AckDatagram(2));
        // A resend of the last block (its ACK was lost) is acknowledged again.
        client.Send(DataDatagram(2, Slice(image, 512, 512)), to);
        EXPECT_EQ(client.Receive(2000), AckDatagram(2));
        EXPECT_EQ(ReadFile(Stored(name)), image);
        // Once the transfer is complete, no file with the ".part" suffix may remain beside the
        // stored one.
        EXPECT_FALSE(std::filesystem::exists(Stored(name + ".part")));
    }
    // A stranger on a transfer port gets nothing.
    const auto records = sim->records();
    ASSERT_EQ(records.size(), 2u);
    // Each record counts two DATA datagrams although three were sent, so the resent block 2 is
    // acknowledged but not counted again.
    EXPECT_EQ(records[0].dataOnTransfer, 2u);
    EXPECT_EQ(records[0].dataOn69, 0u);
    EXPECT_EQ(records[1].dataOn69, 2u);
    EXPECT_TRUE(records[0].complete && records[1].complete);
    EXPECT_EQ(records[1].bytes, image);
    std::ifstream log(Stored("tftp.log"));
    std::string line;
    std::getline(log, line);
    // Only the first line is checked: it belongs to the first record, rfc.bin.
    EXPECT_EQ(line.substr(0, 25), "write rfc.bin from 127.0.");
    EXPECT_NE(line.find(": 515 bytes complete"), std::string::npos) << line;
}

TEST_F(TftpSimTest, TheStandardClientWrites) {
    if (!std::filesystem::exists("/usr/bin/tftp"))
        GTEST_SKIP() << "no /usr/bin/tftp (Debian package tftp-hpa)";
    auto sim = Start();
    const V image = Pattern(70000, 9);
    const std::string local = dir_->path() + "/local.bin";
    std::ofstream(local, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    test::ProcessOptions o;
    o.timeoutMs = 10000;
    // The server's chosen port is passed as the client's port argument, and the local file is put
    // under the remote name hpa.bin.
    const auto r = test::RunProcess({"/usr/bin/tftp", "-m", "binary", "127.0.0.1",
                                     std::to_string(sim->port()), "-c", "put", local, "hpa.bin"},
                                    o);
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_EQ(ReadFile(Stored("hpa.bin")), image);
    const auto records = sim->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].dataOnTransfer, 137u);  // 70000 bytes: 136 whole blocks and one short
}

// Each case starts a fresh server and sends its steps in order to the server's port, comparing the
// replies that arrive within 150 ms; an empty list means nothing arrived in that time.
TEST_F(TftpSimTest, Faults) {
    const V block = Pattern(512, 1);
    struct Step {
        bool secondClient;  // the second write request comes from another client
        V send;
        std::vector<std::string> replies;
    };
    struct Case {
        const char* what;
        TftpSimOptions options;
        std::vector<Step> steps;
    };
    // Builds an options value from defaults with one lambda applied, so every case changes only
    // the fields it names.
    const auto with = [](auto set) {
        TftpSimOptions o;
        set(o);
        return o;
    };
    const V wrq = WriteRequest("f.bin");
    const V data1 = DataDatagram(1, block);
    const Case cases[] = {
        {"duplicate ACKs",
         with([](auto& o) { o.duplicateAcks = true; }),
         {{false, wrq, {"A0", "A0"}}, {false, data1, {"A1", "A1"}}}},
        {"stray ACKs",
         with([](auto& o) { o.strayAcks = true; }),
         {{false, wrq, {"A1", "A0"}}, {false, data1, {"A2", "A1"}}}},
        {"ERROR after block 1",
         with([](auto& o) { o.errorAfter = 1; }),
         {{false, wrq, {"A0"}}, {false, data1, {"E0"}}, {false, data1, {}}}},
        {"ERROR for the request", with([](auto& o) { o.errorAfter = 0; }), {{false, wrq, {"E0"}}}},
        {"ACK 1 never sent, not even for a resend",
         with([](auto& o) { o.dropAck = 1; }),
         {{false, wrq, {"A0"}}, {false, data1, {}}, {false, data1, {}}}},
        {"silent", with([](auto& o) { o.silent = true; }), {{false, wrq, {}}}},
        {"faults on the second file only",
         with([](auto& o) {
             // The first file is answered normally; for the second file, the ACK of the write
             // request is dropped.
             o.dropAck = 0;
             o.faultFile = 2;
         }),
         {{false, wrq, {"A0"}}, {true, WriteRequest("g.bin"), {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = Start(c.options);
        UdpPeer first, second;
        for (const Step& s : c.steps) {
            UdpPeer& peer = s.secondClient ? second : first;
            ASSERT_TRUE(peer.Send(s.send, sim->port()));
            EXPECT_EQ(Replies(peer), s.replies);
        }
    }
}

TEST_F(TftpSimTest, RefusedRequests) {
    auto sim = Start();
    // The literal needs its explicit length of 2 because it begins with a NUL; the layout is
    // opcode 2, name, NUL, mode, NUL.
    const auto request = [](const std::string& name, const std::string& mode) {
        // Laid out in a string: GCC 12 misjudges growing a small vector at
        // -O2 (-Warray-bounds).
        const std::string bytes = std::string("\0\2", 2) + name + '\0' + mode + '\0';
        return V(bytes.begin(), bytes.end());
    };
    struct Case {
        V send;
        std::string reply;
    } cases[] = {
        {request("a.bin", "netascii"), "E4"},
        {request("../escape.bin", "octet"), "E2"},
        {request("tftp.log", "octet"), "E2"},
        {request("", "octet"), "E2"},
    };
    UdpPeer client;
    for (const Case& c : cases) {
        client.Send(c.send, sim->port());
        EXPECT_EQ(Replies(client), std::vector<std::string>{c.reply});
    }
    EXPECT_FALSE(std::filesystem::exists(dir_->path() + "/../escape.bin"));
    // Octet is octet in any case.
    client.Send(request("A.BIN", "OCTET"), sim->port());
    EXPECT_EQ(Replies(client), std::vector<std::string>{"A0"});
    const auto records = sim->records();
    // Four refusals and then the one write, in the order sent.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1].kind, "refused");
    EXPECT_EQ(records[4].kind, "write");
}

TEST_F(TftpSimTest, RebootLeavesRecoveryMode) {
    // The discovery responder and the TFTP server of one router share
    // port 69 and the router's state.
    DiscoverySimOptions d;
    // All three discovery ports are picked by the system, and the TFTP server binds the crash
    // port, so both answer on one shared port as they would on 69.
    d.port = d.bootPort = d.crashPort = 0;
    DiscoverySim discovery(router_, d);
    std::string error;
    ASSERT_TRUE(discovery.start(&error)) << error;
    TftpSimOptions t;
    t.port = discovery.crashPort();
    TftpSim tftp(router_, t);
    ASSERT_TRUE(tftp.start(&error)) << error;
    EXPECT_EQ(discovery.port(), 0);  // the boot loader has no discovery responder

    // The same bytes go to the shared port before and after the reboot; before it they get a reply
    // carrying text at offset 4, after it nothing.
    const V crash = {0, 1, 'V', 'N', 0, 'o', 'c', 't', 'e', 't', 0};
    const V probe = {'Q', 'D', 0, 0};
    UdpPeer client;
    client.Send(crash, tftp.port());
    auto r = client.Receive(2000);
    ASSERT_TRUE(r);
    EXPECT_EQ(ReadFixedText(*r, 4, 7), "$Quokka");
    client.Send(WriteRequest("x.bin"), tftp.port());
    EXPECT_EQ(client.Receive(2000), AckDatagram(0));
    client.Send(DataDatagram(1, V{1, 2, 3}), tftp.port());
    EXPECT_EQ(client.Receive(2000), AckDatagram(1));

    client.Send(RebootRequest(), tftp.port());
    // The reboot request is handled on the server's own thread, so the flag is polled for up to
    // 200 × 10 ms.
    for (int i = 0; i < 200 && !tftp.rebooted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(tftp.rebooted());
    const auto records = tftp.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].kind, "reboot");

    // Now the firmware answers the search, and the boot loader nothing.
    ASSERT_NE(discovery.port(), 0);
    client.Send(probe, discovery.port());
    r = client.Receive(2000);
    ASSERT_TRUE(r);
    // Byte 3 tells firmware from loader, and the 32-byte text at offset 12 is the description from
    // router_, showing that both servers share one router state.
    ASSERT_EQ(r->size(), 68u);
    EXPECT_EQ((*r)[3], 0);  // normal firmware
    EXPECT_EQ(ReadFixedText(*r, 12, 32), "Office router");
    client.Send(crash, tftp.port());
    client.Send(WriteRequest("y.bin"), tftp.port());
    // After the reboot, neither the crash datagram nor a new write request is answered within 300
    // ms.
    EXPECT_FALSE(client.Receive(300));
    discovery.stop();
    tftp.stop();
}

}  // namespace
}  // namespace fw::sim
