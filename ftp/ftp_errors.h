// The failure texts of the FTP client. A failed step hands its job one text;
// a failing reply's text is the reply line exactly as received, line end
// included, so its first three characters tell one refusal from another.
#pragma once

namespace fw {

inline constexpr const char* kNotConnected = "Not Connected";
inline constexpr const char* kReadlnAborted = "Socket readln aborted";
inline constexpr const char* kSendAborted = "Socket send aborted";
inline constexpr const char* kConnectionTimedOut = "Connection Timed out";
inline constexpr const char* kConnectionCanceled = "Connection Canceled";
inline constexpr const char* kConnectionFailed = "Connection Failed";
inline constexpr const char* kNullRemoteAddress = "Null Remote Address";
inline constexpr const char* kAcceptingCanceled = "Accepting Canceled";
inline constexpr const char* kDataConnectionError = "Error creating Data Connection";
inline constexpr const char* kHostLookupFailed = "Host Lookup Failed";
// Our bounds on waits the router could otherwise stretch forever.
inline constexpr const char* kReplyTimedOut = "Reply Timed out";
inline constexpr const char* kDataConnectionTimedOut = "Data Connection Timed out";
inline constexpr const char* kSendTimedOut = "Send Timed out";
inline constexpr const char* kTransferTimedOut = "Transfer Timed out";
// An operation asked for while another one runs.
inline constexpr const char* kTransferBusy = "Transfer in progress";

}  // namespace fw
