/*
 * Checks the ME series driver and the devices it connects against a simulated reader: which
 * modules a device registers by type and who owns them, what the driver does with connection types
 * it cannot serve, and how device queries travel through the executor. A configured fixture writes
 * its own property list into a temporary bundle before the normal setup runs, so the device reads
 * it while registering modules. The module-base tests swap in a scripted executor that records
 * each call's timeout and hands back queued replies in order, to check timeout handling, cancel
 * replies and a reader that is no longer alive.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MTypeSDK/RIRUD/NLBluetoothConnection.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLMECardReader.h"
#include "MTypeSDK/RIRUD/NLMEPinInput.h"
#include "MTypeSDK/RIRUD/NLMESecurity.h"
#include "MTypeSDK/device_test_support.h"
#include "platform/foundation/bundle.h"

using namespace devicetest;

namespace {

using DriverTest = SimReaderTest;

TEST_F(DriverTest, ModulesByTypeAfterConnect) {
  // Every type in this list has a standard module, registered with its own type and owned by the
  // connected device.
  for (int32_t type : {0, 1, 2, 4, 5, 6, 7, 9, 10, 12, 14, 15}) {
    auto module = device->standardModuleWithModuleType(type);
    ASSERT_TRUE(module) << "type " << type;
    EXPECT_EQ(module->standardModuleType(), type);
    EXPECT_TRUE(module->isStandardModule());
    EXPECT_EQ(module->owner(), device);
  }
  // Type 8 is registered, yet its module does not report itself as standard.
  auto printer = device->standardModuleWithModuleType(8);
  ASSERT_TRUE(printer);
  EXPECT_FALSE(printer->isStandardModule()) << "registered under 8 all the same";
  // These three types have no module unless a configuration adds one.
  for (int32_t type : {3, 11, 13}) EXPECT_FALSE(device->standardModuleWithModuleType(type)) << "type " << type;
  auto external = device->exModuleWithModuleType("TELUVO_ME_EXTERNAL");
  ASSERT_TRUE(external);
  EXPECT_EQ(external->owner(), device);
  EXPECT_EQ(device->standardModuleWithModuleType(2)->description(), "通用PIN输入设备");
}

TEST_F(DriverTest, ASecondReadersModulesAnswerForTheFirst) {
  auto first = device;
  NLErrorPtr error;
  // Connecting a second reader moves the shared modules to it: the first device's module now
  // answers with the second as owner, and both devices return the very same module object.
  auto second = driver->connectWithConnParams(TypeParams(1), nullptr, &error);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->standardModuleWithModuleType(2)->owner(), second);
  EXPECT_EQ(first->standardModuleWithModuleType(14), second->standardModuleWithModuleType(14));
  second->destroy();
}

TEST_F(DriverTest, ConnectionTypesWithoutConnector) {
  EXPECT_EQ(driver->description(), "RIRUD version 1.3.1 release");
  NLErrorPtr error;
  // Type 5 has no connector, so connecting gives no device and an error whose domain names the
  // type, with code -1.
  EXPECT_FALSE(driver->connectWithConnParams(TypeParams(5), nullptr, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "not support conntype:5");
  EXPECT_EQ(error->code, -1);
  EXPECT_FALSE(driver->isSupportedConnType(5));
  EXPECT_TRUE(driver->isSupportedConnType(0));  // the audio port
  EXPECT_TRUE(driver->isSupportedConnType(1));
}

TEST_F(DriverTest, DeviceLevelQueriesGoThroughTheExecutor) {
  // The simulated battery is set to 26 percent, not charging; the device reports 26 and level 2.
  core->setBattery({"26", 0, 1});
  auto battery = blockingCall("the battery query", [&] { return device->batteryInfo(); });
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->batteryPercent(), 26);
  EXPECT_EQ(battery->batteryLevel(), 2);
  // While charging, the same 26 reads back as 99 and level 4.
  core->setBattery({"26", 1, 1});
  battery = blockingCall("the battery query while charging", [&] { return device->batteryInfo(); });
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->batteryPercent(), 99);
  EXPECT_EQ(battery->batteryLevel(), 4);

  auto info = blockingCall("the device information", [&] { return device->deviceInfo(); });
  ASSERT_TRUE(info);
  // The serial number comes from the simulated reader's identity, so the query really went through
  // the executor.
  EXPECT_EQ(info->SN(), scripts->state()->identity().sn);
  EXPECT_TRUE(info->isMainkeyLoaded());
}

TEST_F(DriverTest, AModuleOfADestroyedReaderSendsNothing) {
  auto security = module<NLMESecurity>(7);
  ASSERT_TRUE(security);
  device->destroy();
  // After destroy, the module returns nothing and the reader receives no random-number request.
  EXPECT_FALSE(security->securityRandom());
  EXPECT_TRUE(requestsOf(sim::MeCommandScripts::kGetRandom).empty());
}

// A fixture bundle whose RIRUD-Config adds a module under type 13 and names a
// class that does not exist.
class ConfiguredDriverTest : public SimReaderTest {
 protected:
  void SetUp() override {
    // The seed and this object's address make the directory name unique, so parallel or repeated
    // runs do not share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("kuvaro-rirud-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    // The list is written before the base SetUp, since that setup connects the device, which reads
    // the list while registering modules.
    std::ofstream(dir_ / "RIRUD-Config.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>StandardModules</key><array>
    <dict><key>module</key><string>NLMELight</string><key>key</key><integer>13</integer></dict>
    <dict><key>module</key><string>NLMEDoesNotExist</string><key>key</key><integer>3</integer></dict>
    <dict><key>module</key><string>NLMESecurity</string></dict>
  </array>
</dict></plist>)";
    SimReaderTest::SetUp();
  }
  // Points the main bundle at the temporary directory, so the device's configuration lookup finds
  // this list.
  void pointAtFiles() override { platform::Bundle::setMainForTesting(dir_); }
  void TearDown() override {
    SimReaderTest::TearDown();
    // The base teardown runs first, so the directory is removed only after the device no longer
    // uses it.
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(ConfiguredDriverTest, ThePropertyListAddsOnlyKnownClassesWithAKey) {
  // The entry with a known class and key 13 adds a module that is not standard; the unknown class
  // under 3 and the entry without a key add nothing.
  auto light = device->standardModuleWithModuleType(13);
  ASSERT_TRUE(light);
  EXPECT_EQ(light->owner(), device);
  EXPECT_FALSE(light->isStandardModule());
  EXPECT_FALSE(device->standardModuleWithModuleType(3));
  EXPECT_FALSE(device->standardModuleWithModuleType(11));
}

// The Bluetooth road: an identifier no reader has.
class BluetoothDriverTest : public kuvaro::testing::ManualClockTest {};

TEST_F(BluetoothDriverTest, AnUnknownReaderGivesNoDeviceAndTheConnectorsError) {
  NLMESeriesDriver driver;
  NLErrorPtr error;
  // No simulated reader has this identifier, so the connect fails at the connector.
  auto params = NLBlueToothV100ConnParams::initWithUuid("00000000-0000-0000-0000-00000000BEEF");
  auto device = blockingCall("a connect to an unknown reader",
                             [&] { return driver.connectWithConnParams(*params, nullptr, &error); });
  EXPECT_FALSE(device);
  ASSERT_TRUE(error);
  // The driver passes up the connector's failure text as the error domain.
  EXPECT_EQ(error->domain, "Connect to ble device failed");
}

// --- Module base and the command invoker ------------------------------------

class ModuleBaseTest : public ScriptedModuleTest {};

TEST_F(ModuleBaseTest, TimeoutsBelowOneSecondMeanNone) {
  NLMESecurity module(device);
  struct Case {
    int32_t given;
    std::optional<int32_t> sent;
  };
  // A timeout below one second goes to the executor as no timeout at all; one second goes as is.
  for (const Case& c : {Case{0, std::nullopt}, Case{-1, std::nullopt}, Case{1, 1}}) {
    executor->calls.clear();
    module.invoke(std::make_shared<NLCmdGetBatteryInfo>(), c.given);
    ASSERT_EQ(executor->calls.size(), 1u);
    EXPECT_EQ(executor->calls[0].timeout, c.sent) << "given " << c.given;
  }
}

TEST_F(ModuleBaseTest, ACancelReplyIsAnErrorOnlyForACommandThatCannotBeAborted) {
  NLMESecurity module(device);
  // Two cancel replies are queued, one for each invoke below.
  executor->replies = {std::make_shared<NLCancelResponse>(), std::make_shared<NLCancelResponse>()};
  NLErrorPtr error;
  // The battery query cannot be aborted, so a cancel reply becomes a -9001 error and no response.
  EXPECT_FALSE(module.invoke(std::make_shared<NLCmdGetBatteryInfo>(), 5, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -9001);
  auto canceled = std::dynamic_pointer_cast<NLExceptionError>(error);
  ASSERT_TRUE(canceled);
  EXPECT_EQ(canceled->reason(), "device invoke cmd is canceled or abort occured!!!");

  error.reset();
  // Opening the reader can be aborted, so the cancel reply is returned as a user cancel and no
  // error is set.
  auto reply = module.invoke(NLCmdOpenCardReader::initWithModuleTypes({4}, 30), 33, &error);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->isUserCanceled());
  EXPECT_FALSE(error);
}

TEST_F(ModuleBaseTest, TheCommandInvokerDropsFractionsAndRefusesADeadReader) {
  NLAbstractCommandInvoker invoker;
  executor->replies = {std::make_shared<NLCancelResponse>(), std::make_shared<NLCancelResponse>()};
  // 2.9 seconds is cut to 2, and the cancel reply is handed back unchanged, with no error set.
  auto reply = invoker.invoke(std::make_shared<NLCmdGetBatteryInfo>(), device, 2.9);
  EXPECT_TRUE(reply && reply->isUserCanceled()) << "the reply as the executor gave it";
  EXPECT_EQ(executor->calls.back().timeout, 2);
  // Zero seconds becomes no timeout, as in the module base.
  invoker.invoke(std::make_shared<NLCmdGetBatteryInfo>(), device, 0.0);
  EXPECT_EQ(executor->calls.back().timeout, std::nullopt);
  EXPECT_FALSE(invoker.lastError());

  executor->alive = false;
  // A reader that is no longer alive gets no call: the invoker returns nothing, sets -102, and the
  // executor's call count stays at 2.
  EXPECT_FALSE(invoker.invoke(std::make_shared<NLCmdGetBatteryInfo>(), device, 2.0));
  ASSERT_TRUE(invoker.lastError());
  EXPECT_EQ(invoker.lastError()->code, -102);
  EXPECT_EQ(executor->calls.size(), 2u);
}

}  // namespace
