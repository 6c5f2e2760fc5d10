// QVWPADeviceManager over the real EMV reader stack and the simulated
// ZiriZav reader on the simulated radio: the serial from the device
// information, a chip read and a stripe read with its PIN.

#include <gtest/gtest.h>

#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSetup.h"
#include "app/payment/QVReaderBridges.h"
#include "app/payment/QVWPADeviceManager.h"
#include "app/payment/QVWPADeviceManagerSeam.h"
#include "app/ui/QVApplication.h"
#include "bridge_me_fakes.h"
#include "platform/foundation/notification_center.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/sale_script.h"
#include "support/app_screen_test.h"

namespace bridgetest {
namespace {

using namespace std::chrono_literals;

class RealZiriZavTest : public kuvaro::testing::AppScreenTest {
 protected:
  void TearDown() override {
    manager.reset();
    runUntil([] { return false; }, 200ms);
    ZiriZavController::sharedController()->setDelegate({});
    ZiriZavController::resetForTesting();
    VevErarizController::resetForTesting();
    GA_GenericAudioController::resetForTesting();
    GA_GenericBTv4Controller::releaseSharedController();
    GA_BTv4Discovery::resetForTesting();
    pump();
    reader.reset();
    AppScreenTest::TearDown();
  }

  bool runUntil(const std::function<bool()>& done, platform::Duration limit) {
    const auto until = clock->deadlineAfter(limit);
    while (clock->ticks() < until) {
      pump();
      if (done()) return true;
      clock->advance(10ms);
    }
    pump();
    return done();
  }

  // The reader "M368-0001" scripted for one card, connected through the manager.
  void connect(sim::EmvSaleScript::Card card) {
    QVApplication::sharedApplication()->startWithLaunchOptions({});
    sim::EmvBleReader::Config config;
    config.name = "M368-0001";
    reader = sim::EmvBleReader::create(config);
    api = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    sim::EmvSaleScript::Config script;
    script.card = card;
    sale = sim::EmvSaleScript::installOn(*api, script);
    reader->setInitAnswer(api->initAnswer());
    std::weak_ptr<sim::EmvApiReader> weakApi = api;
    reader->setChannelHandler([weakApi](sim::EmvBleReader& r, const sim::emv::ChannelFrame& frame) {
      if (auto a = weakApi.lock()) a->handle(frame, [&r](const sim::emv::ChannelFrame& out) { r.sendChannelFrame(out); });
    });

    QVSetUpReaderManagers();
    VevErarizGenericAudioTransport::install()->attachLinkEvents();
    VevErarizController::installSaleReplyDecoder();
    manager = QVWPADeviceManager::create(QVZiriZavFront::real(),
                                         std::make_shared<QVMKDeviceManager>(std::make_shared<FakeMeStack>()));
    QVWPADeviceManager::setDefaultManager(manager);
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QVGetDeviceKSNNotification, nullptr,
        [this](const platform::Notification& n) { serial = n.userInfo.get(QVDeviceKSNKey).asString(); });
    ASSERT_TRUE(runUntil([] { return GA_GenericAudioController::sharedController()->isBluetoothEnabled(); }, 2s));
    manager->scanBTv4();
    runUntil([] { return false; }, 2s);
    bool ok = false;
    QVReaderBridges::shared()->connectZiriZavReader(config.name, reader->identifier(),
                                                    [&](bool result, std::optional<platform::Error>) { ok = result; });
    ASSERT_TRUE(runUntil([&] { return ok && !manager->connectedPeripheral().isNull() && !serial.empty(); }, 20s));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
  }
  std::pair<bool, std::shared_ptr<QVSwipeResult>> read() {
    bool done = false, ok = false;
    std::shared_ptr<QVSwipeResult> result;
    manager->swipeCardWithAmount("12.34", 0, [&](bool success, std::shared_ptr<QVSwipeResult> r) {
      done = true;
      ok = success;
      result = r;
    });
    EXPECT_TRUE(runUntil([&] { return done; }, 60s));
    return {ok, result};
  }

  std::shared_ptr<sim::EmvBleReader> reader;
  std::shared_ptr<sim::EmvApiReader> api;
  std::shared_ptr<sim::EmvSaleScript> sale;
  std::shared_ptr<QVWPADeviceManager> manager;
  std::string serial;
};

TEST_F(RealZiriZavTest, AChipReadOnTheAppsRoad) {
  connect(sim::EmvSaleScript::Card::Chip);
  if (HasFatalFailure()) return;
  auto [ok, result] = read();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(ok) << (result->error ? result->error->localizedDescription() : "");
  EXPECT_EQ(result->cardType, 1u);
  EXPECT_FALSE(result->f55.empty());
  EXPECT_EQ(result->f23.size(), 3u);
  EXPECT_FALSE(result->divNo.empty());
}

TEST_F(RealZiriZavTest, AStripeReadWithThePinOnTheReader) {
  connect(sim::EmvSaleScript::Card::Stripe);
  if (HasFatalFailure()) return;
  auto [ok, result] = read();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(ok) << (result->error ? result->error->localizedDescription() : "");
  EXPECT_EQ(result->cardType, 0u);
  EXPECT_FALSE(result->divNo.empty());
  EXPECT_FALSE(result->epb.empty());
  EXPECT_FALSE(result->trackMsg.empty());
}

}  // namespace
}  // namespace bridgetest
