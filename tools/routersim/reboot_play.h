// The reboot after an accepted upgrade: the router goes silent while it
// writes its flash and restarts, then answers again, with the description of
// the firmware it now runs. Shared by the components of one router; without
// a play (the default) a router never goes silent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace fw::sim {

// What the router does with an uploaded image once the upload is complete.
enum class RebootComeback {
    NewFirmware,  // silent, then answers with the new description
    OldFirmware,  // silent, then answers with its old description (the flash did not take)
    Never,        // silent for good
    Reject,       // refuses the image after the whole upload; no reboot
};

struct RebootPlan {
    RebootComeback comeback = RebootComeback::NewFirmware;
    std::chrono::milliseconds silence{0};
    // The description after the reboot; empty: the image's FWVERSION= marker,
    // or the old description when the image has none.
    std::string description;
    // Also stop answering ICMP echo while silent, through this network
    // namespace's icmp_echo_ignore_all: only for a router in a namespace of
    // its own (the lab), never on the host's.
    bool echo = false;
};

// Finds the first "FWVERSION=<text>" in an image fed in chunks of any size;
// the text ends at a control byte or after kMaxText bytes.
class FirmwareMarker {
  public:
    static constexpr size_t kMaxText = 64;

    void Feed(const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size && !done_; ++i) Step(static_cast<char>(bytes[i]));
    }
    std::optional<std::string> text() const {
        if (!inText_ && !done_) return std::nullopt;
        return text_;
    }

  private:
    static constexpr char kTag[] = "FWVERSION=";
    static constexpr size_t kTagSize = sizeof kTag - 1;

    void Step(char c) {
        if (inText_) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                done_ = true;
            } else {
                text_ += c;
                done_ = text_.size() >= kMaxText;
            }
            return;
        }
        // The tag's first letter appears nowhere else in it, so a mismatch
        // can only restart at that letter.
        matched_ = c == kTag[matched_] ? matched_ + 1 : (c == kTag[0] ? 1 : 0);
        inText_ = matched_ == kTagSize;
    }

    size_t matched_ = 0;
    bool inText_ = false;
    bool done_ = false;
    std::string text_;
};

class RebootPlay {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RebootPlay(RebootPlan plan) : plan_(std::move(plan)) {}
    ~RebootPlay() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (echoBack_.joinable()) echoBack_.join();
    }
    RebootPlay(const RebootPlay&) = delete;
    RebootPlay& operator=(const RebootPlay&) = delete;

    bool RejectsImages() const { return plan_.comeback == RebootComeback::Reject; }

    // An upgrade was accepted (its reply has left): the silence starts now.
    // `marker` is what the image's FWVERSION= marker said, if it had one.
    void Accepted(const std::optional<std::string>& marker) {
        std::lock_guard lock(mutex_);
        if (RejectsImages()) return;
        rebootAt_ = Clock::now();
        ++reboots_;
        if (plan_.comeback == RebootComeback::NewFirmware)
            newDescription_ = !plan_.description.empty() ? plan_.description : marker;
        if (!plan_.echo || echoBack_.joinable()) return;
        IgnoreEcho(true);
        if (plan_.comeback == RebootComeback::Never) return;
        echoBack_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, plan_.silence, [this] { return ending_; }))
                IgnoreEcho(false);
        });
    }

    // True while the router reboots (or for good when it never comes back).
    bool Silent() const {
        std::lock_guard lock(mutex_);
        if (!rebootAt_) return false;
        if (plan_.comeback == RebootComeback::Never) return true;
        return Clock::now() < *rebootAt_ + plan_.silence;
    }

    // The description the router answers with now.
    std::string Description(const std::string& old) const {
        std::lock_guard lock(mutex_);
        return newDescription_ ? *newDescription_ : old;
    }

    int Reboots() const {
        std::lock_guard lock(mutex_);
        return reboots_;
    }

  private:
    static void IgnoreEcho(bool ignore) {
        std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << (ignore ? "1\n" : "0\n");
    }

    const RebootPlan plan_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> rebootAt_;
    std::optional<std::string> newDescription_;
    int reboots_ = 0;
    bool ending_ = false;
    std::condition_variable changed_;
    std::thread echoBack_;  // answers echo again once the silence is over
};

}  // namespace fw::sim
