// The upgrade file selection rule: walking the package table, which file
// must this method send next to this router? It logs a line for every file
// it skips, and stops at each message file it passes for the caller to show
// it before the walk goes on: the rule itself shows nothing. The TFTP, HTTP
// and FTP uploads run the same rule; what sets them apart is a small
// SelectionMethod (kTftpSelection, kHttpSelection, kFtpSelection).
//
// Use, for one upgrade run:
//   UpgradeFileSelector sel(kHttpSelection, table, romId, log);
//   sel.Reset();
//   int64_t total = sel.CountUploadBytes();      // -1: see LastError / the log
//   sel.Reset();                                 // RomIdFilePut back to false
//   int32_t row = sel.SelectNextFile(0);
//   for (;;) {
//       if (row == SELECT_MESSAGE) { show sel.message(); row = sel.ContinueSelection(); }
//       else if (row >= 0 && row < kMaxPackageEntries) {
//           send table.Entries[row].Path; row = sel.SelectNextFile(row + 1); }
//       else break;
//   }
//   // then: SELECT_DONE (1001), SELECT_NOTHING (1002), or -1 (a message
//   // file could not be opened: ending there sends nothing twice).
//
// The table and the log must outlive the selector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/message_entry.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"

namespace fw {

inline constexpr int32_t SELECT_DONE = 1001;     // no further file to send
inline constexpr int32_t SELECT_NOTHING = 1002;  // nothing at all to send in this run
// The walk stopped at a message file to be shown (message()); ContinueSelection()
// goes on from behind it.
inline constexpr int32_t SELECT_MESSAGE = 1004;

// What sets one method's use of the rule apart from the others'.
struct SelectionMethod {
    uint16_t checkBit;         // ATTR_TFTP_CHECK or ATTR_NORMAL_CHECK
    const char* disabledLine;  // logged for an image whose check bit is clear
    // A disabled image with neither ATTR_DEFAULT nor ATTR_ROMID_CHECK gets the
    // "Unkown Attribute" line (verbose only) instead of the disabled line.
    bool disabledWithoutIdIsUnknown;
    bool hasQuietSearch;        // verbose=false is honoured; otherwise every search is verbose
    bool logsRowNumbers;        // "File Count : " and "i= " lines in verbose searches
    int messageMode;            // the mode message files are shown in
    bool usesLastError;         // failures leave their text in LastError (else in the log)
    bool openErrorInLastError;  // a message file that cannot be opened sets LastError too
    bool keepsPutCount;         // end rule: SELECT_DONE after puts from a later row;
                                // otherwise SELECT_DONE whenever the start or current row is not 0
};

extern const SelectionMethod kTftpSelection;
extern const SelectionMethod kHttpSelection;
extern const SelectionMethod kFtpSelection;

// One run's selection state. Reset at the start of the run.
struct SelectionState {
    bool RomIdFilePut = false;     // a ROM-ID image was chosen and no default image skipped since
    std::string UpgradedSections;  // letters of the chosen images' sections, each once (<= 15)
    uint16_t PutCount = 0;         // images chosen in this run (TFTP)
    std::string LastError;         // the failure text (HTTP, FTP)
    // HTTP and FTP: the row the method is at (it keeps it here); their end
    // rule counts it as well as the start row.
    int32_t CurrentRow = 0;
};

// Appends the section letter of `attribute` (none for section 0) unless it
// is already there.
void AddSectionLetter(std::string& upgradedSections, uint16_t attribute);

// What the decision table says about an image row (ATTR_UPGRADE without
// ATTR_MESSAGE).
struct ImageDecision {
    bool put = false;
    bool setRomIdFilePut = false;
    bool clearRomIdFilePut = false;
    std::string line;          // ends in ">>"; the row's path follows it
    bool lineInQuiet = false;  // also written by a quiet search
};
ImageDecision DecideImage(const SelectionMethod& method, uint16_t attribute, bool romIdFilePut,
                          bool romIdMatches);

// The rows a run of `method` sends to a router with `romId`, in the order it
// sends them (the decision table's puts, message files never). Logs nothing
// and stops at no message: what a check made before the run needs to know.
std::vector<int32_t> RowsToSend(const SelectionMethod& method, const PackageTable& table,
                                const std::string& romId);

class UpgradeFileSelector {
  public:
    UpgradeFileSelector(const SelectionMethod& method, const PackageTable& table, std::string romId,
                        LogPane& log);

    // The start of a run: RomIdFilePut false, no sections, PutCount 0,
    // LastError empty, CurrentRow 0.
    void Reset();

    // The next row (0 or more) to send from `startRow` on, SELECT_DONE,
    // SELECT_NOTHING, -1 when a message file cannot be opened, or
    // SELECT_MESSAGE when the walk met a message file to show first. A quiet
    // search (HTTP only) is a look-ahead: same result, no state changed, no
    // message stop, only the check-disabled lines written.
    int32_t SelectNextFile(int32_t startRow, bool verbose = true);

    // After SELECT_MESSAGE: the search goes on behind the message, with the
    // same answers (and lines) as one that had never stopped.
    int32_t ContinueSelection();
    // The message file the walk stopped at (valid until the next search).
    const MessageFile& message() const { return message_; }

    // Total bytes of the images this run will send, or -1 when one cannot
    // be measured ("File Seek error : " + path in LastError or the log).
    // Leaves RomIdFilePut false.
    int64_t CountUploadBytes();

    SelectionState& state() { return state_; }
    const SelectionState& state() const { return state_; }
    const SelectionMethod& method() const { return method_; }

  private:
    // Walks rows `from` on of a search that began at `startRow`.
    int32_t walk(int32_t startRow, int32_t from, bool verbose);
    int32_t endOfTable(int32_t startRow, bool verbose);
    // Reads a message file for the caller to show; false when it cannot be
    // opened.
    bool takeMessageFile(const PackageEntry& row);

    const SelectionMethod& method_;
    const PackageTable& table_;
    std::string romId_;
    LogPane& log_;
    SelectionState state_;
    MessageFile message_;
    // The stopped search: where it began and the message row it stopped at.
    int32_t stoppedStart_ = -1;
    int32_t stoppedAt_ = -1;
};

}  // namespace fw
