#pragma once
// The session context: what the app knows about the current login session,
// shared by the splash screen, the login and account screens, the request
// layer and the payment screens. Only the login name outlives the process,
// in the user defaults under "kUserDefaultLoginUserName". Main thread only.
//
// Nothing clears currentUser, loginPublicKey or t0limitQuery: after a logout
// they keep their values until the next login, version check or limit query
// replaces them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/QVT0limitQuery.h"
#include "app/model/QVUser.h"
#include "platform/foundation/user_defaults.h"

class QVAppContext {
 public:
  static constexpr std::string_view kUserDefaultLoginUserName = "kUserDefaultLoginUserName";

  // The single instance, made on first use over the standard user defaults.
  static std::shared_ptr<QVAppContext> sharedInstance();
  // Drops the single instance; the next sharedInstance() reads the defaults again. Tests only.
  static void resetForTesting();

  // Reads the remembered login name from the defaults.
  explicit QVAppContext(std::shared_ptr<platform::UserDefaults> defaults);

  // The mobile number last logged in with, when remembered.
  const std::optional<std::string>& loginUserName() const { return loginUserName_; }
  // Keeps the defaults in step: saved when set, removed when nullopt, written
  // at once; setting the same name again writes nothing.
  void setLoginUserName(std::optional<std::string> name);

  const std::string& loginPublicKey() const { return loginPublicKey_; }
  void setLoginPublicKey(std::string key) { loginPublicKey_ = std::move(key); }
  const std::shared_ptr<QVUser>& currentUser() const { return currentUser_; }
  void setCurrentUser(std::shared_ptr<QVUser> user) { currentUser_ = std::move(user); }
  const std::shared_ptr<QVT0limitQuery>& t0limitQuery() const { return t0limitQuery_; }
  void setT0limitQuery(std::shared_ptr<QVT0limitQuery> query) { t0limitQuery_ = std::move(query); }

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::optional<std::string> loginUserName_;
  std::string loginPublicKey_;
  std::shared_ptr<QVUser> currentUser_;
  std::shared_ptr<QVT0limitQuery> t0limitQuery_;
};
