// The jobs a run can start, one slot per kind: the program's own (each
// behind the job contract, engine/job_contract.h) or what a test puts in
// its place. The run only starts, cancels and asks after them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/job_transport.h"
#include "engine/return_look.h"
#include "engine/run_codes.h"
#include "engine/transports.h"

namespace fw {

class FtpTransport;
class TftpUpgrade;

// The transport a job ran on (the login probe counts as one).
// The echo before a run counts as one too.
enum class Transport : uint8_t {
    Tftp,
    Http,
    Ftp,
    RomFtp,
    RomHttp,
    Probe,
    Echo,
    FtpCheck,
    Look,
    Backup
};

class RunTransports {
  public:
    // HTTP, the ROM read over HTTP, the login probe and the looks after an
    // upgrade are the program's from the start; TFTP and FTP come with
    // their clients.
    RunTransports();
    ~RunTransports();

    void setTftp(TftpUpgrade* tftp);
    void setFtp(FtpTransport* ftp);  // the upgrade, the dry run's login and the ROM read
    void setTransport(UpgradeMethod method, JobTransport* transport);
    void setRomTransport(Transport which, RomTransport* transport);

    // Every job in hand stops; the echo's worker is waited for.
    void cancelAll();
    // A job on a worker thread has not ended.
    bool workerRunning() const;
    // Any job has not ended.
    bool anyRunning() const;

    // How the run asks its router whether it answers an ICMP echo, on the
    // echo's worker; it gives up once `cancelFd` becomes readable.
    using RouterEcho = std::function<bool(const std::string& address, int cancelFd)>;

    // The slots (null: none).
    JobTransport* tftp = nullptr;
    JobTransport* http = nullptr;
    JobTransport* ftp = nullptr;
    JobTransport* ftpCheck = nullptr;  // a dry run's FTP login
    RomTransport* romFtp = nullptr;
    RomTransport* romHttp = nullptr;
    LoginCheck* probe = nullptr;
    RouterLooks* looks = nullptr;  // who looks at the router after the upgrade (--confirm)
    WorkerSlot echo;               // the router's echo before a run
    RouterEcho echoRouter;

  private:
    // The program's own.
    std::unique_ptr<JobTransport> tftpJobs_, ftpJobs_, httpJobs_, ftpCheckJobs_;
    std::unique_ptr<RomTransport> romFtpJobs_, romHttpJobs_;
    std::unique_ptr<ProbeJobs> probeJobs_;
    std::unique_ptr<LookJobs> lookJobs_;
};

}  // namespace fw
