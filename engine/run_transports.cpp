/*
 * Owns the program's own job objects and shows each through a public slot pointer, which a test
 * may point at its own transport instead. The constructor fills the HTTP, ROM-over-HTTP, probe and
 * look slots. setTftp and setFtp build wrappers around a given client, or empty their slots when
 * the client is null. cancelAll and the two running checks read only the slots, so a replaced
 * transport is the one that is cancelled and asked after.
 */
#include "engine/run_transports.h"

#include "engine/job_contract.h"

namespace fw {

RunTransports::RunTransports()
    : httpJobs_(MakeOnce<UpgradeJob, HttpJobs>()),
      romHttpJobs_(MakeOnce<RomJob, HttpRomJobs>()),
      probeJobs_(std::make_unique<ProbeJobs>()),
      lookJobs_(std::make_unique<LookJobs>()) {
    // The slots start out pointing at the owned objects; the unique_ptrs keep these alive even
    // after setTransport repoints a slot.
    http = httpJobs_.get();
    romHttp = romHttpJobs_.get();
    probe = probeJobs_.get();
    looks = lookJobs_.get();
}

RunTransports::~RunTransports() = default;

void RunTransports::setTftp(TftpUpgrade* client) {
    // Calling this after setTransport(Tftp, ...) overwrites the slot that call set.
    tftpJobs_ = client ? MakeOnce<UpgradeJob, TftpJobs>(*client) : nullptr;
    tftp = tftpJobs_.get();
}

void RunTransports::setFtp(FtpTransport* client) {
    ftpJobs_ = client ? MakeOnce<UpgradeJob, FtpJobs>(*client) : nullptr;
    ftpCheckJobs_ = client ? MakeOnce<UpgradeJob, FtpCheckJobs>(*client) : nullptr;
    // All three FTP wrappers share the one client, so they share its running state.
    romFtpJobs_ = client ? MakeOnce<RomJob, FtpRomJobs>(*client) : nullptr;
    ftp = ftpJobs_.get();
    ftpCheck = ftpCheckJobs_.get();
    romFtp = romFtpJobs_.get();
}

void RunTransports::setTransport(UpgradeMethod method, JobTransport* transport) {
    if (method == UpgradeMethod::Tftp) tftp = transport;
    if (method == UpgradeMethod::Http) http = transport;
    if (method == UpgradeMethod::Ftp) ftp = transport;
}

void RunTransports::setRomTransport(Transport which, RomTransport* transport) {
    if (which == Transport::RomFtp) romFtp = transport;
    if (which == Transport::RomHttp) romHttp = transport;
}

void RunTransports::cancelAll() {
    // A null slot is skipped, so cancelling before any client is set does nothing for it.
    for (JobTransport* t : {tftp, http, ftp, ftpCheck})
        if (t) t->cancel();
    for (RomTransport* t : {romFtp, romHttp})
        if (t) t->cancel();
    if (probe) probe->cancel();
    if (looks) looks->cancel();
    echo.stop();  // it asks the host: nothing of it is left once the run is cancelled
}

bool RunTransports::workerRunning() const {
    // romFtp, tftp and ftp are checked only in anyRunning; ftpCheck is checked in neither.
    return (romHttp && romHttp->running()) || echo.running() || (http && http->running()) ||
           (probe && probe->running()) || (looks && looks->running());
}

bool RunTransports::anyRunning() const {
    return workerRunning() || (romFtp && romFtp->running()) || (tftp && tftp->running()) ||
           (ftp && ftp->running());
}

}  // namespace fw
