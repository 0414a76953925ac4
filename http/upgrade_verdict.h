// What the router's reply to the upgrade POST means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct UpgradeVerdict {
    int32_t result = -1;  // 1 success, -1 failure
    std::string logLine;
    std::string lastError;
    std::optional<std::string> status;  // the status text, when it changes
};

// Judges the reply text (up to its first zero byte): the "<!--CAS" code, else
// " 200 OK" in the status line with or without an alert, else the status of
// the reply.
UpgradeVerdict JudgeUpgradeReply(std::string_view reply);

// The text shown by a script call of alert: from 7 characters after the start
// of "alert" to the next double quote, at most 23 characters.
std::string AlertText(std::string_view reply, size_t alertAt);

// The reply's text up to its first zero byte.
std::string_view ReplyText(const uint8_t* data, size_t size);

}  // namespace fw
