// How the FTP client reports failure: exceptions that carry one message text.
// Callers look at the text only (its first three characters tell one
// failing reply from another).
#pragma once

#include <stdexcept>
#include <string>

namespace fw {

// The base of every failure the client raises; the upgrade's handlers catch
// this class and nothing else of the client's. "Not Connected" is raised as
// this class itself.
class FrameworkException : public std::runtime_error {
  public:
    explicit FrameworkException(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A failing reply: the message is the reply line exactly as received, line
// end included.
class FTPException : public FrameworkException {
  public:
    using FrameworkException::FrameworkException;
};

// A socket-level failure: a fixed text, or "N:description" of an error.
class ESockError : public FrameworkException {
  public:
    using FrameworkException::FrameworkException;
};

// A wait that was cancelled.
class EAbortError : public FrameworkException {
  public:
    using FrameworkException::FrameworkException;
};

// The texts the client raises.
inline constexpr const char* kNotConnected = "Not Connected";
inline constexpr const char* kReadlnAborted = "Socket readln aborted";
inline constexpr const char* kSendAborted = "Socket send aborted";
inline constexpr const char* kConnectionTimedOut = "Connection Timed out";
inline constexpr const char* kConnectionCanceled = "Connection Canceled";
inline constexpr const char* kConnectionFailed = "Connection Failed";
inline constexpr const char* kNullRemoteAddress = "Null Remote Address";
inline constexpr const char* kAlreadyConnected = "Already connected";
inline constexpr const char* kAcceptingCanceled = "Accepting Canceled";
inline constexpr const char* kDataConnectionError = "Error creating Data Connection";
inline constexpr const char* kHostLookupFailed = "Host Lookup Failed";
inline constexpr const char* kHostLookupTimedOut = "Host Lookup Timed Out";
inline constexpr const char* kHostLookupCanceled = "Host Lookup Canceled";
// Our bounds on waits the router could otherwise stretch forever.
inline constexpr const char* kReplyTimedOut = "Reply Timed out";
inline constexpr const char* kDataConnectionTimedOut = "Data Connection Timed out";
inline constexpr const char* kSendTimedOut = "Send Timed out";
// A second transfer started from inside a running one (a nested event).
inline constexpr const char* kTransferBusy = "Transfer in progress";

}  // namespace fw
