#pragma once
// Helpers shared by the request manager's sources (not part of its interface).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/QVRSA.h"
#include "app/shell/QVAppContext.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/error.h"
#include "platform/foundation/run_loop.h"

namespace qvrequest {

// A refusal: the description is fixed, the reason names the parameter, never
// its value.
inline platform::Error refusal(int64_t code, std::string_view reason) {
  platform::Dictionary info;
  info.set(std::string(platform::kLocalizedDescriptionKey), "请求参数不完整");
  info.set(std::string(platform::kLocalizedFailureReasonKey), std::string(reason));
  return platform::Error(std::string(QVErrorDomain), code, std::move(info));
}

inline std::shared_ptr<QVUser> currentUser() { return QVAppContext::sharedInstance()->currentUser(); }

// The text encrypted under the login public key of the version check, as hex;
// nullopt when no key is known or the encryption fails.
inline std::optional<std::string> encryptedWithLoginKey(const std::string& plain) {
  const std::string& key = QVAppContext::sharedInstance()->loginPublicKey();
  if (key.empty()) return std::nullopt;
  return QVRSA::sharedInstance()->encryptWithString(plain, key);
}

}  // namespace qvrequest
