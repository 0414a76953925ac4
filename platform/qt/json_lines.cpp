/*
 * Turns each MachineEvents call into one compact JSON object and queues it, newline-terminated, on
 * the Automation it attaches itself to in the constructor. Every event goes through write, which
 * serializes outside the lock, then under the mutex drops anything after the result and marks the
 * end. Box, message and result ask Automation to flush at once; the other events wait for its
 * batches. Only "log" text is passed through Automation::WithoutPassword.
 */
#include "platform/qt/json_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <utility>

namespace fw {

namespace {

// Passes the length explicitly, so the view need not end in a null character.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

JsonLines::JsonLines(std::FILE* out, Automation& automation) : automation_(automation) {
    automation_.setEvents(this, out);
}

QJsonArray JsonLines::ButtonNames(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok:
            return {"OK"};
        case Buttons::OkCancel:
            return {"OK", "Cancel"};
        case Buttons::YesNo:
            return {"Yes", "No"};
        case Buttons::YesNoCancel:
            return {"Yes", "No", "Cancel"};
        case Buttons::Yes:
            return {"Yes"};
    }
    // Reached only for a value outside the listed cases; it falls back to a single OK button.
    return {"OK"};
}

QString JsonLines::AnswerName(Answer answer) {
    switch (answer) {
        case Answer::Ok:
            return "OK";
        case Answer::Cancel:
            return "Cancel";
        case Answer::Yes:
            return "Yes";
        case Answer::No:
            return "No";
    }
    // Reached only for a value outside the listed cases; it falls back to "OK".
    return "OK";
}

void JsonLines::text(std::string_view type, std::string_view text) {
    // Only log lines are scrubbed; status and title text goes out as given.
    write(
        {{"type", Q(type)}, {"text", Q(type == "log" ? Automation::WithoutPassword(text) : text)}},
        false);
}

void JsonLines::box(std::string_view caption, std::string_view text, Buttons buttons,
                    Answer answer) {
    write({{"type", "box"},
           {"caption", Q(caption)},
           {"text", Q(text)},
           {"buttons", ButtonNames(buttons)},
           {"answer", AnswerName(answer)}},
          true);
}

void JsonLines::message(std::string_view caption, std::string_view text) {
    write({{"type", "message"}, {"caption", Q(caption)}, {"text", Q(text)}}, true);
}

void JsonLines::device(const DeviceFields& d) {
    write({{"type", "device"},
           {"address", Q(d.address)},
           {"module", Q(d.module)},
           {"description", Q(d.description)},
           {"kind", Q(d.kind)}},
          false);
}

void JsonLines::phase(std::string_view name, int64_t monotonicMs) {
    write({{"type", "phase"}, {"name", Q(name)}, {"monotonicMs", static_cast<qint64>(monotonicMs)}},
          false);
}

void JsonLines::progress(int64_t done, int64_t total) {
    write({{"type", "progress"},
           {"done", static_cast<qint64>(done)},
           {"total", static_cast<qint64>(total)}},
          false);
}

void JsonLines::result(const QJsonObject& result) {
    write(result, true, true);
}

void JsonLines::write(const QJsonObject& event, bool now, bool last) {
    // Serialized before the lock is taken, so the mutex covers only the end check and the
    // queueing.
    const QByteArray json = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::string line(json.constData(), static_cast<size_t>(json.size()));
    line += '\n';
    {
        std::lock_guard lock(mutex_);
        // After the result nothing more is written: it stays the last line.
        if (ended_) return;
        // True only for the result, so any later call, a second result included, returns at the
        // check above.
        ended_ = last;
        automation_.writeEvent(std::move(line), false);
    }
    // Flushed after the lock is released; `now` is true for box, message and result only.
    if (now) automation_.flush();
}

}  // namespace fw
