// The router's reply to the upgrade upload: the verdict on its text.
#include <cstdint>
#include <cstdlib>

#include "http/upgrade_verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fw::ReplyText(data, size);
    const fw::UpgradeVerdict verdict = fw::JudgeUpgradeReply(text);
    if (verdict.result != 1 && verdict.result != -1) std::abort();
    for (size_t at = text.find("alert"); at != std::string_view::npos;
         at = text.find("alert", at + 1))
        if (fw::AlertText(text, at).size() > 23) std::abort();
    return 0;
}
