/*
 * Decides which extracted files an upload sends by walking the package table under one of three
 * SelectionMethod profiles. DecideImage holds the rule for a single upgrade image.
 * UpgradeFileSelector walks from a start row and stops at a message file (SELECT_MESSAGE) or at an
 * image to put (its row), keeping RomIdFilePut, section letters and counters in state_ between
 * calls. ContinueSelection resumes after a message stop, and a quiet search runs the same walk on
 * state it then restores. RowsToSend and CountUploadBytes replay the decisions without stopping,
 * to size the upload.
 */
#include "package/upload_selection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "package/package_format.h"

namespace fw {

namespace {

// Logged, followed by the path, for an image carrying neither ATTR_DEFAULT nor ATTR_ROMID_CHECK.
const char* const kUnknownImageLine = "Unkown Attribute. Ignore Upgrade File >>";
// Kept in LastError when a verbose walk from row 0 reaches the end under a profile that does not
// count puts.
const char* const kNothingText = "ignore all files error";
// A message entry is at most 125 + 65535 bytes; a much larger file is not one,
// and is not read into memory.
constexpr size_t kMaxMessageFileSize = size_t{16} << 20;

// The whole file, or false when it cannot be read (or is far too large).
bool ReadWholeFile(int fd, std::vector<uint8_t>& out) {
    out.clear();
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        // Checked before appending, so the buffer never exceeds 16 MiB; one byte over fails the
        // whole read.
        if (out.size() + static_cast<size_t>(n) > kMaxMessageFileSize) return false;
        out.insert(out.end(), buf, buf + n);
    }
}

// Size by seeking to the end, as the upload will find it; -1 when the file
// cannot be opened or the seek fails.
int64_t MeasureFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Seeking to the end gives the size without reading; the descriptor is closed before the
    // result is checked.
    const off_t end = lseek(fd, 0, SEEK_END);
    close(fd);
    return end < 0 ? -1 : static_cast<int64_t>(end);
}

int32_t RowCount(const PackageTable& table) {
    // Keeps the loop bound within 0..64 whatever Count a copied table holds.
    return std::clamp<int32_t>(table.Count, 0, kMaxPackageEntries);
}

}  // namespace

// TFTP: gated by ATTR_TFTP_CHECK, always verbose, and counting puts, which endOfTable uses to tell
// DONE from NOTHING.
const SelectionMethod kTftpSelection = {
    .checkBit = ATTR_TFTP_CHECK,
    .disabledLine = "Ignore Upgrade File for TFTP check disable >>",
    .disabledWithoutIdIsUnknown = false,
    .hasQuietSearch = false,
    .logsRowNumbers = false,
    .messageMode = kTftpMode,
    .usesLastError = false,
    .openErrorInLastError = false,
    .keepsPutCount = true,
};

// HTTP: the only profile that allows a quiet look-ahead, and the only one that reports a disabled
// image lacking both DEFAULT and ROMID_CHECK as unknown.
const SelectionMethod kHttpSelection = {
    .checkBit = ATTR_NORMAL_CHECK,
    .disabledLine = "Ignore Upgrade File for Normal check disable >>",
    .disabledWithoutIdIsUnknown = true,
    .hasQuietSearch = true,
    .logsRowNumbers = true,
    .messageMode = kFtpMode,
    .usesLastError = true,
    .openErrorInLastError = true,
    .keepsPutCount = false,
};

// FTP: the same gate and messages as HTTP, but always verbose, and an open error of a message file
// goes only to the log.
const SelectionMethod kFtpSelection = {
    .checkBit = ATTR_NORMAL_CHECK,
    .disabledLine = "Ignore Upgrade File for Normal check disable >>",
    .disabledWithoutIdIsUnknown = false,
    .hasQuietSearch = false,
    .logsRowNumbers = true,
    .messageMode = kFtpMode,
    .usesLastError = true,
    .openErrorInLastError = false,
    .keepsPutCount = false,
};

// Section 0 yields an empty letter and adds nothing; a letter already present is not repeated.
void AddSectionLetter(std::string& upgradedSections, uint16_t attribute) {
    const std::string letter = SectionLetter(SectionNumber(attribute));
    if (!letter.empty() && upgradedSections.find(letter) == std::string::npos)
        upgradedSections += letter;
}

