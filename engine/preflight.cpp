#include "engine/preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include "package/package_format.h"
#include "package/upload_selection.h"
#include "tftp/tftp_wire.h"

namespace fw {

FileFacts LookAt(const std::string& path) {
    FileFacts f;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        f.error = errno;
        return f;
    }
    f.folder = S_ISDIR(st.st_mode);
    f.regular = S_ISREG(st.st_mode);
    f.size = st.st_size;
    if (!f.regular) return f;
    // Readable is what open says, whoever we are.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        f.error = errno;
    else
        ::close(fd);
    return f;
}

int64_t ImageSizeLimit(uint16_t method, const TftpOptions& tftp) {
    switch (method) {
        case 1:
            return TftpImageSizeLimit(tftp);
        case 2:
        case 133:
            // The upload's length is a 32-bit count with the part head and marker.
            return INT32_MAX - 147;
        case 3:
            return INT32_MAX;
        default:
            return std::numeric_limits<int64_t>::max();
    }
}

std::string ImageProblem(const std::string& path, const FileFacts& facts, int64_t limit) {
    const std::string head = "Upgrade file cannot be sent : " + path + " : ";
    if (facts.error != 0) return head + std::strerror(facts.error);
    if (facts.folder) return head + "a folder, not a file";
    if (!facts.regular) return head + "not a regular file";
    // A truncated download is the likeliest empty image: never send one.
    if (facts.size == 0) return head + "an empty file";
    if (facts.size > limit)
        return head + std::to_string(facts.size) + " bytes, more than the " +
               std::to_string(limit) + " this method can send";
    return "";
}

namespace {

// TFTP's limit is its block numbers': the line says the block size, and the
// smallest block size that would carry the image when there is one.
std::string TftpBlocksNote(int64_t size, const TftpOptions& tftp) {
    const int64_t block = tftp.blockSize > 0 ? tftp.blockSize : int64_t{kTftpBlockSize};
    std::string note = " in blocks of " + std::to_string(block) + " bytes";
    const int64_t fits = (size + kMaxBlocks) / kMaxBlocks;  // 65,535 blocks, the last one short
    if (size <= std::numeric_limits<int32_t>::max() && fits <= kMaxBlockSize)
        note += "; --tftp-blksize " + std::to_string(fits) + " or more lets it fit";
    return note;
}

// The texts `method` gives for an image it cannot send, after `problem`.
PreflightFailure MethodTexts(UpgradeMethod method, const std::string& problem,
                             const std::string& path, bool unreadable, bool interactive) {
    PreflightFailure f;
    f.lines.push_back(problem);
    switch (method) {
        case UpgradeMethod::Tftp:
            // The transfer fails at once, as when it cannot open the image.
            if (unreadable) f.lines.push_back("File Open Error! " + path);
            f.lines.push_back("Recover process not be accept for router.");
            if (interactive) {
                f.boxText = "Incorrect upgrade file. Please check again!";
                f.boxCaption = "Warning";
                f.buttons = Buttons::Yes;
                f.icon = Icon::Warning;
            } else {
                f.boxText = "Upgrade Not Success, Please Run Again !";
                f.boxCaption = "Upgrade Failure";
            }
            break;
        case UpgradeMethod::Ftp:
            // A chosen image that cannot be opened is final: no HTTP after it.
            f.boxText = "Upgrade File Error";
            f.boxCaption = "Authentication Failed";
            break;
        default:  // HTTP: the pre-count's text, shown as the worker shows a failure
            f.status = unreadable ? "File Seek error : " + path : "Upgrade File Length Error.";
            f.lines.push_back(f.status);
            f.boxText = f.status;
            f.boxCaption = "Failure";
            break;
    }
    return f;
}

}  // namespace

std::optional<PreflightFailure> PreflightImages(const PackageTable& table, const std::string& romId,
                                                UpgradeMethod method, bool interactive,
                                                const TftpOptions& tftp) {
    const SelectionMethod* rule = nullptr;
    if (method == UpgradeMethod::Tftp) rule = &kTftpSelection;
    if (method == UpgradeMethod::Http || method == UpgradeMethod::HttpAfterFtp)
        rule = &kHttpSelection;
    if (method == UpgradeMethod::Ftp) rule = &kFtpSelection;
    if (!rule) return std::nullopt;  // no method: nothing will be sent
    const int64_t limit = ImageSizeLimit(static_cast<uint16_t>(method), tftp);
    for (const int32_t row : RowsToSend(*rule, table, romId)) {
        const std::string& path = table.Entries[static_cast<size_t>(row)].Path;
        const FileFacts facts = LookAt(path);
        if (std::string why = ImageProblem(path, facts, limit); !why.empty()) {
            const bool unreadable = facts.error != 0 || facts.folder || !facts.regular;
            if (!unreadable && method == UpgradeMethod::Tftp)
                why += TftpBlocksNote(facts.size, tftp);
            return MethodTexts(method, why, path, unreadable, interactive);
        }
    }
    return std::nullopt;
}

void TellPreflightFailure(const PreflightFailure& failure, LogPane& log, StatusLine& status,
                          Dialogs& dialogs) {
    for (const std::string& line : failure.lines) log.append(line);
    if (!failure.status.empty()) status.setText(failure.status);
    dialogs.messageBox(failure.boxText, failure.boxCaption, failure.buttons, failure.icon);
}

}  // namespace fw
