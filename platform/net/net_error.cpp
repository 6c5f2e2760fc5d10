/*
 * Maps each ErrorCode to its English text and builds, tests and reads errors of kErrorDomain:
 * makeError puts describe's text in the description and an optional reason beside it, while
 * isError and requestWasSent look only at errors whose domain matches.
 */
#include "platform/net/net_error.h"

namespace platform::net {

std::string describe(ErrorCode code) {
  switch (code) {
    case ErrorCode::invalidRequest: return "The request could not be built.";
    case ErrorCode::cancelled: return "cancelled";
    case ErrorCode::badURL: return "bad URL";
    case ErrorCode::timedOut: return "The request timed out.";
    case ErrorCode::unsupportedURL: return "unsupported URL";
    case ErrorCode::cannotFindHost: return "A server with the specified hostname could not be found.";
    case ErrorCode::cannotConnect: return "Could not connect to the server.";
    case ErrorCode::connectionLost: return "The network connection was lost.";
    case ErrorCode::tooManyRedirects: return "too many HTTP redirects";
    case ErrorCode::badServerResponse: return "bad server response";
    case ErrorCode::cannotReadBody: return "The request body could not be read.";
    case ErrorCode::responseTooLarge: return "The response exceeds the maximum allowed size.";
    case ErrorCode::tlsFailure: return "A TLS error has occurred and a secure connection to the server cannot be made.";
    case ErrorCode::serverCertificateUntrusted:
      return "The certificate for this server is invalid.";
    case ErrorCode::transferFailed: return "The network transfer failed.";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it gives
  // the same text as transferFailed.
  return "The network transfer failed.";
}

Error makeError(ErrorCode code, std::string reason) {
  Error error = Error::withDescription(std::string(kErrorDomain), static_cast<int64_t>(code),
                                       describe(code));
  // An empty reason leaves the failure-reason key unset.
  if (!reason.empty())
    error.userInfo.set(std::string(kLocalizedFailureReasonKey), Value(std::move(reason)));
  return error;
}

bool isError(const Error& error, ErrorCode code) {
  // Domain and code must both match: a -1001 of another domain is not a time-out here.
  return error.domain == kErrorDomain && error.code == static_cast<int64_t>(code);
}

bool requestWasSent(const Error& error) {
  // The flag must be a bool that is true; a missing key, false or a non-bool value all give false.
  if (error.domain != kErrorDomain) return false;
  const Value* sent = error.userInfo.find(kRequestSentKey);
  return sent && sent->isBool() && sent->asBool();
}

}  // namespace platform::net
