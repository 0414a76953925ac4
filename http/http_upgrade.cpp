#include "http/http_upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "http/check_result.h"
#include "http/post_header.h"
#include "tftp/file_selection.h"

namespace fw {

namespace {

// The image's bytes with room behind them for the closing marker; false
// when the file cannot be opened, measured or read whole.
bool ReadImage(const std::string& path, std::vector<uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok =
        ::fstat(fd, &st) == 0 && st.st_size >= 0 && st.st_size <= INT32_MAX - kClosingMarkerSize;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size) + kClosingMarkerSize);
        size_t got = 0;
        while (got < static_cast<size_t>(st.st_size)) {
            const ssize_t n = ::read(fd, out.data() + got, static_cast<size_t>(st.st_size) - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == static_cast<size_t>(st.st_size);
        out.resize(got);
    }
    ::close(fd);
    return ok;
}

}  // namespace

int32_t HttpUpgrade(THttpTool& client, std::atomic<uint16_t>& stopCounter, LogPane& log,
                    StatusLine& status, ProgressBar& progress, const PackageTable& table,
                    const std::string& ip, uint16_t port, const std::string& romId,
                    Dialogs& dialogs, MessagePresenter showMessage,
                    std::chrono::milliseconds verdictPause) {
    client.FilesSent = 0;
    client.UpgradedSections.clear();
    UpgradeFileSelector selector(kHttpSelection, table, romId, log, dialogs,
                                 std::move(showMessage));
    selector.Reset();
    // Whatever the outcome, the driver reads the letters of what went out.
    struct Sections {
        THttpTool& client;
        const UpgradeFileSelector& selector;
        ~Sections() { client.UpgradedSections = selector.state().UpgradedSections; }
    } sections{client, selector};

    TNetTool& session = client.Session;
    auto fail = [&](const std::string& text) {
        log.append(text);
        client.LastError = text;
        return -1;
    };

    if (session.OpenSocket() < 0) return fail(session.LastError);
    if (session.ConnectTo(ip, port) < 0) {
        log.append(session.LastError);
        status.setText("Connect to router failure");
        client.LastError = session.LastError;
        return -1;
    }
    status.setText("Connecting to router");

    // A pre-count that fails says why in the selector's text; the session
    // has nothing to say about a file it never saw.
    const int64_t total = selector.CountUploadBytes();
    if (total < 0) return fail(selector.state().LastError);
    if (total > INT32_MAX - kPartHeadSize - kClosingMarkerSize)
        return fail("Upgrade File Length Error.");
    client.UploadLength = static_cast<int32_t>(total);
    progress.setMax(client.UploadLength);
    progress.setPosition(0);

    const std::string head = BuildPostHeader(client.UploadLength);
    if (session.SendData(head.data(), static_cast<int32_t>(head.size()), &progress) < 0)
        return fail(session.LastError);

    status.setText("Upgrading! Do NOT exit or power off the device.");
    selector.Reset();
    SelectionState& state = selector.state();
    int32_t row = -1;
    for (;;) {
        state.CurrentRow = row + 1;
        row = selector.SelectNextFile(state.CurrentRow, true);
        state.CurrentRow = row;
        if (row == SELECT_DONE) {
            log.append("Total upgrade file count in HTTP mode: " +
                       std::to_string(client.FilesSent));
            std::this_thread::sleep_for(verdictPause);
            return CheckResult(client, log, status);
        }
        if (row == SELECT_NOTHING) {
            client.LastError = "HTTP upgrade Failure !";
            return -1;
        }
        if (row < 0 || row >= table.Count) {
            client.LastError = "Open upgrade file error !";
            return -1;
        }

        std::vector<uint8_t> image;
        if (!ReadImage(table.Entries[static_cast<size_t>(row)].Path, image))
            return fail("Upgrade File Length Error.");
        // The marker goes behind the last image only: look ahead quietly.
        if (selector.SelectNextFile(row + 1, false) == SELECT_DONE) {
            image.insert(image.end(), kClosingMarker, kClosingMarker + kClosingMarkerSize);
            log.append("Send end char");
        }
        const int32_t sent =
            session.SendData(image.data(), static_cast<int32_t>(image.size()), &progress);
        if (sent < 0) {
            log.append("Error :" + session.LastError);
            client.LastError = session.LastError;
            return -1;
        }
        stopCounter = 0;
        ++client.FilesSent;
        log.append("Send Bin File Length : " + std::to_string(sent));
    }
}

}  // namespace fw
