/*
 * Builds the simulated router's HTTP replies as whole strings, and the simulated ROM's byte
 * pattern, with no socket work. Each reply is a status line, its headers and a small HTML body.
 * Padded grows a page to a requested reply size by inserting dots before the closing tag. The ROM
 * pattern depends only on the offset, so FillRom can produce any range on demand.
 */
#include "tools/routersim/http/http_pages.h"

namespace fw::sim {

namespace {

std::string Padded(const std::string& head, std::string body, size_t padTo) {
    // Pad inside the body so the reply stays one well-formed page.
    const size_t size = head.size() + body.size();
    // body.size() - 7 is where "</html>" starts, and every body passed here ends with it. A padTo
    // no larger than the reply leaves the reply as it is. Example: a 60-byte head and a 40-byte
    // body with padTo 150 get 50 dots inserted.
    if (padTo > size) body.insert(body.size() - 7, padTo - size, '.');  // before "</html>"
    return head + body;
}

}  // namespace

// Any code not listed gives "Unknown", so StatusReply with 418 yields "418 Unknown".
const char* StatusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 501:
            return "Not Implemented";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}

// Takes the text between "&URL=" and the first "&KEY=" after it, without unescaping. Example: "GET
// /cgi-bin/logi?A=1&URL=ab%21&KEY=9" gives "ab%21". With no "&URL=", the KEY search is skipped and
// found is false.
std::string LoginPassword(std::string_view requestLine, bool* found) {
    const size_t url = requestLine.find("&URL=");
    const size_t key = url == std::string_view::npos ? url : requestLine.find("&KEY=", url);
    *found = key != std::string_view::npos;
    if (!*found) return {};
    return std::string(requestLine.substr(url + 5, key - url - 5));
}

std::string LoginOkReply(bool alert, size_t padTo) {
    std::string body = "<html><head><title>Login</title></head><body>";
    body += alert ? "<script>alert(\"Password error\")</script>" : "Welcome";
    body += "</body></html>";
    return Padded("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n", body,
                  padTo);
}

// The Location points at the same address on another port, and Connection: close makes the client
// open a new connection to follow it.
std::string RedirectReply(const std::string& address, uint16_t port, bool withDate) {
    std::string r = "HTTP/1.1 301 Moved Permanently\r\n";
    if (withDate) r += "Date: Mon, 02 Mar 2026 12:34:56 GMT\r\n";
    r += "Location: http://" + address + ":" + std::to_string(port) + "\r\n";
    r += "Connection: close\r\n\r\n";
    return r;
}

// The version is echoed as given, so upgrade replies can use HTTP/1.0 and the others HTTP/1.1.
std::string StatusReply(std::string_view httpVersion, int status) {
    return std::string(httpVersion) + " " + std::to_string(status) + " " + StatusText(status) +
           "\r\nConnection: close\r\n\r\n";
}

std::string IndexReply(const std::string& code) {
    std::string body = "<html><head><title>Router</title></head><body>";
    if (!code.empty()) body += "<!--CAS " + code + "-->";
    body += "Status page</body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body;
}

// The separator goes directly after "CAS", so ':' with "8001" gives "<!--CAS:8001-->".
std::string UpgradeCasReply(char separator, const std::string& code, size_t padTo) {
    std::string body = "<html><body><!--CAS";
    body += separator;
    body += code + "-->Upgrade</body></html>";
    return Padded("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", body, padTo);
}

std::string UpgradeAlertReply(const std::string& text) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><script>alert(\"" + text +
           "\")</script></html>";
}

std::string UpgradeOkReply() {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>Upgrade done</html>";
}

std::string UpgradeErrorQuotingOkReply() {
    return "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n"
           "<html>Upload check failed: expected 200 OK from the flash writer</html>";
}

std::string ExpectedPartHead() {
    return "-----------------123456789\r\n"
           "Content-Disposition: from-data; name=\"FN\"; filename=\"upgrade.bin\" \r\n"
           "Content-Type: application/octet-stream \r\n"
           "\r\n";
}

// Folds in copies of the offset shifted by 8, 17 and 26 bits, so blocks at different offsets
// differ, and the same offset always gives the same byte.
uint8_t RomByte(uint64_t offset) {
    const uint64_t x = offset ^ (offset >> 8) ^ (offset >> 17) ^ (offset >> 26);
    return static_cast<uint8_t>(x * 0x9D + 0x5A);
}

void FillRom(uint64_t offset, uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = RomByte(offset + i);
}

}  // namespace fw::sim
