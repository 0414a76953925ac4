// Headless and log-file lines: buffered, yet complete, in order, and out
// within the flush delay without anybody asking.
#include "platform/automation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace fw {
namespace {

std::string Contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fseek(f, 0, SEEK_END);
    return s;
}

// Polls for at most a second: what is buffered must get out by itself.
bool ArrivesBy(std::FILE* f, const std::string& want) {
    for (int i = 0; i < 100; ++i) {
        if (Contents(f) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Automation, LinesGoOutInOrderWithoutAFlushAndABoxGoesOutAtOnce) {
    std::FILE* out = std::tmpfile();
    std::FILE* mirror = std::tmpfile();
    ASSERT_TRUE(out && mirror);
    {
        Automation a(true, out, mirror);
        a.log("one");
        a.status("busy");
        a.log("two\r\nlines");
        EXPECT_TRUE(ArrivesBy(out, "log: one\nstatus: busy\nlog: two\\nlines\n")) << Contents(out);
        EXPECT_TRUE(ArrivesBy(mirror, "one\ntwo\\nlines\n")) << Contents(mirror);

        a.log("three");
        a.box("Caption", "text");  // the run waits on a box: everything before it is out
        EXPECT_EQ(Contents(out),
                  "log: one\nstatus: busy\nlog: two\\nlines\nlog: three\nbox: Caption: text\n");
        EXPECT_EQ(Contents(mirror), "one\ntwo\\nlines\nthree\n");
        a.log("last");
    }  // ending flushes
    EXPECT_EQ(Contents(mirror), "one\ntwo\\nlines\nthree\nlast\n");
    std::fclose(out);
    std::fclose(mirror);
}

TEST(Automation, ManyLinesFromTwoThreadsKeepEachThreadsOrder) {
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    constexpr int kEach = 20000;  // past the size that forces an early write
    {
        Automation a(true, out, out, true);  // the mirror on the same file, stamped
        auto run = [&a](char who) {
            for (int i = 0; i < kEach; ++i) a.log(std::string(1, who) + std::to_string(i));
        };
        std::thread t(run, 'b');
        run('a');
        t.join();
    }
    const std::string all = Contents(out);
    int next[2] = {0, 0};
    int logLines = 0, stamped = 0;
    size_t from = 0;
    while (from < all.size()) {
        const size_t nl = all.find('\n', from);
        ASSERT_NE(nl, std::string::npos) << "a line was cut";
        std::string line = all.substr(from, nl - from);
        from = nl + 1;
        if (line.rfind("log: ", 0) == 0) {
            line = line.substr(5);
            ++logLines;
        } else {
            // "<seconds>.<micro> <line>"
            const size_t sp = line.find(' ');
            ASSERT_NE(sp, std::string::npos);
            ASSERT_EQ(line.find('.'), sp - 7) << line;
            line = line.substr(sp + 1);
            ++stamped;
            continue;
        }
        const int who = line[0] - 'a';
        ASSERT_TRUE(who == 0 || who == 1) << line;
        EXPECT_EQ(std::stoi(line.substr(1)), next[who]);
        next[who] = std::stoi(line.substr(1)) + 1;
    }
    EXPECT_EQ(logLines, 2 * kEach);
    EXPECT_EQ(stamped, 2 * kEach);
    std::fclose(out);
}

}  // namespace
}  // namespace fw
