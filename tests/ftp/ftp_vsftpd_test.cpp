// FtpClient against a real FTP server: vsftpd started by the test on loopback,
// on a port of its own, with an anonymous user allowed to upload. STOR and
// RETR must move files byte for byte.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "ftp/ftp_client.h"
#include "platform/temp_dir.h"
#include "tests/ftp/ftp_run.h"
#include "tests/ftp/sim_ftp.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// Tries one TCP connect to the loopback port and closes the socket either way, so the fixture can
// poll until vsftpd is listening.
bool Accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// SetUp builds the served tree, writes a config, forks vsftpd and waits until its port accepts
// before pointing the client at it; TearDown stops that child, so each test gets its own server.
class Vsftpd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kVsftpd, X_OK) != 0)
            GTEST_SKIP() << "vsftpd is not installed (Debian package vsftpd)";
        if (::geteuid() != 0) GTEST_SKIP() << "vsftpd runs its anonymous sessions only as root";
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        const std::string d = dir_->path();
        // The server drops to the "ftp" user: the tree must be open to it,
        // its root not writable, one folder writable for uploads.
        std::filesystem::create_directories(d + "/pub/up");
        // The empty folder is the secure_chroot_dir named in the config below.
        std::filesystem::create_directories(d + "/empty");
        ::chmod(d.c_str(), 0755);
        ::chmod((d + "/pub").c_str(), 0555);
        ::chmod((d + "/pub/up").c_str(), 0777);
        ::chmod((d + "/empty").c_str(), 0755);
        // The port is free when picked but not held, so the config and the later connects rely on
        // nothing taking it in between.
        port_ = test::UnusedPort();
        // background=NO keeps vsftpd as the forked child so pid_ names the server; pasv_enable=NO
        // with port_enable=YES means every transfer uses a PORT data connection; anon_root is pub,
        // so remote "rom.bin" is pub/rom.bin and "up/IMAGE.BIN" lands in pub/up.
        std::ofstream(d + "/vsftpd.conf")
            << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
            << "listen_port=" << port_ << "\n"
            << "background=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
               "anon_upload_enable=YES\nanon_umask=022\nanon_root="
            << d << "/pub\nsecure_chroot_dir=" << d << "/empty\n"
            << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nport_enable=YES\n"
               "connect_from_port_20=NO\npasv_enable=NO\nxferlog_enable=NO\n"
               "dirmessage_enable=NO\nftpd_banner=Test server on loopback\n";
        // The child replaces itself with vsftpd; if execl returns, _exit(127) ends it without
        // running the parent's test code.
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string conf = d + "/vsftpd.conf";
            ::execl(kVsftpd, kVsftpd, conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid_, 0);
        // Up to 100 tries 30 ms apart, about three seconds, before the assert below gives up.
        for (int i = 0; i < 100 && !Accepts(port_); ++i) std::this_thread::sleep_for(30ms);
        ASSERT_TRUE(Accepts(port_)) << "vsftpd did not start on port " << port_;

        client_.Host = "127.0.0.1";
        client_.Port = port_;
        client_.UserID = "anonymous";
        client_.Password = "test@example";
        client_.timings.silence = 5s;
    }
    // Only a successful fork is signalled; waitpid reaps the child so the next test's server
    // starts clean.
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::unique_ptr<TempDir> dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    FtpClient client_;
    // Runs one client operation to completion and gives an empty string on success, so EXPECT_EQ
    // against "" shows the server's message when it fails.
    std::string Failure(const std::function<void(FtpDone)>& start) {
        const FtpOutcome o = test::RunOp(start);
        return o.ok ? std::string() : o.message;
    }
};

TEST_F(Vsftpd, StoreAndRetrieveAreByteIdentical) {
    const std::string d = dir_->path();
    // 5 * 65536 + 4321 = 332001 bytes: five whole 64 KiB blocks plus a partial tail, so a lost or
    // repeated block changes the result; the seeds differ so the two files cannot match each
    // other.
    const auto image = test::Pattern(5 * 65536 + 4321, 11);
    test::WriteBytes(d + "/image.bin", image);
    const auto rom = test::Pattern(2 * 65536 + 17, 12);
    test::WriteBytes(d + "/pub/rom.bin", rom);
    ::chmod((d + "/pub/rom.bin").c_str(), 0644);

    std::vector<std::string> status;
    client_.onStatus = [&](const std::string& s) { status.push_back(s); };
    test::FileSink sink(d + "/copy.bin");
    ASSERT_EQ(Failure([&](FtpDone done) { client_.login(std::move(done)); }), "");
    EXPECT_EQ(Failure([&](FtpDone done) {
                  client_.store(d + "/image.bin", "up/IMAGE.BIN", std::move(done));
              }),
              "");
    // 226 is the reply that closes a completed data transfer.
    EXPECT_EQ(client_.FinalReply.substr(0, 3), "226");
    EXPECT_EQ(
        Failure([&](FtpDone done) { client_.retrieve("rom.bin", sink, -1, std::move(done)); }), "");
    EXPECT_EQ(client_.FinalReply.substr(0, 3), "226");
    EXPECT_EQ(Failure([&](FtpDone done) { client_.quit(std::move(done)); }), "");
    EXPECT_EQ(test::ReadBytes(d + "/pub/up/IMAGE.BIN"), image);
    EXPECT_EQ(test::ReadBytes(d + "/copy.bin"), rom);
    EXPECT_EQ(status.back().substr(0, 3), "221");  // the QUIT reply
}

// A refused RETR must fail with the server's 550, leave no local file behind, and keep the control
// connection logged in for QUIT.
TEST_F(Vsftpd, MissingFileIs550AndTheLoginStays) {
    ASSERT_EQ(Failure([&](FtpDone done) { client_.login(std::move(done)); }), "");
    test::FileSink sink(dir_->path() + "/absent.bin");
    EXPECT_EQ(Failure([&](FtpDone done) {
                  client_.retrieve("absent.bin", sink, -1, std::move(done));
              }).substr(0, 4),
              "550 ");
    EXPECT_FALSE(std::filesystem::exists(dir_->path() + "/absent.bin"));
    EXPECT_TRUE(client_.connected());
    EXPECT_EQ(Failure([&](FtpDone done) { client_.quit(std::move(done)); }), "");
}

}  // namespace
}  // namespace fw
