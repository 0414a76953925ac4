// Recording doubles of the UI seams, for tests: every call is kept in order
// so a test can assert on exact texts, and message boxes answer from a queue.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui_seams.h"

namespace fw {

class RecordingLog : public LogPane {
  public:
    void append(const std::string& line) override {
        std::lock_guard lock(mutex_);
        lines.push_back(line);
    }
    std::vector<std::string> lines;

  private:
    std::mutex mutex_;
};

class RecordingStatus : public StatusLine {
  public:
    void setText(const std::string& text) override {
        std::lock_guard lock(mutex_);
        texts.push_back(text);
    }
    std::string last() const { return texts.empty() ? std::string() : texts.back(); }
    std::vector<std::string> texts;

  private:
    std::mutex mutex_;
};

class RecordingProgress : public ProgressBar {
  public:
    void setMax(int m) override { max = m; }
    void setPosition(int p) override { position = p; }
    void advance(int by) override { position += by; }
    int max = 0;
    int position = 0;
};

struct RecordedBox {
    std::string text;
    std::string caption;
    Buttons buttons;
    Icon icon;
};

class RecordingDialogs : public Dialogs {
  public:
    Answer messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                      Icon icon) override {
        Answer a = FirstButton(buttons);
        {
            std::lock_guard lock(mutex_);
            boxes.push_back({text, caption, buttons, icon});
            if (!answers.empty()) {
                a = answers.front();
                answers.pop_front();
            }
        }
        // What happens while the box is up, as the user reads it.
        if (onBox) onBox();
        return a;
    }
    std::vector<RecordedBox> boxes;
    std::deque<Answer> answers;  // answered in order; the first button when empty
    std::function<void()> onBox;

  private:
    std::mutex mutex_;
};

}  // namespace fw
