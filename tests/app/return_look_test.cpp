// One look at a router after its upgrade, on loopback against the
// simulator's search and web servers while it plays its reboot.
#include "engine/return_look.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <thread>

#include "tools/routersim/discovery/discovery_sim.h"
#include "tools/routersim/http/http_sim.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

class FixedEcho : public IcmpEcho {
  public:
    bool answers = true;
    int echoes = 0;
    bool Echo(const std::string&, const std::function<void()>&) override {
        ++echoes;
        return answers;
    }
};

struct RebootingRouter {
    RebootingRouter() {
        config.module = "ZEPH0001";
        config.description = "Lab firmware 1.0";
        config.reboot = std::make_shared<sim::RebootPlay>(
            sim::RebootPlan{sim::RebootComeback::NewFirmware, 500ms, "", false});
        sim::DiscoverySimOptions d;
        d.port = d.bootPort = d.crashPort = 0;
        discovery = std::make_unique<sim::DiscoverySim>(config, d);
        sim::HttpSimOptions h;
        h.port = 0;
        web = std::make_unique<sim::HttpSim>(config, h);
        std::string error;
        EXPECT_TRUE(discovery->start(&error)) << error;
        EXPECT_TRUE(web->start(&error)) << error;
    }
    ReturnLookTarget Target(const std::string& password = "admin") const {
        ReturnLookTarget t;
        t.address = "127.0.0.1";
        t.password = password;
        t.web = true;
        t.webPort = web->port();
        t.discoveryPort = discovery->port();
        return t;
    }
    sim::RouterConfig config;
    std::unique_ptr<sim::DiscoverySim> discovery;
    std::unique_ptr<sim::HttpSim> web;
};

TEST(ReturnLook, SeesTheRouterGoSilentAndComeBackWithItsNewFirmware) {
    RebootingRouter r;
    FixedEcho echo;
    ReturnLook look = LookAtRouter(r.Target(), echo);
    EXPECT_TRUE(look.searchAnswered && look.echoAnswered && look.loginAnswered);
    EXPECT_EQ(look.module, "ZEPH0001");
    EXPECT_EQ(look.description, "Lab firmware 1.0");

    r.config.reboot->Accepted(std::string("Lab firmware 2.0"));
    const auto t0 = std::chrono::steady_clock::now();
    look = LookAtRouter(r.Target(), echo);
    EXPECT_FALSE(look.searchAnswered);
    EXPECT_FALSE(look.loginAnswered) << "no login probe to a router that did not answer";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << "a look is short";

    std::this_thread::sleep_for(600ms);
    look = LookAtRouter(r.Target(), echo);
    EXPECT_TRUE(look.searchAnswered && look.echoAnswered && look.loginAnswered);
    EXPECT_EQ(look.description, "Lab firmware 2.0");

    // A refused password is an answer of its web server all the same.
    EXPECT_TRUE(LookAtRouter(r.Target("wrong"), echo).loginAnswered);
    // No echo: not back, and its web server is not asked.
    echo.answers = false;
    look = LookAtRouter(r.Target(), echo);
    EXPECT_TRUE(look.searchAnswered);
    EXPECT_FALSE(look.echoAnswered || look.loginAnswered);
    // A web server that is gone, on a router that otherwise answers.
    echo.answers = true;
    ReturnLookTarget noWeb = r.Target();
    r.web->stop();
    look = LookAtRouter(noWeb, echo);
    EXPECT_TRUE(look.searchAnswered && look.echoAnswered);
    EXPECT_FALSE(look.loginAnswered);
}

// A web server that takes the connection and then says nothing cannot
// stretch a look past its bound (the wait would otherwise end late).
TEST(ReturnLook, AWebServerThatSaysNothingEndsTheLookAtItsBound) {
    RebootingRouter r;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // the kernel takes connections; nobody answers
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    ReturnLookTarget t = r.Target();
    t.webPort = ntohs(a.sin_port);
    FixedEcho echo;
    const auto t0 = std::chrono::steady_clock::now();
    const ReturnLook look = LookAtRouter(t, echo);
    const auto took = std::chrono::steady_clock::now() - t0;
    ::close(listener);
    EXPECT_TRUE(look.searchAnswered && look.echoAnswered);
    EXPECT_FALSE(look.loginAnswered);
    EXPECT_GE(took, std::chrono::milliseconds(kLookTotalMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(kLookTotalMs + 700));
}

TEST(ReturnLook, CancelEndsALookAtASilentRouterAtOnce) {
    RebootingRouter r;
    r.config.reboot->Accepted(std::nullopt);
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    ReturnLookTarget t = r.Target();
    t.cancelFd = cancel;
    FixedEcho echo;
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(100ms);
        const uint64_t one = 1;
        EXPECT_EQ(::write(cancel, &one, sizeof one), 8);
    });
    const auto t0 = std::chrono::steady_clock::now();
    const ReturnLook look = LookAtRouter(t, echo);
    const auto took = std::chrono::steady_clock::now() - t0;
    canceller.join();
    ::close(cancel);
    EXPECT_FALSE(look.searchAnswered);
    EXPECT_EQ(echo.echoes, 0);
    EXPECT_LT(took, 400ms);
}

// The program's looks run on a worker and answer on this thread; a
// cancelled one never answers.
TEST(ReturnLook, LookJobsAnswerOnTheWindowThreadUnlessCancelled) {
    RebootingRouter r;
    LookJobs jobs;
    std::vector<ReturnLook> answers;
    bool onThisThread = true;
    const auto until = [&](auto done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    jobs.start(r.Target(), [&](const ReturnLook& look) {
        onThisThread = onThisThread && QThread::currentThread() == qApp->thread();
        answers.push_back(look);
    });
    EXPECT_TRUE(jobs.running());
    until([&] { return !answers.empty(); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(onThisThread);
    EXPECT_TRUE(answers[0].searchAnswered);  // the echo to 127.0.0.1 may need privileges
    EXPECT_EQ(answers[0].description, "Lab firmware 1.0");

    r.config.reboot->Accepted(std::nullopt);  // silent: the look waits for the reply
    jobs.start(r.Target(), [&](const ReturnLook& look) { answers.push_back(look); });
    std::this_thread::sleep_for(50ms);
    QElapsedTimer t;
    t.start();
    jobs.cancel();
    until([&] { return !jobs.running(); });
    EXPECT_LT(t.elapsed(), 500);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(answers.size(), 1u);
}

}  // namespace
}  // namespace fw
