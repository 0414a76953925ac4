// --json: standard output carries JSON Lines only, one compact object a
// line: the events of the run (log, status, title, box, message, device,
// phase, progress) and, last, one result object. The lines travel in
// Automation's batches (at most 50 ms late, at once for a box or a message
// window, at exit, and by the fatal-signal handler with the rest).
#pragma once

#include <QJsonObject>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/automation.h"
#include "platform/machine_events.h"

namespace fw {

class JsonLines : public MachineEvents {
  public:
    // Attaches itself to `automation` as its events; must outlive it (the
    // program makes one for the whole process).
    JsonLines(std::FILE* out, Automation& automation);

    void text(std::string_view type, std::string_view text) override;
    void box(std::string_view caption, std::string_view text, Buttons buttons,
             Answer answer) override;
    void message(std::string_view caption, std::string_view text) override;
    void device(const DeviceFields& device) override;
    void phase(std::string_view name, int64_t monotonicMs) override;
    void progress(int64_t done, int64_t total) override;

    // The run's last line: written at once, and only once; nothing follows it.
    void result(const QJsonObject& result);

    static QJsonArray ButtonNames(Buttons buttons);
    static QString AnswerName(Answer answer);

  private:
    void write(const QJsonObject& event, bool now, bool last = false);

    Automation& automation_;
    // Held while a line is queued, so that nothing is queued after the result.
    std::mutex mutex_;
    bool ended_ = false;
};

}  // namespace fw
