// The router side of the search as pure code: which requests it recognises,
// which mode answers what, and the reply bytes with every fault.
#include "tools/routersim/discovery/discovery_replies.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tools/routersim/discovery/discovery_options.h"

namespace fw::sim {
namespace {

using V = std::vector<uint8_t>;

// Zero-filled request; the marker bytes and the four bytes at 4..7 are set only when the size
// leaves room, so short sizes stay in bounds. The default 548 is the length accepted as a boot
// request, while 547 is refused; bytes 4..7 reappear in the reply.
V BootRequest(size_t size = 548) {
    V r(size, 0);
    if (size >= 3) r[0] = 0xC0, r[1] = 0x01, r[2] = 0x01;
    if (size >= 8) r[4] = 0xDE, r[5] = 0xAD, r[6] = 0xBE, r[7] = 0xEF;
    return r;
}

// Length and port must both match: 'Q','D' needs exactly four bytes and 'Q','Q' exactly three.
// Right bytes on the wrong port are refused, and the crash port takes only opcode 1 naming "VN" in
// "octet".
TEST(DiscoveryReplies, RecognisesOnlyTheExactRequests) {
    V wrongBoot = BootRequest();
    wrongBoot[0] = 0xC1;
    struct Case {
        const char* what;
        DiscoveryPort port;
        V bytes;
        std::optional<Request> want;
    } cases[] = {
        {"discovery", DiscoveryPort::Discovery, {'Q', 'D', 0, 0}, Request::Discovery},
        {"default address", DiscoveryPort::Discovery, {'Q', 'Q', 0}, Request::DefaultAddress},
        {"discovery cut short", DiscoveryPort::Discovery, {'Q', 'D', 0}, std::nullopt},
        {"discovery too long", DiscoveryPort::Discovery, {'Q', 'D', 0, 0, 0}, std::nullopt},
        {"default too long", DiscoveryPort::Discovery, {'Q', 'Q', 0, 0}, std::nullopt},
        {"unknown letter", DiscoveryPort::Discovery, {'Q', 'X', 0, 0}, std::nullopt},
        {"discovery on the boot port", DiscoveryPort::Boot, {'Q', 'D', 0, 0}, std::nullopt},
        {"boot request", DiscoveryPort::Boot, BootRequest(), Request::BootRequest},
        {"boot request cut short", DiscoveryPort::Boot, BootRequest(547), std::nullopt},
        {"boot reply sent as a request", DiscoveryPort::Boot, wrongBoot, std::nullopt},
        {"crash",
         DiscoveryPort::Crash,
         {0, 1, 'V', 'N', 0, 'o', 'c', 't', 'e', 't', 0},
         Request::Crash},
        {"read of another file",
         DiscoveryPort::Crash,
         {0, 1, 'V', 'M', 0, 'o', 'c', 't', 'e', 't', 0},
         std::nullopt},
        {"write request",
         DiscoveryPort::Crash,
         {0, 2, 'V', 'N', 0, 'o', 'c', 't', 'e', 't', 0},
         std::nullopt},
        {"empty", DiscoveryPort::Discovery, {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyRequest(c.port, c.bytes), c.want) << c.what;
}

// No mode answers the boot request by itself; it is answered only when faults.answers lists it, as
// the cases below set up.
TEST(DiscoveryReplies, WhatEachModeAnswers) {
    struct Case {
        const char* mode;
        bool discovery, defaultAddress, boot, crash;
    } cases[] = {
        {"normal", true, true, false, false},
        {"old", true, true, false, false},
        {"recovery", false, false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModeAnswers(c.mode, Request::Discovery), c.discovery) << c.mode;
        EXPECT_EQ(ModeAnswers(c.mode, Request::DefaultAddress), c.defaultAddress) << c.mode;
        EXPECT_EQ(ModeAnswers(c.mode, Request::BootRequest), c.boot) << c.mode;
        EXPECT_EQ(ModeAnswers(c.mode, Request::Crash), c.crash) << c.mode;
    }
}

// Fixed module and description whose text the layout tests look for at their offsets.
RouterConfig Router(const std::string& mode = "normal") {
    RouterConfig r;
    r.module = "ZEPH0001";
    r.description = "Office router";
    r.mode = mode;
    return r;
}

in_addr Addr(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

// Callers pass widths reaching past the reply's end, as in Text(c, 4, c.size()), and rely on the
// read ending at a zero byte or at the buffer's end.
std::string Text(const V& r, size_t off, size_t width) {
    return ReadFixedText(r, off, width);
}

TEST(DiscoveryReplies, ReplyLayouts) {
    const in_addr a = Addr("192.168.1.254");
    const DiscoveryFaults none;

    // Discovery reply of 68 bytes: description in 32 bytes at 12, module in 24 bytes at 44, the
    // address's four bytes at 4..7, and byte 3 set by the mode.
    const V d = *BuildReply(Request::Discovery, V{'Q', 'D', 0, 0}, Router("old"), a, none);
    ASSERT_EQ(d.size(), 68u);
    EXPECT_EQ(Text(d, 12, 32), "Office router");
    EXPECT_EQ(Text(d, 44, 24), "ZEPH0001");
    EXPECT_EQ(d[3], 1);  // old firmware
    EXPECT_EQ(V(d.begin() + 4, d.begin() + 8), V({192, 168, 1, 254}));

    // The default-address reply is four bytes shorter, and normal mode leaves byte 3 at zero.
    const V q = *BuildReply(Request::DefaultAddress, V{'Q', 'Q', 0}, Router(), a, none);
    EXPECT_EQ(q.size(), 64u);
    EXPECT_EQ(q[3], 0);

    DiscoveryFaults boot;
    boot.answers = {Request::BootRequest};
    // The boot reply has the request's size and copies bytes 4..7, sets byte 0 to 0xC1 and byte 3
    // to 0x10, with module in 32 bytes at 108 and description in 64 bytes at 140.
    const V b = *BuildReply(Request::BootRequest, BootRequest(), Router(), a, boot);
    ASSERT_EQ(b.size(), 548u);
    EXPECT_EQ(b[0], 0xC1);
    EXPECT_EQ(b[3], 0x10);
    EXPECT_EQ(V(b.begin() + 4, b.begin() + 8), V({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(Text(b, 108, 32), "ZEPH0001");
    EXPECT_EQ(Text(b, 140, 64), "Office router");

    // A boot loader made to answer the boot request answers as itself.
    const V l = *BuildReply(Request::BootRequest, BootRequest(), Router("recovery"), a, boot);
    EXPECT_EQ(Text(l, 108, 32), "ZEPH0001");
    // Recovery mode keeps the configured module but puts kLoaderDescription where the configured
    // description would go.
    EXPECT_EQ(Text(l, 140, 64), kLoaderDescription);

    // Starts with 0,3,0,1 and then "$Quokka" followed directly by the module; this reply is 34
    // bytes, zero-terminated, with padding after the text.
    const V c = *BuildReply(Request::Crash, V{}, Router("recovery"), a, none);
    ASSERT_LE(c.size(), 516u);
    EXPECT_EQ(V(c.begin(), c.begin() + 4), V({0, 3, 0, 1}));
    EXPECT_EQ(std::string(c.begin() + 4, c.begin() + 11), "$Quokka");
    EXPECT_EQ(Text(c, 4, c.size()), "$QuokkaZEPH0001");
    EXPECT_EQ(c.back(), 0);
}

// Overlong texts are cut one byte short of their field: 31 of 32 description bytes and 23 of 24
// module bytes, so the field's last byte (d.back() at 67) stays zero. The crash reply caps a
// 600-byte module at 516 bytes in all.
TEST(DiscoveryReplies, TextsTooLongForTheirFieldKeepTheirZero) {
    RouterConfig r = Router();
    r.module = std::string(40, 'M');
    r.description = std::string(300, 'D');
    const DiscoveryFaults none;
    const V d = *BuildReply(Request::Discovery, V{}, r, Addr("10.0.0.1"), none);
    ASSERT_EQ(d.size(), 68u);
    EXPECT_EQ(Text(d, 12, 32), std::string(31, 'D'));
    EXPECT_EQ(Text(d, 44, 24), std::string(23, 'M'));
    EXPECT_EQ(d.back(), 0);
    r.mode = "recovery";
    r.module = std::string(600, 'M');
    const V c = *BuildReply(Request::Crash, V{}, r, Addr("10.0.0.1"), none);
    EXPECT_EQ(c.size(), 516u);
    EXPECT_EQ(c.back(), 0);
}

// Silent means no reply at all and outranks answers. Unterminated fills the field's tail with '#'
// where zeros would be, overlong pads discovery and default replies to 100 bytes and boot and
// crash to 600, answers replaces the mode's own set, and bad magic changes the text's case.
TEST(DiscoveryReplies, Faults) {
    const in_addr a = Addr("192.168.0.1");
    // Builds default faults and applies one change, so each case stays a single expression.
    auto with = [](auto change) {
        DiscoveryFaults f;
        change(f);
        return f;
    };
    struct Case {
        const char* what;
        Request request;
        std::string mode;
        DiscoveryFaults faults;
        size_t size;        // 0: no reply
        size_t textOffset;  // the text checked, read to the reply's end
        std::string text;
    } cases[] = {
        {"silent discovery", Request::Discovery, "normal",
         with([](auto& f) { f.silent = {Request::Discovery}; }), 0, 0, ""},
        {"silent boot leaves discovery", Request::Discovery, "normal",
         with([](auto& f) { f.silent = {Request::BootRequest}; }), 68, 44, "ZEPH0001"},
        {"unterminated discovery", Request::Discovery, "normal",
         with([](auto& f) { f.unterminated = {Request::Discovery}; }), 68, 44,
         "ZEPH0001################"},
        {"unterminated boot", Request::BootRequest, "normal", with([](auto& f) {
             // "Office router" is 13 bytes, so its field at 140 is filled with '#' up to the
             // reply's end at 548.
             f.answers = {Request::BootRequest};
             f.unterminated = {Request::BootRequest};
         }),
         548, 140, "Office router" + std::string(548 - 140 - 13, '#')},
        {"unterminated crash", Request::Crash, "recovery",
         with([](auto& f) { f.unterminated = {Request::Crash}; }), 4 + 15, 4, "$QuokkaZEPH0001"},
        {"long discovery", Request::Discovery, "normal",
         with([](auto& f) { f.overlong = {Request::Discovery}; }), 100, 44, "ZEPH0001"},
        {"long default", Request::DefaultAddress, "normal",
         with([](auto& f) { f.overlong = {Request::DefaultAddress}; }), 100, 44, "ZEPH0001"},
        {"long boot", Request::BootRequest, "normal", with([](auto& f) {
             f.answers = {Request::BootRequest};
             f.overlong = {Request::BootRequest};
         }),
         600, 108, "ZEPH0001"},
        // What the router answers, in place of its mode's own: a router that
        // answers the boot request alone, a loader made to answer it too.
        {"boot-only router, boot", Request::BootRequest, "normal",
         with([](auto& f) { f.answers = {Request::BootRequest}; }), 548, 108, "ZEPH0001"},
        {"boot-only router, discovery", Request::Discovery, "normal",
         with([](auto& f) { f.answers = {Request::BootRequest}; }), 0, 0, ""},
        {"loader answering boot and crash, crash", Request::Crash, "recovery", with([](auto& f) {
             // With no zero or padding, the unterminated crash reply is just its 4-byte header and
             // 15 text bytes; the answered one is 34 bytes as usual.
             f.answers = {Request::BootRequest, Request::Crash};
         }),
         4 + 16 + 14, 4, "$QuokkaZEPH0001"},
        {"answered but silenced", Request::Discovery, "normal", with([](auto& f) {
             f.answers = {Request::Discovery};
             f.silent = {Request::Discovery};
         }),
         0, 0, ""},
        {"long crash", Request::Crash, "recovery",
         with([](auto& f) { f.overlong = {Request::Crash}; }), 600, 4, "$QuokkaZEPH0001"},
        {"bad magic", Request::Crash, "recovery", with([](auto& f) { f.badMagic = true; }),
         4 + 16 + 14, 4, "$quokkaZEPH0001"},
    };
    for (const Case& c : cases) {
        // The same boot request bytes serve as input for every request type.
        const auto r = BuildReply(c.request, BootRequest(), Router(c.mode), a, c.faults);
        // A size of 0 marks "no reply"; ASSERT stops before reading a reply that is not there.
        ASSERT_EQ(r.has_value(), c.size != 0) << c.what;
        if (!r) continue;
        EXPECT_EQ(r->size(), c.size) << c.what;
        EXPECT_EQ(Text(*r, c.textOffset, r->size()), c.text) << c.what;
    }
}

// The marker chooses which of the two boot changes is made: byte 0 from 0xC0 to 0xC1, byte 3 to
// 0x10, both, or neither.
TEST(DiscoveryReplies, BootMarkers) {
    struct Case {
        const char* marker;
        uint8_t byte0, byte3;
    } cases[] = {{"both", 0xC1, 0x10}, {"c1", 0xC1, 0x00}, {"10", 0xC0, 0x10}, {"none", 0xC0, 0}};
    for (const Case& c : cases) {
        DiscoveryFaults f;
        f.answers = {Request::BootRequest};
        f.bootMarker = c.marker;
        const V r = *BuildReply(Request::BootRequest, BootRequest(), Router(), Addr("1.2.3.4"), f);
        EXPECT_EQ(r[0], c.byte0) << c.marker;
        EXPECT_EQ(r[3], c.byte3) << c.marker;
    }
}

TEST(DiscoveryReplies, ReplyLeavesFromTheAddressAsked) {
    struct Case {
        const char* what;
        const char *to, *local, *router, *want;
    } cases[] = {
        {"unicast to a default address", "192.168.0.1", "192.168.0.1", "192.168.1.10",
         "192.168.0.1"},
        {"broadcast", "255.255.255.255", "192.168.0.1", "192.168.1.10", "192.168.1.10"},
        {"subnet broadcast", "192.168.255.255", "192.168.0.1", "192.168.1.10", "192.168.1.10"},
        {"broadcast, router on the wildcard", "255.255.255.255", "192.168.0.1", "0.0.0.0",
         "192.168.0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplySource(Addr(c.to), Addr(c.local), Addr(c.router)).s_addr,
                  Addr(c.want).s_addr)
            << c.what;
}

// Ports take decimal 0 to 65535 and refuse empty values, "any" and "bad-magic" take no value, and
// lists are comma-separated names or "all", where a trailing comma is allowed but empty or unknown
// names are not. Boot markers are case-sensitive, a negative delay is refused, and so is an
// unknown key; error text is set exactly when parsing fails.
TEST(DiscoveryReplies, Options) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
    } cases[] = {
        {"port", "9", true},
        {"port", "65536", false},
        {"port", "x", false},
        {"boot-port", "0", true},
        {"crash-port", "", false},
        {"any", "", true},
        {"any", "yes", false},
        {"silent", "boot,crash", true},
        {"silent", "all", true},
        {"silent", "ping", false},
        {"silent", "", false},
        {"long", "discovery", true},
        {"unterminated", "crash,", true},
        {"bad-magic", "", true},
        {"boot-marker", "c1", true},
        {"boot-marker", "C1", false},
        {"delay", "250", true},
        {"delay", "-1", false},
        {"echo", "", false},
    };
    for (const Case& c : cases) {
        DiscoverySimOptions o;
        std::string error;
        EXPECT_EQ(ParseDiscoveryOption(c.key, c.value, &o, &error), c.ok) << c.key << c.value;
        EXPECT_EQ(error.empty(), c.ok) << c.key << c.value;
    }
    // Options add up in one struct: keys not given keep their defaults (port 9), and "default" in
    // a list names the default-address request.
    DiscoverySimOptions o;
    std::string error;
    ASSERT_TRUE(ParseDiscoveryOption("boot-port", "6767", &o, &error));
    ASSERT_TRUE(ParseDiscoveryOption("silent", "default,crash", &o, &error));
    ASSERT_TRUE(ParseDiscoveryOption("delay", "250", &o, &error));
    EXPECT_EQ(o.bootPort, 6767);
    EXPECT_EQ(o.port, 9);
    EXPECT_EQ(o.faults.silent, (std::set<Request>{Request::DefaultAddress, Request::Crash}));
    EXPECT_EQ(o.delayMs, 250);
}

}  // namespace
}  // namespace fw::sim
