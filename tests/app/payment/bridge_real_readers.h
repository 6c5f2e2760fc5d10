#pragma once
// The real EMV reader stack on the simulated radio for the reader-bridge
// tests: the simulated ZiriZav reader "M368-0001" with current or old
// firmware, scripted for one card, and the stack's set-up and tear-down.

#include <memory>
#include <ostream>
#include <string>

#include "platform/foundation/lifecycle.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/sale_script.h"
#include "sim/emvreader/zirizav0_reader.h"
#include "sim/emvreader/zirizav0_reader_sale.h"

namespace bridgetest {

enum class Firmware { Current, Old };
enum class Card { Chip, Stripe };

inline const char* firmwareName(Firmware firmware) { return firmware == Firmware::Current ? "Current" : "Old"; }
inline void PrintTo(Firmware firmware, std::ostream* os) { *os << firmwareName(firmware); }

// The simulated ZiriZav reader of either firmware, scripted for one card.
class ZiriZavReaderOnTheRadio {
 public:
  static constexpr const char* kName = "M368-0001";

  // `applications`: the names a current-firmware reader offers the phone to
  // choose from after the amount (none: it chooses itself). A reader of
  // another name has an identifier of its own.
  ZiriZavReaderOnTheRadio(Firmware firmware, Card card, bool decline = false,
                          std::vector<std::string> applications = {}, const std::string& name = kName) {
    if (firmware == Firmware::Old) {
      sim::ZiriZav0BleReader::Config config;
      config.name = name;
      if (name != kName) config.identifier = sim::EmvBleReader::identifierFor(name);
      oldReader_ = sim::ZiriZav0BleReader::create(config);
      sim::ZiriZav0SaleScript::Config script;
      script.card = card == Card::Chip ? sim::ZiriZav0SaleScript::Card::Chip : sim::ZiriZav0SaleScript::Card::Stripe;
      script.offerApplications = false;
      if (decline) script.transactionResult = 0x01;
      sim::ZiriZav0SaleScript::installOn(oldReader_, script);
      identifier_ = oldReader_->peripheral()->identifier();
      return;
    }
    sim::EmvBleReader::Config config;
    config.name = name;
    reader_ = sim::EmvBleReader::create(config);
    api_ = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    sim::EmvSaleScript::Config script;
    script.card = card == Card::Chip ? sim::EmvSaleScript::Card::Chip : sim::EmvSaleScript::Card::Stripe;
    if (decline) script.df2a = 0x01;
    script.applications = std::move(applications);
    sale_ = sim::EmvSaleScript::installOn(*api_, script);
    api_->installOn(*reader_);
    identifier_ = reader_->identifier();
  }

  const std::string& identifier() const { return identifier_; }
  // Whether a phone's link to it is up.
  bool linked() const { return (oldReader_ ? oldReader_->peripheral() : reader_->peripheral())->isConnected(); }
  // How many frames the phone has sent it, of either firmware.
  size_t framesReceived() const {
    return oldReader_ ? oldReader_->commands().size() : reader_->receivedFrames().size();
  }
  // Host command codes a current-firmware reader has answered, in order.
  std::vector<uint16_t> commands() const { return sale_ ? sale_->commands() : std::vector<uint16_t>{}; }
  // The device-information reads the reader has taken, of either firmware.
  size_t deviceInformationReads() const {
    size_t reads = 0;
    if (oldReader_) {
      for (const auto& command : oldReader_->commands()) reads += command.id == 0x08 && !command.isResend;
    } else {
      for (uint16_t code : commands()) reads += code == 0x8000;
    }
    return reads;
  }

 private:
  std::shared_ptr<sim::EmvBleReader> reader_;
  std::shared_ptr<sim::EmvApiReader> api_;
  std::shared_ptr<sim::EmvSaleScript> sale_;  // the API reader holds its script weakly
  std::shared_ptr<sim::ZiriZav0BleReader> oldReader_;
  std::string identifier_;
};

// The EMV stack's single instances, as the app's launch makes them.
inline void setUpEmvStack() {
  VevErarizGenericAudioTransport::install()->attachLinkEvents();
  VevErarizController::installSaleReplyDecoder();
}

// Every single instance dropped, the EMV front's delegate first, while the
// simulated readers are still on the radio.
inline void tearDownEmvStack() {
  ZiriZavController::sharedController()->setDelegate({});
  platform::resetAllForTesting();
}

}  // namespace bridgetest
