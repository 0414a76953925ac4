// The FTP client's control connection against a scripted server: the
// greeting and login, then QUIT, with the replies split across reads as the
// script says. Whatever the server sends, the client ends each operation
// within its bounds.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ftp/ftp_client.h"
#include "tests/fuzz/loopback_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "ftp_control_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    fwfuzz::LoopbackPeer peer(
        fwfuzz::SplitScript(std::string_view(reinterpret_cast<const char*>(data), size)));
    fw::FtpClient ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = peer.port();
    ftp.UserID = "admin";
    ftp.Password = "admin";
    ftp.timings.period = std::chrono::milliseconds(100);
    ftp.timings.silence = std::chrono::milliseconds(500);
    ftp.timings.replyTotal = std::chrono::milliseconds(2000);
    bool finished = false;
    QEventLoop loop;
    auto end = [&](const fw::FtpOutcome&) {
        finished = true;
        loop.quit();
    };
    ftp.login([&](const fw::FtpOutcome& outcome) {
        if (outcome.ok)
            ftp.quit(end);
        else
            end(outcome);
    });
    // Well past the client's own bounds: a login and a QUIT that have not
    // ended by then never will.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!finished) loop.exec();
    if (!finished) std::abort();
    return 0;
}
