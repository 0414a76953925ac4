/*
 * Picks a message box icon by searching the lower-cased caption for keywords in a fixed priority,
 * and gives captionless boxes the program's name as title.
 */
#include "platform/box_look.h"

#include <algorithm>
#include <cctype>

namespace fw {

namespace {

bool Has(const std::string& lower, const char* word) {
    return lower.find(word) != std::string::npos;
}

}  // namespace

Icon BoxIcon(const std::string& caption, Buttons buttons, Icon given) {
    if (given != Icon::None) return given;
    std::string c = caption;
    std::transform(c.begin(), c.end(), c.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (c.empty()) return Icon::Error;  // the captionless boxes report failures
    // The order decides mixed captions: "Warning: upgrade failed" gets Warning, as warnings are
    // tested before failures.
    if (Has(c, "warning") || Has(c, "waring")) return Icon::Warning;
    if (Has(c, "success")) return Icon::Information;
    if (Has(c, "fail") || Has(c, "error") || Has(c, "abnormal") || Has(c, "not support"))
        return Icon::Error;
    // Any buttons other than Ok or Yes alone ask something, so a caption with no keyword gets
    // Question; with Ok alone it gets Warning.
    if (buttons != Buttons::Ok && buttons != Buttons::Yes) return Icon::Question;
    return Icon::Warning;
}

std::string BoxTitle(const std::string& caption) {
    return caption.empty() ? kProgramName : caption;
}

}  // namespace fw
