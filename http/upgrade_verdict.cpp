/*
 * Judges the router's upgrade reply. The raw bytes are cut at the first zero byte, and the verdict
 * comes from the CAS code, else the status line, else any listed status; an alert's message can
 * become lastError.
 */
#include "http/upgrade_verdict.h"

#include <cstring>

namespace fw {

namespace {

bool Has(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// Up to `count` characters from `at`, fewer when the text ends first.
std::string_view Cut(std::string_view text, size_t at, size_t count) {
    // An offset at or past the end yields empty text instead of the out_of_range that substr would
    // throw.
    if (at >= text.size()) return {};
    return text.substr(at, count);
}

}  // namespace

std::string_view ReplyText(const uint8_t* data, size_t size) {
    const void* zero = std::memchr(data, 0, size);
    const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
    return std::string_view(reinterpret_cast<const char*>(data), n);
}

std::string AlertText(std::string_view reply, size_t alertAt) {
    // With alert("Bad file") at alertAt, seven skips alert( and the quote, giving Bad file; with
    // no closing quote all 23 characters are kept.
    const std::string_view span = Cut(reply, alertAt + 7, 23);
    return std::string(span.substr(0, span.find('"')));
}

UpgradeVerdict JudgeUpgradeReply(std::string_view reply) {
    if (const size_t cas = reply.find("<!--CAS"); cas != std::string_view::npos) {
        // One character (a blank or a colon) separates the tag from the code.
        const std::string code(Cut(reply, cas + 8, 4));
        if (code == "8000")
            return {1, "Upgrade success in New version", "Upgrade Successfully", "Upgrade Success"};
        if (code == "8001")
            return {-1, "Upgrade failure in New version", "Upgrade failure", "Upgrade failure"};
        if (code == "8002")
            return {-1, "Unallowable upgrade file", "Unallowable upgrade file",
                    "Unallowable upgrade file"};
        // An unlisted code fails with the code in both texts, e.g. "unknow error code 1234".
        return {-1, "unknow error code : " + code, "unknow error code " + code, "Upgrade failure"};
    }
    // Success is what the status line says, not a page that quotes it.
    if (Has(reply.substr(0, reply.find('\n')), " 200 OK")) {
        // Any "alert" in a 200 reply makes it a failure.
        if (const size_t alert = reply.find("alert"); alert != std::string_view::npos)
            return {-1, "Upgrade failure with no CAS tag", AlertText(reply, alert),
                    "Upgrade Failure"};
        return {1, "Upgrade Complete in with no CAS tag", "Upgrade Successfully",
                "Upgrade Success"};
    }
    // Only the first status found in this order counts; when none matches, the generic line stays
    // and status is left empty.
    static constexpr std::pair<std::string_view, const char*> kStatuses[] = {
        {" 301 ", "Unexpect remove port request"},
        {" 400 ", "Unexpect Bad request"},
        {" 404 ", "Unexpect NO CGI Found"},
        {" 501 ", "Unexpect NOT support HTTP Upgrade"},
        {" 503 ", "Unexpect upgrade Not Complete error"},
    };
    std::string line = "Unknow Error in check upgrade result";
    for (const auto& [status, text] : kStatuses)
        if (Has(reply, status)) {
            line = text;
            break;
        }
    return {-1, line, "Unexpect receive data", std::nullopt};
}

}  // namespace fw
