#include "http/http_upgrade.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "http/check_result.h"
#include "http/post_header.h"
#include "package/upload_selection.h"
#include "platform/unique_fd.h"
#include "platform/wait_readable.h"

namespace fw {

namespace {

// The image is sent this much at a time: the body is never held whole.
constexpr size_t kSendChunk = size_t{64} * 1024;

// An image file opened for sending, its size measured first so that a file
// that cannot be sent whole fails before any of it goes out.
class ImageFile {
  public:
    explicit ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size >= 0 &&
            st.st_size <= INT32_MAX - kClosingMarkerSize)
            size_ = st.st_size;
    }
    ~ImageFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool ok() const { return size_ >= 0; }
    int64_t size() const { return size_; }

    // Fills `out` with the next bytes, up to its size; false when the file
    // ends before its measured size or cannot be read.
    bool Next(std::vector<uint8_t>& out, size_t want) {
        out.resize(want);
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd_, out.data() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
    int64_t size_ = -1;
};

// Sends the image a piece at a time, the closing marker behind the last
// image's bytes. The bytes that went out; -1 when the file fell short of its
// measured size (`fileShort` set) or the session failed.
int32_t SendImage(ImageFile& image, bool last, TcpSession& session, ProgressBar& progress,
                  bool& fileShort) {
    int64_t left = image.size();
    int32_t sent = 0;
    std::vector<uint8_t> chunk;
    do {
        const size_t take = static_cast<size_t>(std::min<int64_t>(left, kSendChunk));
        if (!image.Next(chunk, take)) {
            fileShort = true;
            return -1;
        }
        left -= static_cast<int64_t>(take);
        if (left == 0 && last)
            chunk.insert(chunk.end(), kClosingMarker, kClosingMarker + kClosingMarkerSize);
        if (chunk.empty()) break;
        const int32_t n =
            session.SendData(chunk.data(), static_cast<int32_t>(chunk.size()), &progress);
        if (n < 0) return -1;
        sent += n;
    } while (left > 0);
    return sent;
}

// Connects and sends the request head, which counts the whole body first.
// False when it could not: the reason is logged and kept in LastError.
bool StartUpload(HttpClient& client, UpgradeFileSelector& selector, const std::string& ip,
                 uint16_t port, const Report& report) {
    TcpSession& session = client.Session;
    auto fail = [&](const std::string& text) {
        report.log.append(text);
        client.LastError = text;
        return false;
    };
    if (session.OpenSocket() < 0) return fail(session.LastError);
    if (session.ConnectTo(ip, port) < 0) {
        report.log.append(session.LastError);
        report.status.setText("Connect to router failure");
        client.LastError = session.LastError;
        return false;
    }
    report.status.setText("Connecting to router");

    // A pre-count that fails says why in the selector's text; the session
    // has nothing to say about a file it never saw.
    const int64_t total = selector.CountUploadBytes();
    if (total < 0) return fail(selector.state().LastError);
    if (total > INT32_MAX - kPartHeadSize - kClosingMarkerSize)
        return fail("Upgrade File Length Error.");
    report.progress.setMax(static_cast<int32_t>(total));
    report.progress.setPosition(0);

    const std::string head = BuildPostHeader(static_cast<int32_t>(total));
    if (session.SendData(head.data(), static_cast<int32_t>(head.size()), &report.progress) < 0)
        return fail(session.LastError);
    return true;
}

// Hands the message to the report and waits, without an event loop, until
// it has closed: false when the run was cancelled meanwhile (its cancel
// source, or the report's flag, ends the wait).
bool ShowAndWait(const MessageFile& message, const Report& report, int cancelFd) {
    if (report.isCancelled()) return false;  // a cancelled run shows nothing more
    if (!report.showMessage) return true;
    // Shared with `resume`, which may come after this upload has gone.
    const auto closed = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!*closed) return false;
    report.showMessage(message, [closed] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(closed->get(), &one, sizeof one);
    });
    for (;;) {
        if (report.isCancelled()) return false;
        // A bounded slice: a report without a cancel source is still heard.
        const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        switch (WaitReadable(closed->get(), slice, {}, 10, cancelFd)) {
            case WaitResult::Readable:
                return !report.isCancelled();
            case WaitResult::TimedOut:
                continue;
            default:
                return false;
        }
    }
}

}  // namespace

