#include "platform/qt/json_lines.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>

namespace fw {

namespace {

QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

void WriteAll(std::FILE* f, const std::string& bytes) {
    if (!f || bytes.empty()) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
}

}  // namespace

std::string JsonLines::WithoutPassword(std::string_view line) {
    // The two log lines that name a password keep their shape, not its value.
    constexpr std::string_view kCommandLine = "Set password = ";
    constexpr std::string_view kCommandLineEnd = " in parameter input";
    constexpr std::string_view kSettings = "Set PassWd = ";
    constexpr std::string_view kHidden = "********";
    if (line.starts_with(kCommandLine) && line.ends_with(kCommandLineEnd) &&
        line != "Set password = null in parameter input")
        return std::string(kCommandLine) + std::string(kHidden) + std::string(kCommandLineEnd);
    if (line.starts_with(kSettings) && line.size() > kSettings.size())
        return std::string(kSettings) + std::string(kHidden);
    return std::string(line);
}

JsonLines::JsonLines(std::FILE* out, Automation& automation) : out_(out), automation_(automation) {
    automation_.setEvents(this);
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
    return "OK";
}

void JsonLines::text(std::string_view type, std::string_view text) {
    write({{"type", Q(type)}, {"text", Q(type == "log" ? WithoutPassword(text) : text)}}, false);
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
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    {
        std::lock_guard lock(mutex_);
        // After the result nothing more is written: it stays the last line.
        if (ended_) return;
        ended_ = last;
        buffer_.append(line.constData(), static_cast<size_t>(line.size()));
        buffer_ += '\n';
    }
    if (now)
        flush();
    else
        automation_.scheduleFlush();
}

void JsonLines::flush() {
    std::lock_guard io(ioMutex_);
    std::string out;
    {
        std::lock_guard lock(mutex_);
        out.swap(buffer_);
    }
    WriteAll(out_, out);
}

void JsonLines::flushFromSignal() {
    // As Automation's: when the interrupted thread holds a lock, its lines
    // are lost rather than the handler deadlocking.
    if (!ioMutex_.try_lock()) return;
    if (mutex_.try_lock()) {
        std::fflush(out_);
        size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(::fileno(out_), buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        buffer_.clear();
        mutex_.unlock();
    }
    ioMutex_.unlock();
}

}  // namespace fw
