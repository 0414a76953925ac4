// The address asked for: what counts as one, and what the user is told when
// it is not one or did not answer the search.
#include "app/asked_address.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(AskedAddress, DottedIPv4) {
    for (const char* good : {"192.168.1.1", "0.0.0.0", "255.255.255.255", "10.0.0.01"})
        EXPECT_TRUE(IsDottedIPv4(good)) << good;
    for (const char* bad :
         {"192.168.1.300", "routerbox", "", "192.168.1", "192.168.1.1.", "192.168.1.1.5",
          "192.168..1", "1.2.3.4 ", " 1.2.3.4", "1.2.3.0004", "1.2.3.-4", "0x1.2.3.4"})
        EXPECT_FALSE(IsDottedIPv4(bad)) << bad;
}

TEST(AskedAddress, NoteWhenItIsNotAnAddressOrDidNotAnswer) {
    DeviceTable found;
    ASSERT_TRUE(found.AddPingOnly("192.168.1.1"));
    const std::pair<const char*, std::string> cases[] = {
        {"192.168.1.1", ""},
        {"192.168.1.30", "Router 192.168.1.30 did not answer the search"},
        {"192.168.1.300",
         "Router address 192.168.1.300 refused : not a dotted IPv4 address "
         "(such as 192.168.1.1)"},
        {"routerbox",
         "Router address routerbox refused : not a dotted IPv4 address (such as 192.168.1.1)"},
    };
    for (const auto& [asked, note] : cases)
        EXPECT_EQ(AskedAddressNote(asked, found), note) << asked;
}

}  // namespace
}  // namespace fw