ImageDecision DecideImage(const SelectionMethod& method, uint16_t attribute, bool romIdFilePut,
                          bool romIdMatches) {
    const bool enabled = attribute & method.checkBit;
    const bool isDefault = attribute & ATTR_DEFAULT;
    const bool romIdCheck = attribute & ATTR_ROMID_CHECK;
    ImageDecision d;
    // Under HTTP a disabled image with neither DEFAULT nor ROMID_CHECK skips this branch and gets
    // the unknown line instead; only this disabled line is logged in a quiet search.
    if (!enabled && !(method.disabledWithoutIdIsUnknown && !isDefault && !romIdCheck)) {
        d.line = method.disabledLine;
        d.lineInQuiet = true;
    } else if (!isDefault && !romIdCheck) {
        d.line = kUnknownImageLine;
    } else if (isDefault && !romIdCheck) {
        d.put = true;
        d.line = "Put Upgrade File without IDCheck >>";
    } else if (isDefault && !romIdFilePut) {
        d.put = true;
        d.line = "Put Default Upgrade File >>";
    } else if (isDefault) {
        d.clearRomIdFilePut = true;
        d.line = "Default Upgrade File Ignore >>";
    } else if (romIdMatches) {
        d.put = true;
        d.setRomIdFilePut = true;
        d.line = "Put Upgrade File >>";
    } else {
        d.line = "Module name different. Ignore Upgrade File >>";
    }
    return d;
}

UpgradeFileSelector::UpgradeFileSelector(const SelectionMethod& method, const PackageTable& table,
                                         std::string romId, LogPane& log)
    : method_(method), table_(table), romId_(std::move(romId)), log_(log) {}

// Also drops any message stop, so ContinueSelection afterwards returns SELECT_DONE.
void UpgradeFileSelector::Reset() {
    state_ = SelectionState{};
    stoppedStart_ = stoppedAt_ = -1;
}

// Only a failed open returns false, which walk turns into -1; an unreadable or oversized file is
// still taken, with empty data.
bool UpgradeFileSelector::takeMessageFile(const PackageEntry& row) {
    const int fd = open(row.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::string text = "Message file onen error : " + row.Path;
        log_.append(text);
        if (method_.openErrorInLastError) state_.LastError = text;
        return false;
    }
    std::vector<uint8_t> data;
    const bool read = ReadWholeFile(fd, data);
    close(fd);
    if (read)
        log_.append("Show Message to User : " + row.Path);
    else
        data.clear();  // not an entry: whoever shows it says so
    message_ = MessageFile{std::move(data), row.Attribute, method_.messageMode, romId_, row.Path};
    return true;
}

int32_t UpgradeFileSelector::SelectNextFile(int32_t startRow, bool verbose) {
    // Profiles without quiet search ignore the caller's verbose argument.
    if (!method_.hasQuietSearch) verbose = true;
    stoppedStart_ = stoppedAt_ = -1;
    startRow = std::max(startRow, 0);
    if (verbose && method_.logsRowNumbers)
        log_.append("File Count : " + std::to_string(RowCount(table_)));
    return walk(startRow, startRow, verbose);
}

int32_t UpgradeFileSelector::ContinueSelection() {
    if (stoppedAt_ < 0) return SELECT_DONE;  // nothing stopped: nothing to go on with
    const int32_t startRow = stoppedStart_;
    // Resumes after the message row but keeps the original start row, so endOfTable still knows
    // whether the walk began at row 0.
    const int32_t from = stoppedAt_ + 1;
    stoppedStart_ = stoppedAt_ = -1;
    return walk(startRow, from, true);
}

