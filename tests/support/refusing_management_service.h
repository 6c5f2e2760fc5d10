#pragma once
// Shared by the screen tests of the signed-slip upload: while it lives, the
// management service (where signed slips go) is a loopback peer that answers
// every request with one status, so a screen can be shown any refusal, also
// one the local payment server gives only under load. Given a redirect's
// status, it redirects every request to a page of its own that answers 200,
// as a Wi-Fi portal whose session ran out does. It keeps each connection open
// after its answer, and answerOnceMore() has it answer once more, as a faulty
// server or proxy does: a 200 nobody asked for, on the connection kept open.
// The app's request manager is made anew on both sides, so it takes up the
// address and gives it back.

#include <string>
#include <string_view>
#include <utility>

#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "support/raw_http_server.h"

namespace kuvaro::testing {

// Answers a signed slip's upload does not stand on: any status but 200, a
// refusal for load too, and a redirect to a page that answers 200.
inline constexpr const char* kUploadRefusals[] = {
    "500 Internal Server Error", "503 Service Unavailable", "301 Moved Permanently",
    "302 Found",                 "303 See Other",           "307 Temporary Redirect",
};

class RefusingManagementService {
 public:
  // The page a redirect names.
  static constexpr const char* kPagePath = "/portal";

  // `status` as on the wire: "503 Service Unavailable", "302 Found".
  explicit RefusingManagementService(std::string status)
      : peer_("text/html", kPage, status), previous_(QVServerSettings::sharedSettings()->managementServiceURL()) {
    peer_.keepConnectionsOpen();
    if (status.starts_with('3')) peer_.redirectTo(kPagePath);
    point(peer_.baseURL() + std::string(QVServerSettings::kManagementPath));
  }
  ~RefusingManagementService() { point(previous_); }
  RefusingManagementService(const RefusingManagementService&) = delete;
  RefusingManagementService& operator=(const RefusingManagementService&) = delete;

  // The requests it had, the page's among them.
  size_t requests() const { return peer_.hits().size(); }
  // A 200 with the page, after the answer the client has read; returns once
  // the client's end has it.
  bool answerOnceMore() {
    return peer_.sayUnasked("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(std::string_view(kPage).size()) + "\r\n\r\n" + kPage);
  }

 private:
  static void point(const std::string& url) {
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultManagementServiceURL, url);
    QVRequestManager::resetForTesting();
  }

  static constexpr const char* kPage = "<html><body>Wi-Fi</body></html>\n";

  RawHttpServer peer_;
  std::string previous_;
};

}  // namespace kuvaro::testing
