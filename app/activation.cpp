/*
 * Maps a put or get command line, or one packaged settings record, to what the main window's first
 * activation does. Both functions are pure and keep no state between calls.
 */
#include "app/activation.h"

#include "package/settings_record.h"

namespace fw {

CommandLinePlan PlanCommandLine(bool putRequested, bool romMode) {
    CommandLinePlan p;
    p.autoRun = putRequested;
    // A ROM run starts the timer without running unattended. For example, romMode true and
    // putRequested false give autoRun false and startTimer true.
    p.startTimer = romMode || putRequested;
    return p;
}

RecordDecision DecideRecord(uint8_t operation, bool fileNamed, bool ipEmpty, uint16_t haveFiles) {
    RecordDecision d;
    switch (operation) {
        case kOperationPut:
            if (fileNamed) {
                d.fileLine = "Initial put upgrade file : ";
                d.activation = ipEmpty ? Activation::Interactive : Activation::AutomaticPut;
            } else if (ipEmpty) {
                d.activation = Activation::Interactive;
            } else {
                // With no file named but an address given, the run is unattended only when files
                // are in hand. With haveFiles 0 the result is Preset.
                d.activation = haveFiles ? Activation::AutomaticPut : Activation::Preset;
            }
            break;
        case kOperationGet:
            if (fileNamed) {
                d.fileBoxOnly = true;
                d.activation = Activation::RomGet;
            } else if (haveFiles == 0) {
                d.activation = Activation::Interactive;
            }
            break;
        case kOperationSet:
            if (fileNamed) d.fileLine = "Initial set upgrade file : ";
            d.activation = Activation::Preset;
            break;
        default:
            // The activation stays empty here too, so the caller sees only the unsupported flag.
            d.unsupported = true;
            break;
    }
    return d;
}

}  // namespace fw
