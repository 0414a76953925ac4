// The machine-readable twins of the headless lines (--json): each report
// that Automation writes as a "kind: text" line for people, and the run's
// phase and progress, as an event for a program. The writer behind it
// (platform/qt/json_lines.h) owns standard output.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ui_seams.h"

namespace fw {

struct DeviceFields {
    std::string_view address;
    std::string_view module;
    std::string_view description;
    std::string_view kind;  // "normal", "crash and IP unreachable", ...
};

class MachineEvents {
  public:
    virtual ~MachineEvents() = default;
    // "log", "status" or "title" and its text.
    virtual void text(std::string_view type, std::string_view text) = 0;
    virtual void box(std::string_view caption, std::string_view text, Buttons buttons,
                     Answer answer) = 0;
    virtual void message(std::string_view caption, std::string_view text) = 0;
    virtual void device(const DeviceFields& device) = 0;
    virtual void phase(std::string_view name, int64_t monotonicMs) = 0;
    virtual void progress(int64_t done, int64_t total) = 0;
};

}  // namespace fw
