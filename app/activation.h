// What the first activation of the main window does, decided from the
// command line or from a packaged settings record alone.
#pragma once

#include <cstdint>
#include <optional>

namespace fw {

// The kind of run the activation starts; the numbers are the settings
// application's results.
enum class Activation : int32_t {
    Unreadable = -1,   // the settings could not be read: the window goes
    Interactive = 0,   // search, then the user chooses
    AutomaticPut = 1,  // upgrade the preset router unattended
    RomGet = 2,        // ROM download
    Preset = 3,        // the preset router and files, the user goes on
};

// A put or get command line.
struct CommandLinePlan {
    bool autoRun = false;  // an unattended upgrade starts on the first tick
    bool startTimer = false;
};
CommandLinePlan PlanCommandLine(bool putRequested, bool romMode);

// One settings record. `activation` is empty when the next record decides.
struct RecordDecision {
    std::optional<Activation> activation;
    const char* fileLine = nullptr;  // the record's file replaces the package, with this log line
    bool fileBoxOnly = false;        // a get: the file is named, the ROM read writes it
    bool unsupported = false;        // an operation this program does not know
};
RecordDecision DecideRecord(uint8_t operation, bool fileNamed, bool ipEmpty, uint16_t haveFiles);

}  // namespace fw
