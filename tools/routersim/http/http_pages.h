// What the simulated router's web server answers: whole replies as bytes,
// built without sockets so the texts are easy to see in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw::sim {

// The password of a login query: the URL field (inserted as typed by the
// client), or nullopt-like "" with `found` false when the query has none.
std::string LoginPassword(std::string_view requestLine, bool* found);

// 200 OK to the login script; old firmware puts an alert into the page of a
// refused password. `padTo` > 0 pads the whole reply to that many bytes.
std::string LoginOkReply(bool alert, size_t padTo);
// 301 to another port of the same address; `withDate` puts a Date header
// (with a time of day) before the Location line.
std::string RedirectReply(const std::string& address, uint16_t port, bool withDate);
// A reply with only a status line, e.g. "404 Not Found".
std::string StatusReply(std::string_view httpVersion, int status);
// The index page; new firmware carries "<!--CAS <code>" (no tag when `code`
// is empty).
std::string IndexReply(const std::string& code);

// The upgrade page's answers.
std::string UpgradeCasReply(char separator, const std::string& code, size_t padTo);
std::string UpgradeAlertReply(const std::string& text);
std::string UpgradeOkReply();
// A server error whose page quotes the success status text in its body.
std::string UpgradeErrorQuotingOkReply();

// The part head and the closing marker the upgrade page checks.
std::string ExpectedPartHead();
inline constexpr std::string_view kUploadMarker = "\r\n----\r\n";

// The simulated ROM: a fixed pattern that a misplaced or repeated block
// would not match.
uint8_t RomByte(uint64_t offset);
void FillRom(uint64_t offset, uint8_t* out, size_t size);

// A status text for the few codes the router uses.
const char* StatusText(int status);

}  // namespace fw::sim
