#pragma once
// What QVWPADeviceManager uses of the EMV reader stack's public ZiriZav
// front: scan and connect, the card check, the EMV start and its answers, PIN
// entry, device information and TLV decoding. The product's adapter
// (QVWPADeviceManagerFront.cpp) calls ZiriZavController and forwards its
// delegate calls to the manager; the manager's tests run on a fake.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

class QVWPADeviceManager;

class QVZiriZavFront {
 public:
  virtual ~QVZiriZavFront() = default;
  // The manager hears the front's reports (held weakly) on main.
  virtual void setDelegate(std::weak_ptr<QVWPADeviceManager> manager) = 0;
  virtual void scanBTv4(const std::vector<std::string>& names, int32_t scanTimeout) = 0;
  virtual void connectBTv4withUUID(const std::string& uuid, int32_t connectTimeout) = 0;
  // Stops the scan and lets go of the link, or of the connect under way and
  // its retries.
  virtual void disconnectBTv4() = 0;
  virtual bool isDevicePresent() = 0;
  // Whether the recorded peripheral's link is up.
  virtual bool isPeripheralConnected(const platform::Value& peripheral) = 0;
  virtual void getDeviceInfo() = 0;
  virtual void checkCard(const platform::Dictionary& input) = 0;
  virtual void startEmvWithData(const platform::Dictionary& input) = 0;
  virtual void startPinEntry() = 0;
  virtual bool setAmount(const std::string& amount, const std::string& cashbackAmount, const std::string& currencyCode,
                         int32_t transactionType, const std::vector<int32_t>& currencyCharacters) = 0;
  virtual void cancelSelectApplication() = 0;
  virtual void sendServerConnectivity(bool connected) = 0;
  virtual platform::Dictionary decodeTlv(const std::string& tlv) = 0;
  virtual void sendOnlineProcessResult(const std::string& tlv) = 0;
  virtual void sendFinalConfirmResult(bool confirmed) = 0;
  // The product's front.
  static std::shared_ptr<QVZiriZavFront> real();
};