TransportStatus HttpUpgradeStatus(const TransportResult& r) {
    // Every image went and the router said no in its own words.
    if (r.status == TransportStatus::Failed && r.filesSent > 0 &&
        r.lastError != "receive response error in upgrade")
        return TransportStatus::ImageRefused;
    return r.status;
}

TransportResult HttpUpgrade(const UpgradeJob& job, const Report& report,
                            const HttpUpgradeOptions& options) {
    HttpClient client(options.limits);
    LogPane& log = report.log;
    StatusLine& status = report.status;
    ProgressBar& progress = report.progress;
    const PackageTable& table = job.package;
    const std::string& ip = job.routerAddress;
    const uint16_t port = job.port != 0 ? job.port : kHttpPort;
    UpgradeFileSelector selector(kHttpSelection, table, job.romId, log);
    selector.Reset();
    TransportResult result;
    // Whatever the outcome, the run reads the letters of what went out.
    auto done = [&](TransportStatus status) {
        result.status = status;
        result.lastError = client.LastError;
        result.upgradedSections = selector.state().UpgradedSections;
        result.status = HttpUpgradeStatus(result);
        return result;
    };

    TcpSession& session = client.Session;
    auto fail = [&](const std::string& text) {
        log.append(text);
        client.LastError = text;
        return done(TransportStatus::Failed);
    };

    if (!StartUpload(client, selector, ip, port, report)) return done(TransportStatus::Failed);
    status.setText("Upgrading! Do NOT exit or power off the device.");
    selector.Reset();
    SelectionState& state = selector.state();
    int32_t row = -1;
    for (;;) {
        state.CurrentRow = row + 1;
        row = selector.SelectNextFile(state.CurrentRow, true);
        // The run shows each message the rule stops at; this worker waits.
        while (row == SELECT_MESSAGE) {
            if (!ShowAndWait(selector.message(), report, options.limits.cancelFd))
                return done(TransportStatus::Cancelled);
            row = selector.ContinueSelection();
        }
        state.CurrentRow = row;
        if (row == SELECT_DONE) {
            log.append("Total upgrade file count in HTTP mode: " +
                       std::to_string(result.filesSent));
            std::this_thread::sleep_for(options.verdictPause);
            const bool routerSaidOk = CheckResult(client, log, status) == 1;
            return done(routerSaidOk ? TransportStatus::Ok : TransportStatus::Failed);
        }
        if (row == SELECT_NOTHING) {
            client.LastError = "HTTP upgrade Failure !";
            return done(TransportStatus::Failed);
        }
        if (row < 0 || row >= table.Count) {
            client.LastError = "Open upgrade file error !";
            return done(TransportStatus::Failed);
        }
        if (report.isCancelled()) return done(TransportStatus::Cancelled);

        ImageFile image(table.Entries[static_cast<size_t>(row)].Path);
        if (!image.ok()) return fail("Upgrade File Length Error.");
        // The marker goes behind the last image only: look ahead quietly.
        const bool last = selector.SelectNextFile(row + 1, false) == SELECT_DONE;
        if (last) log.append("Send end char");
        bool fileShort = false;
        const int32_t sent = SendImage(image, last, session, progress, fileShort);
        if (fileShort) return fail("Upgrade File Length Error.");
        if (sent < 0) {
            log.append("Error :" + session.LastError);
            client.LastError = session.LastError;
            return done(TransportStatus::Failed);
        }
        report.moved();
        ++result.filesSent;
        result.bytesSent += image.size();
        log.append("Send Bin File Length : " + std::to_string(sent));
    }
}

}  // namespace fw
