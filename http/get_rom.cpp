/*
 * Reads a range of the router's ROM into a file. GetRom checks the length, opens the output,
 * connects, sends the request and streams the reply through a callback that writes each block,
 * advances the progress bar and watches for a cancel. EndRead then judges what the session
 * returned. Only a complete read commits the file, and every other outcome hands the partial data
 * to file.abort.
 */
#include "http/get_rom.h"

#include <climits>

#include "http/rom_request.h"
#include "platform/rom_file.h"

namespace fw {

namespace {

constexpr uint16_t kWebPort = 80;

// What became of a read that ended with `got` bytes (negative: it failed):
// the file is completed only when every byte asked for arrived.
TransportResult EndRead(int64_t got, bool beyond, bool cancelled, const std::string& error,
                        RomFile& file, const RomJob& job, const Report& report) {
    TransportResult result;
    // On a failure got is negative, so the count of bytes the file took is reported instead.
    result.bytesSent = got > 0 ? got : static_cast<int64_t>(file.written());
    // What did arrive is worth keeping, under a name no one takes for a backup.
    auto keepPartial = [&] {
        const std::string kept = file.abort();
        if (!kept.empty()) report.log.append("Partial ROM data kept in file : " + kept);
    };
    // Cases are checked in order: cancel, failure, short read, read beyond the length, failed
    // commit. A cancel comes first because the callback's -1 also makes got negative.
    if (cancelled) {
        keepPartial();
        result.status = TransportStatus::Cancelled;
        result.lastError = error;
        return result;
    }
    if (got < 0) {
        report.log.append(error);
        if (file.written() > 0)
            report.log.append("ROM data short: " + std::to_string(file.written()) + " of " +
                              std::to_string(job.length) + " bytes");
        keepPartial();
        result.lastError = error;
        return result;
    }
    // Example: job.length 65536 and got 40000 logs "ROM data short: 40000 of 65536 bytes" and ends
    // with ShortData.
    if (static_cast<uint64_t>(got) < job.length) {
        const std::string shortText = "ROM data short: " + std::to_string(got) + " of " +
                                      std::to_string(job.length) + " bytes";
        report.log.append(shortText);
        keepPartial();
        result.status = TransportStatus::ShortData;
        result.lastError = shortText;
        return result;
    }
    if (beyond) {
        // The reading stopped at the length asked; a router that sends more
        // is not answering what was asked, so this is no backup either.
        const std::string longText = "ROM data longer than asked: at least " +
                                     std::to_string(got + 1) + " bytes came, " +
                                     std::to_string(job.length) + " asked";
        report.log.append(longText);
        keepPartial();
        result.lastError = longText;
        return result;
    }
    // Commit is where the file takes its place at outputPath, and its own error text is logged
    // when that fails.
    if (!file.commit()) {
        report.log.append(file.error());
        report.log.append("ROM file write error");
        result.lastError = "ROM file write error";
        return result;
    }
    report.log.append("Get ROM file success in file : " + job.outputPath);
    result.status = TransportStatus::Ok;
    result.lastError = "Get ROM file success";
    return result;
}

}  // namespace

NetLimits RomReadLimits(uint32_t length) {
    NetLimits limits;
    // Example: 1048576 bytes is 32 blocks of 32768, giving 60000 + 32000 = 92000 ms. The division
    // truncates, so any length under 32768 gets just the minute.
    limits.total = std::chrono::milliseconds(60000 + int64_t{length} / 32768 * 1000);
    return limits;
}

TransportResult GetRom(const RomJob& job, const Report& report) {
    return GetRom(job, report, RomReadLimits(job.length));
}

TransportResult GetRom(const RomJob& job, const Report& report, const NetLimits& limits) {
    TransportResult result;
    auto fail = [&](const std::string& text) {
        report.log.append(text);
        result.lastError = text;
        return result;
    };
    // Lengths above INT32_MAX are refused because the progress bar's maximum is an int.
    if (job.length == 0 || job.length > INT32_MAX)
        return fail("ROM length " + std::to_string(job.length) + " cannot be read");

    // Nothing goes to the router unless the data has somewhere to go.
    RomFile file;
    if (!file.open(job.outputPath, RomFile::Existing::KeepBackup)) {
        report.log.append(file.error());
        return fail("ROM file create error");
    }
    const RomRequest request = BuildRomRequest(job.start, job.length, job.password);
    TcpSession session(limits);
    if (session.OpenSocket() < 0) return fail(session.LastError);
    // A job port of 0 falls back to kWebPort.
    if (session.ConnectTo(job.routerAddress, job.port ? job.port : kWebPort) < 0) {
        report.log.append(session.LastError);
        report.status.setText("Connect to router failure");
        result.lastError = session.LastError;
        return result;
    }
    report.status.setText("Connecting to router");
    report.progress.setMax(static_cast<int>(job.length));
    report.progress.setPosition(0);
    if (session.SendData(request.data(), static_cast<int32_t>(request.size()), nullptr) < 0)
        return fail(session.LastError);

    bool cancelled = false;
    // Returning -1 stops the reading. The cancel or write error is left in session.LastError,
    // which EndRead then reports.
    auto take = [&](const uint8_t* data, size_t n) {
        if (report.isCancelled()) {
            cancelled = true;
            session.LastError = "ROM read cancelled";
            return -1;
        }
        if (!file.write(data, n)) {
            session.LastError = file.error();
            return -1;
        }
        report.progress.advance(static_cast<int>(n));
        report.moved();
        return 0;
    };
    bool beyond = false;
    // got is the byte count or negative on failure, and beyond tells whether more bytes followed
    // the length asked.
    const int64_t got = session.ReceiveUpTo(job.length, take, &beyond);
    return EndRead(got, beyond, cancelled, session.LastError, file, job, report);
}

}  // namespace fw
