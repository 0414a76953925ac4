#include "platform/automation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fw {

Automation& Automation::FromEnvironment() {
    static Automation* instance = [] {
        const char* h = std::getenv("FWUPGRADE_HEADLESS");
        bool headless = h && std::strcmp(h, "1") == 0;
        std::FILE* mirror = nullptr;
        bool owns = false;
        if (const char* path = std::getenv("FWUPGRADE_LOG"); path && *path) {
            if (std::strcmp(path, "-") == 0) {
                mirror = stderr;
            } else if ((mirror = std::fopen(path, "a"))) {
                owns = true;
            } else {
                std::fprintf(stderr, "fwupgrade: cannot open log file %s: %s\n", path,
                             std::strerror(errno));
            }
        }
        auto* a = new Automation(headless, stderr, mirror);
        a->ownsMirror_ = owns;
        return a;
    }();
    return *instance;
}

Automation::Automation(bool headless, std::FILE* out, std::FILE* mirror)
    : headless_(headless), out_(out), mirror_(mirror) {}

Automation::~Automation() {
    if (ownsMirror_ && mirror_) std::fclose(mirror_);
}

std::string Automation::OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void Automation::writeLine(std::string_view kind, std::string_view text) {
    if (!headless_ || !out_) return;
    std::string line(kind);
    line += ": ";
    line += OneLine(text);
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void Automation::log(std::string_view line) {
    writeLine("log", line);
    if (mirror_) {
        std::string l = OneLine(line) + '\n';
        std::lock_guard lock(mutex_);
        std::fwrite(l.data(), 1, l.size(), mirror_);
        std::fflush(mirror_);
    }
}

void Automation::status(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        if (anyStatus_ && lastStatus_ == text) return;
        anyStatus_ = true;
        lastStatus_ = text;
    }
    writeLine("status", text);
}
void Automation::title(std::string_view text) {
    writeLine("title", text);
}
void Automation::device(std::string_view item) {
    writeLine("device", item);
}

void Automation::box(std::string_view caption, std::string_view text) {
    std::string t(caption);
    t += ": ";
    t += text;
    writeLine("box", t);
}

void Automation::message(std::string_view caption, std::string_view plainText) {
    std::string t(caption);
    t += ": ";
    t += plainText;
    writeLine("message", t);
}

}  // namespace fw
