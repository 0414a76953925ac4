#include "http/post_header.h"

namespace fw {

std::string BuildPostHeader(int32_t imageTotal) {
    // "form-data:" with a colon, "from-data" in the part, the blanks at the
    // ends of the part's lines and the 17 hyphens are what routers expect.
    std::string head;
    head += "POST /upg HTTP/1.0\r\n";
    head += "User-Agent: Kestrel_Agent\r\n";
    head += "Connection: Keep-Alive\r\n";
    head += "Content-Type: multipart/form-data: boundary=-----------------123456789\r\n";
    head += "Content-Length: " + std::to_string(UploadContentLength(imageTotal)) + "\r\n";
    head += "\r\n";
    head += "-----------------123456789\r\n";
    head += "Content-Disposition: from-data; name=\"FN\"; filename=\"upgrade.bin\" \r\n";
    head += "Content-Type: application/octet-stream \r\n";
    head += "\r\n";
    return head;
}

}  // namespace fw
