// The simulated web server as the lab uses it: a router in recovery mode
// has none until its boot loader takes the reboot request.
#include <gtest/gtest.h>

#include "engine/login_probe.h"
#include "platform/recording_seams.h"
#include "tests/http/sim_router.h"

namespace fw {
namespace {

TEST(HttpSim, RecoveryRouterServesOnlyAfterTheReboot) {
    sim::RouterConfig config;
    config.mode = "recovery";
    test::SimRouter router({}, config);
    EXPECT_EQ(router.port(), 0);  // nothing listens

    config.state->Reboot();
    ASSERT_NE(router.port(), 0);
    RecordingLog log;
    uint16_t method = 1;
    EXPECT_EQ(ProbeLogin("admin", "127.0.0.1", method, log, router.port()), router.port());
    EXPECT_EQ(log.lines.back(), "Login password correct in New version");
}

}  // namespace
}  // namespace fw
