// A reader switched off while the stack is making its link to it must be
// linked again once it is back on: the failed opening may leave no connect
// request with the platform, and says why it failed.

#include <gtest/gtest.h>

#include "MTypeSDK/ble_test_support.h"

using namespace bletest;

namespace ble_relink_test {

enum class OffWhen {
  BeforeTheConnect,        // gone before the stack asks the platform to connect
  WhileTheConnectPends,    // gone while the platform holds the stack's connect request
};

class ReaderOffWhileLinkingTest : public BleTest, public ::testing::WithParamInterface<OffWhen> {
 protected:
  struct Opening {
    std::shared_ptr<NLDeviceConnection> connection;
    NLErrorPtr error;
  };

  // Opens a connection to the reader on a thread of its own while the clock
  // moves on; `whileOpening` is checked at each step and may act once.
  Opening open(const std::string& uuid, const std::function<void()>& whileOpening = {}) {
    auto params = NLBlueToothV100ConnParams::initWithUuid(uuid);
    auto connector = std::make_shared<NLBlueToothConnector>();
    const int64_t id = ++connectId_;
    linktest::Async<Opening> opening([params, connector, id] {
      Opening out;
      out.connection = connector->createWithParams(*params, id, &out.error);
      return out;
    });
    advanceUntil("the opening of " + uuid, [&] {
      if (whileOpening) whileOpening();
      return opening.isDone();
    });
    return opening.get("the opening of " + uuid);
  }

 private:
  int64_t connectId_ = 0;
};

TEST_P(ReaderOffWhileLinkingTest, TheReaderBackOnIsLinkedAgain) {
  ScriptedReader reader("C-ME30-0001");
  auto wrapper = discover(reader);
  ASSERT_TRUE(wrapper);
  auto peripheral = wrapper->activePeripheral();
  ASSERT_TRUE(peripheral);
  const auto config = reader.peripheral()->config();

  Opening failed;
  if (GetParam() == OffWhen::BeforeTheConnect) {
    // Nothing tells the stack: the reader stays in its discovered list.
    radio().removePeripheral(reader.peripheral());
    failed = open(reader.uuid());
  } else {
    reader.peripheral()->setConnectBehaviour(SimulatedPeripheral::ConnectBehaviour::Never);
    bool off = false;
    failed = open(reader.uuid(), [&] {
      if (off || peripheral->state() != platform::ble::PeripheralState::Connecting) return;
      radio().removePeripheral(reader.peripheral());
      off = true;
    });
    ASSERT_TRUE(off) << "the connect request never reached the platform";
  }
  EXPECT_FALSE(failed.connection);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->domain, "Connect to ble device failed");
  EXPECT_FALSE(failed.error->userInfo.get(platform::kLocalizedFailureReasonKey).asString().empty())
      << "a failed opening says why";
  EXPECT_EQ(peripheral->state(), platform::ble::PeripheralState::Disconnected)
      << "the failed opening left its connect request with the platform";
  EXPECT_TRUE(manager()->activePeripherals().empty());

  // Back on the air under the same identity.
  radio().addPeripheral(config);
  auto relinked = open(reader.uuid());
  ASSERT_TRUE(relinked.connection) << (relinked.error ? relinked.error->domain : std::string("no error"));
  EXPECT_EQ(peripheral->state(), platform::ble::PeripheralState::Connected);
  relinked.connection->close(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderOffWhileLinkingTest,
                         ::testing::Values(OffWhen::BeforeTheConnect, OffWhen::WhileTheConnectPends),
                         [](const auto& info) {
                           return info.param == OffWhen::BeforeTheConnect ? "BeforeTheConnect"
                                                                          : "WhileTheConnectPends";
                         });

}  // namespace ble_relink_test
