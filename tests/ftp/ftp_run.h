// Runs the event-driven FTP pieces to an end in a test: an operation or a
// job is started, the event loop runs until it reports (or a guard time
// passes), and what it reported is returned.
#pragma once

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "ftp/ftp_client.h"
#include "transport/transport_job.h"

namespace fw::test {

template <typename Result>
Result RunToEnd(const std::function<void(std::function<void(const Result&)>)>& start,
                std::chrono::milliseconds guard = std::chrono::seconds(15)) {
    Result out{};
    bool ended = false;
    QEventLoop loop;
    start([&](const Result& r) {
        EXPECT_FALSE(ended) << "reported twice";
        out = r;
        ended = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(guard);
    if (!ended) loop.exec();
    EXPECT_TRUE(ended) << "no outcome within the guard time";
    return out;
}

inline FtpOutcome RunOp(const std::function<void(FtpDone)>& start) {
    return RunToEnd<FtpOutcome>(start);
}

// Lets the event loop run for `ms`.
inline void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A retrieved file written as it comes.
class FileSink : public FtpSink {
  public:
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    bool open(std::string* error) override {
        out_.open(path_, std::ios::binary | std::ios::trunc);
        if (!out_) *error = "Cannot create file \"" + path_ + "\"";
        return bool(out_);
    }
    bool write(const char* data, size_t size, std::string*) override {
        out_.write(data, std::streamsize(size));
        out_.flush();
        return true;
    }

  private:
    std::string path_;
    std::ofstream out_;
};

}  // namespace fw::test
