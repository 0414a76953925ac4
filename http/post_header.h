// The head of the upgrade POST and the closing marker behind the last image.
// Routers in the field parse exactly these bytes, odd spellings and all, so
// none of them may change.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// Lines 7 to 10 of the head: the multipart part head.
inline constexpr int32_t kPartHeadSize = 139;
// CR LF "----" CR LF, sent after the last image only.
inline constexpr char kClosingMarker[] = "\r\n----\r\n";
inline constexpr int32_t kClosingMarkerSize = 8;

// Content-Length of an upload of `imageTotal` image bytes.
inline int64_t UploadContentLength(int64_t imageTotal) {
    return imageTotal + kPartHeadSize + kClosingMarkerSize;
}

// The request head for `imageTotal` bytes of images, up to and including
// the empty line that ends the part head. Its length is its size().
std::string BuildPostHeader(int32_t imageTotal);

}  // namespace fw
