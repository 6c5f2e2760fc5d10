#pragma once
// Errors of URL loading. The codes keep the numbers the app's code was written
// against (the familiar URL-loading codes), so a caller that compares with -1001
// for a time-out or -999 for a cancellation keeps working.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"

namespace platform::net {

inline constexpr std::string_view kErrorDomain = "platform.net";
// userInfo key: the libcurl result code behind a transport failure (int).
inline constexpr std::string_view kCurlCodeKey = "platform.net.curlCode";
// userInfo key: true on a failure that came after the request went out on a
// connection (bool). The server may have received it and acted on it.
inline constexpr std::string_view kRequestSentKey = "platform.net.requestSent";

enum class ErrorCode : int64_t {
  invalidRequest = -1,        // the request could not be built (bad header, GET with a body)
  cancelled = -999,
  badURL = -1000,             // not a URL, or no host
  timedOut = -1001,           // the request's time-out ran out (through the platform clock)
  unsupportedURL = -1002,     // a scheme other than http and https
  cannotFindHost = -1003,
  cannotConnect = -1004,
  connectionLost = -1005,     // the peer went away mid-exchange, or sent nothing
  tooManyRedirects = -1007,
  badServerResponse = -1011,  // not HTTP
  cannotReadBody = -1102,     // the body file is missing or unreadable
  responseTooLarge = -1103,   // more than the request's maxResponseBytes
  tlsFailure = -1200,         // TLS handshake or protocol failure
  serverCertificateUntrusted = -1202,  // the certificate chain or host name did not verify
  transferFailed = -2,        // anything else libcurl reports (a code of our own)
};

// An error of kErrorDomain with the code's description; `reason` (optional)
// goes under the failure-reason key. Never pass a URL with its query here.
Error makeError(ErrorCode code, std::string reason = {});
// The code's English description ("The request timed out.").
std::string describe(ErrorCode code);
// True when `error` is of kErrorDomain with that code.
bool isError(const Error& error, ErrorCode code);
// True when `error` is a failure of a request that had gone out (kRequestSentKey):
// a time-out waiting for the reply, a connection lost before it, ... Its
// outcome on the server is unknown. False for a request that never left
// (bad URL, no connection, refused before sending).
bool requestWasSent(const Error& error);

}  // namespace platform::net
