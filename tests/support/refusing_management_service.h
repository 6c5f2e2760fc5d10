#pragma once
// Shared by the screen tests of the signed-slip upload: while it lives, the
// management service (where signed slips go) is a loopback peer that answers
// every request with one status, so a screen can be shown any refusal, also
// one the local payment server gives only under load. The app's request
// manager is made anew on both sides, so it takes up the address and gives it
// back.

#include <string>
#include <utility>

#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "support/raw_http_server.h"

namespace kuvaro::testing {

class RefusingManagementService {
 public:
  // `status` as on the wire: "503 Service Unavailable".
  explicit RefusingManagementService(std::string status)
      : peer_("text/plain", "refused\n", std::move(status)),
        previous_(QVServerSettings::sharedSettings()->managementServiceURL()) {
    point(peer_.baseURL() + std::string(QVServerSettings::kManagementPath));
  }
  ~RefusingManagementService() { point(previous_); }
  RefusingManagementService(const RefusingManagementService&) = delete;
  RefusingManagementService& operator=(const RefusingManagementService&) = delete;

  size_t requests() const { return peer_.hits().size(); }

 private:
  static void point(const std::string& url) {
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultManagementServiceURL, url);
    QVRequestManager::resetForTesting();
  }

  RawHttpServer peer_;
  std::string previous_;
};

}  // namespace kuvaro::testing
