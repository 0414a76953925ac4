// The RTF reader of message texts, and the plain-text fallback.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fw::RichText rich = fw::RtfToRichText(bytes);
    if (rich.fromRtf && !fw::LooksLikeRtf(bytes)) std::abort();
    (void)fw::PlainToRichText(bytes);
    return 0;
}
