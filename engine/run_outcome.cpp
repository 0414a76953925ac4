/*
 * Turns a finished RunOutcome into text. OutcomeStatus gives a short status sentence and
 * OutcomeLogLine gives a fuller log line, and both branch first on the rom flag because a ROM
 * download and an upgrade report different fields. The second namespace block maps the OutcomeKind
 * and Operation enums to the lower-case names that machine-readable results use.
 */
#include "engine/run_outcome.h"

namespace fw {

std::string OutcomeStatus(const RunOutcome& o) {
    if (o.rom)
        return "ROM data of " + o.router + (o.ok ? " saved to " : " not saved to ") + o.outputFile;
    return "Upgrade of " + o.router + (o.ok ? " complete" : " failed");
}

std::string OutcomeLogLine(const RunOutcome& o) {
    // Both branches end with this word, so a log reader can match on its last token.
    const std::string verdict = o.ok ? "success" : "failure";
    if (o.rom)
        return "ROM download from " + o.router + " by " + o.method + " : " +
               std::to_string(o.bytes) + " bytes to " + o.outputFile + ", " + verdict;
    // Only a count of exactly one is singular: 0 gives "0 images", 1 gives "1 image".
    std::string images = std::to_string(o.images) + (o.images == 1 ? " image" : " images");
    // With sections "AB" this reads "2 images (AB)". With none, the parentheses are left out
    // entirely.
    if (!o.sections.empty()) images += " (" + o.sections + ")";
    return "Upgrade of " + o.router + " by " + o.method + " : " + images + ", " +
           std::to_string(o.bytes) + " bytes sent, " + verdict;
}

}  // namespace fw

namespace fw {

std::string_view OutcomeKindName(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::Success:
            return "success";
        case OutcomeKind::PasswordRefused:
            return "password_refused";
        case OutcomeKind::ImageRefused:
            return "image_refused";
        case OutcomeKind::RouterNotFound:
            return "router_not_found";
        case OutcomeKind::NotAnswering:
            return "not_answering";
        case OutcomeKind::TransferFailed:
            return "transfer_failed";
        case OutcomeKind::Stalled:
            return "stalled";
        case OutcomeKind::Cancelled:
            return "cancelled";
        case OutcomeKind::LocalError:
            return "local_error";
        case OutcomeKind::RomShort:
            return "rom_short";
        case OutcomeKind::RefusedInput:
            return "refused_input";
        case OutcomeKind::Checked:
            return "checked";
        case OutcomeKind::Confirmed:
            return "confirmed";
        case OutcomeKind::NotReturned:
            return "not_returned";
        case OutcomeKind::OtherFirmware:
            return "other_firmware";
        case OutcomeKind::IntegrityFailed:
            return "integrity_failed";
    }
    // Reached only by a value outside the enum, such as an integer cast. It falls back to
    // "local_error", the same kind a RunOutcome starts with.
    return "local_error";
}

const char* OperationName(Operation op) {
    switch (op) {
        case Operation::Search:
            return "search";
        case Operation::Put:
            return "put";
        case Operation::Set:
            return "set";
        case Operation::Get:
            return "get";
        case Operation::Upgrade:
            return "upgrade";
    }
    // An out-of-range value reads as "upgrade", matching RunOutcome's default operation.
    return "upgrade";
}

}  // namespace fw
