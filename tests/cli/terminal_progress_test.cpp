/*
 * Checks that TerminalProgress redraws one progress line in place with a carriage return and
 * erase-line, limited by an injected clock, and prints other lines above it. The fixture sends
 * every write to out_ and reads time from now_, so tests move time by hand and compare exact text.
 * The last test checks SummaryText and ByteCount on their own.
 */
#include "cli/terminal_progress.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fw {
namespace {

class Terminal : public ::testing::Test {
  protected:
    // The sink appends to out_ and the clock returns now_, so time passes only when a test changes
    // now_.
    TerminalProgress Make(bool quiet) {
        return TerminalProgress([this](std::string t) { out_ += t; }, quiet,
                                [this] { return now_; });
    }
    std::string out_;
    int64_t now_ = 1000;
};

TEST_F(Terminal, OneLineRewritesItselfAtItsOwnPaceAndEndsAtAHundredPercent) {
    TerminalProgress t = Make(false);
    t.phase("http", now_);
    // The 101 steps, 5 ms apart, span 0 to 500 ms. Drawing ten times a second gives lines at 0,
    // 100, 200, 300 and 400 ms, plus the final 100% line.
    for (int64_t done = 0; done <= 100000; done += 1000) {
        if (done == 100000) t.phase("finished", now_);  // the last step comes late
        t.progress(done, 100000);
        now_ += 5;  // 200 updates a second: drawn ten times a second
    }
    t.progress(100000, 100000);  // a repeat of the end draws nothing more
    // The rate is 100000 bytes over the 500 ms since the http phase began, which is 200.0 kB/s,
    // where a kB is 1000 bytes.
    const std::string last = "\r\033[K100%  100.0 kB of 100.0 kB  200.0 kB/s\n";
    ASSERT_GE(out_.size(), last.size());
    EXPECT_EQ(out_.substr(out_.size() - last.size()), last);
    size_t draws = 0;
    for (size_t at = out_.find("\r\033[K"); at != std::string::npos;
         at = out_.find("\r\033[K", at + 1))
        ++draws;
    EXPECT_EQ(draws, 6u) << out_;  // 0, 100, 200, 300, 400 ms and the end
    EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 1);
}

TEST_F(Terminal, LinesGoAboveTheProgressLineAndTftpCountsBlocks) {
    TerminalProgress t = Make(false);
    t.phase("tftp", now_);
    t.progress(1, 4);
    t.text("log", "Send : 1");  // the System Log stays out of the terminal
    t.text("status", "Upgrading!");
    t.box("Recover", "Done", Buttons::Ok, Answer::Ok);
    t.phase("tftp_rebooting", now_);
    t.progress(3, 10);  // the reboot's wait is no transfer
    // TFTP progress counts 512-byte blocks, so block 1 of 4 is 512 B of 2048 bytes, shown as 2.0
    // kB. Each shown text clears the line, prints with a newline and then redraws the bar.
    EXPECT_EQ(out_,
              "\r\033[K 25%  512 B of 2.0 kB"
              "\r\033[KUpgrading!\n\r\033[K 25%  512 B of 2.0 kB"
              "\r\033[KRecover: Done\n\r\033[K 25%  512 B of 2.0 kB");
}

// The bar's steps are coalesced: the program may end before the last one
// reaches the terminal, and a transfer that succeeded moved every byte.
TEST_F(Terminal, ASuccessfulTransferEndsItsLineAtAHundredPercent) {
    TerminalProgress t = Make(false);
    t.phase("ftp", now_);
    t.progress(100, 1000);
    // Half a second later, the summary first completes the bar: 1000 bytes over 500 ms is 2.0
    // kB/s.
    now_ += 500;
    RunOutcome o;
    o.ok = true;
    o.kind = OutcomeKind::Success;
    o.router = "192.168.1.2";
    o.method = "FTP";
    o.images = 1;
    o.bytes = 1000;
    t.summary(o);
    EXPECT_EQ(out_,
              "\r\033[K 10%  100 B of 1.0 kB"
              "\r\033[K100%  1.0 kB of 1.0 kB  2.0 kB/s\n"
              "fwupgrade: success: Upgrade of 192.168.1.2 by FTP : 1 image, 1000 bytes sent, "
              "success\n");
}

TEST_F(Terminal, QuietKeepsTheSummaryAlone) {
    TerminalProgress t = Make(true);
    t.text("status", "Upgrading!");
    t.progress(10, 100);
    DeviceFields d{"192.168.1.1", "M", "v1", "normal"};
    t.device(d);
    RunOutcome o;
    o.kind = OutcomeKind::RouterNotFound;
    o.reason = "router 192.168.1.9 is not listed";
    t.summary(o);
    t.underSummary("advice: Power the router off and on.");
    // Quiet mode drops text, progress and device output, but the summary and the line under it
    // still appear.
    EXPECT_EQ(out_,
              "fwupgrade: router_not_found: router 192.168.1.9 is not listed\n"
              "advice: Power the router off and on.\n");
}

TEST(TerminalText, SummarySaysWhatMovedOrWhy) {
    RunOutcome done;
    done.ok = true;
    done.kind = OutcomeKind::Success;
    done.router = "192.168.1.1";
    done.method = "HTTP";
    done.images = 1;
    done.bytes = 4096;
    EXPECT_EQ(SummaryText(done),
              "fwupgrade: success: Upgrade of 192.168.1.1 by HTTP : 1 image, 4096 bytes sent, "
              "success");
    RunOutcome refused = done;
    refused.ok = false;
    refused.bytes = 0;
    refused.kind = OutcomeKind::PasswordRefused;
    refused.reason = "the router refused the password";
    // A failed outcome prints the kind's name and its reason instead of the router and byte count.
    EXPECT_EQ(SummaryText(refused), "fwupgrade: password_refused: the router refused the password");
    // Counts below 1000 are exact. From 1000 up they scale by 1000 with one decimal, so 31457280
    // becomes 31.5 MB.
    EXPECT_EQ(ByteCount(999), "999 B");
    EXPECT_EQ(ByteCount(1000), "1.0 kB");
    EXPECT_EQ(ByteCount(31457280), "31.5 MB");
}

}  // namespace
}  // namespace fw
