// --json output: every line one compact object, events in order and out
// without anyone asking, a box at once, the result last with nothing after
// it, and no password in any line.
#include "platform/qt/json_lines.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(JsonLines, EventsThenOneResultAndNothingAfterIt) {
    std::FILE* human = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* mirror = std::tmpfile();  // FWUPGRADE_LOG
    ASSERT_TRUE(human && out && mirror);
    {
        auto owner = std::make_unique<Automation>(true, human, mirror);
        Automation& automation = *owner;
        JsonLines json(out, automation);
        automation.log("Set password = secret1 in parameter input");
        automation.log("Set PassWd = secret2");
        automation.status("busy\nnow");
        automation.device("192.168.1.1   crash", {"192.168.1.1", "ZEPH", "v2", "crash"});
        json.phase("http_running", 1234);
        json.progress(512, 2048);
        // Everything so far gets out within the batch delay, by itself.
        for (int i = 0; i < 100 && Lines(Contents(out)).size() < 6; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Lines(Contents(out)).size(), 6u) << Contents(out);

        automation.box("Failure", "No \"quotes\" lost", Buttons::OkCancel, Answer::Ok);
        EXPECT_EQ(Lines(Contents(out)).size(), 7u) << "a box goes out at once";
        json.result(QJsonObject{{"type", "result"}});
        automation.log("after the end");
        json.result(QJsonObject{{"type", "result"}});
        owner.reset();  // the automation goes first: the events must outlive it
    }
    const std::vector<std::string> lines = Lines(Contents(out));
    const std::vector<std::string> want = {
        R"({"text":"Set password = ******** in parameter input","type":"log"})",
        R"({"text":"Set PassWd = ********","type":"log"})",
        R"({"text":"busy\nnow","type":"status"})",
        R"({"address":"192.168.1.1","description":"v2","kind":"crash","module":"ZEPH","type":"device"})",
        R"({"monotonicMs":1234,"name":"http_running","type":"phase"})",
        R"({"done":512,"total":2048,"type":"progress"})",
        R"({"answer":"OK","buttons":["OK","Cancel"],"caption":"Failure","text":"No \"quotes\" lost","type":"box"})",
        R"({"type":"result"})",
    };
    EXPECT_EQ(lines, want);
    for (const std::string& line : lines)
        EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(line)).isNull()) << line;
    // The people's lines and the log's mirror are where they were, each
    // password hidden the same way (only the window's System Log shows it).
    for (std::FILE* f : {human, mirror}) {
        const std::string text = Contents(f);
        const std::string prefix = f == human ? "log: " : "";
        EXPECT_NE(text.find(prefix + "Set password = ******** in parameter input\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(prefix + "Set PassWd = ********\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
    EXPECT_NE(Contents(human).find("box: Failure: No \"quotes\" lost\n"), std::string::npos);
    std::fclose(human);
    std::fclose(mirror);
    std::fclose(out);
}

}  // namespace
}  // namespace fw