int32_t UpgradeFileSelector::walk(int32_t startRow, int32_t from, bool verbose) {
    // A quiet search decides exactly as a verbose one would, on a copy of
    // the state that it then drops.
    const SelectionState saved = state_;
    // The message and -1 returns bypass this restore; they happen only in verbose walks, where
    // nothing needs restoring.
    auto result = [&](int32_t r) {
        if (!verbose) state_ = saved;
        return r;
    };
    const int32_t count = RowCount(table_);
    for (int32_t i = from; i < count; ++i) {
        const PackageEntry& row = table_.Entries[static_cast<size_t>(i)];
        const uint16_t a = row.Attribute;
        if (verbose) {
            if (method_.logsRowNumbers) log_.append("i= " + std::to_string(i));
            log_.append("File Attribute : " + std::to_string(a));
        }
        if (a & ATTR_MESSAGE) {
            if (!verbose) continue;  // a look-ahead passes message files silently
            if (!takeMessageFile(row)) return -1;
            stoppedStart_ = startRow;
            stoppedAt_ = i;
            return SELECT_MESSAGE;
        }
        if (a & ATTR_UPGRADE) {
            const ImageDecision d =
                DecideImage(method_, a, state_.RomIdFilePut, RomIdMatches(romId_, row.Path));
            if (d.setRomIdFilePut) state_.RomIdFilePut = true;
            if (d.clearRomIdFilePut) state_.RomIdFilePut = false;
            // In a quiet walk only the disabled-image line is logged.
            if (verbose || d.lineInQuiet) log_.append(d.line + row.Path);
            if (d.put) {
                AddSectionLetter(state_.UpgradedSections, a);
                if (method_.keepsPutCount) ++state_.PutCount;
                return result(i);
            }
            continue;
        }
        // Rows that are neither message nor upgrade are skipped; attribute 0, as on the program
        // copy, passes silently.
        if (a != 0 && verbose) log_.append("Unknow File Attribute -> " + std::to_string(a));
    }
    return result(endOfTable(startRow, verbose));
}

int32_t UpgradeFileSelector::endOfTable(int32_t startRow, bool verbose) {
    // Reaching here from row 0 always gives NOTHING; from a later row, DONE only if at least one
    // put happened since Reset.
    if (method_.keepsPutCount)
        return (startRow != 0 && state_.PutCount != 0) ? SELECT_DONE : SELECT_NOTHING;
    // LastError is set only in a verbose walk, so a quiet look-ahead leaves it untouched.
    if (startRow != 0 || state_.CurrentRow != 0) return SELECT_DONE;
    if (verbose) state_.LastError = kNothingText;
    return SELECT_NOTHING;
}

std::vector<int32_t> RowsToSend(const SelectionMethod& method, const PackageTable& table,
                                const std::string& romId) {
    std::vector<int32_t> rows;
    bool romIdFilePut = false;
    const int32_t count = RowCount(table);
    for (int32_t i = 0; i < count; ++i) {
        const PackageEntry& row = table.Entries[static_cast<size_t>(i)];
        const uint16_t a = row.Attribute;
        // A message file is never sent, whatever else its word says: counting
        // it would make the total disagree with what the upload sends.
        if (!(a & ATTR_UPGRADE) || !(a & method.checkBit) || (a & ATTR_MESSAGE)) continue;
        // Each decision sees the flag left by earlier rows, so the list follows the same default
        // and matched-id rules as the selector.
        const ImageDecision d = DecideImage(method, a, romIdFilePut, RomIdMatches(romId, row.Path));
        if (d.setRomIdFilePut) romIdFilePut = true;
        if (d.clearRomIdFilePut) romIdFilePut = false;
        if (d.put) rows.push_back(i);
    }
    return rows;
}

int64_t UpgradeFileSelector::CountUploadBytes() {
    // Clears the selector's flag as well, so the next walk starts as if no matched-id image had
    // been put.
    state_.RomIdFilePut = false;
    int64_t total = 0;
    for (const int32_t i : RowsToSend(method_, table_, romId_)) {
        const PackageEntry& row = table_.Entries[static_cast<size_t>(i)];
        const int64_t size = MeasureFile(row.Path);
        // One unmeasurable file fails the whole count; HTTP and FTP put the text in LastError,
        // TFTP logs it.
        if (size < 0) {
            const std::string text = "File Seek error : " + row.Path;
            if (method_.usesLastError)
                state_.LastError = text;
            else
                log_.append(text);
            return -1;
        }
        total += size;
    }
    log_.append("Upgrade File Length : " + std::to_string(total));
    return total;
}

}  // namespace fw
