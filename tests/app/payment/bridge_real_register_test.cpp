// The registration form's reader serial over the real reader stacks on the
// simulated radio, reached through the reader bridges as the form reaches
// them: the CSN of the ME-series reader it connects, or the PIN KSN in the
// device information of a ZiriZav reader that the ME-series manager found
// but does not serve (current or old firmware).

#include <gtest/gtest.h>

#include "app/merchant/QVMerchantScreens.h"
#include "app/merchant/QVRegisterViewController.h"
#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSeam.h"
#include "app/payment/QVMKDeviceManagerSetup.h"
#include "app/payment/QVWPADeviceManager.h"
#include "app/payment/QVWPADeviceManagerSeam.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVFlowUtil.h"
#include "bridge_real_readers.h"
#include "sim/mereader/me_ble_reader.h"
#include "sim/mereader/me_command_scripts.h"
#include "support/app_screen_test.h"

namespace bridgetest {
namespace {

using namespace std::chrono_literals;

class RealRegisterSerialTest : public kuvaro::testing::AppScreenTest {
 protected:
  void SetUp() override {
    AppScreenTest::SetUp();
    if (HasFatalFailure()) return;
    registerMerchantScreens();
    app = QVApplication::sharedApplication();
    app->startWithLaunchOptions({});
  }
  // The form's nib and the provinces it lists.
  void setUpBundle() override {
    copyResources({"nibs", "data"});
    platform::Bundle::setMainForTesting(resources);
  }
  void TearDown() override {
    nav.reset();
    form.reset();
    if (meManager) meManager.reset();
    zirizavManager.reset();
    QVMKDeviceManager::setDefaultManager(nullptr);
    QVWPADeviceManager::setDefaultManager(nullptr);
    advanceFor(500ms);
    tearDownEmvStack();
    pump();
    zirizavReader.reset();
    meScripts.reset();
    meReader.reset();
    AppScreenTest::TearDown();
  }


  // The app's launch: the reader set-up, the ME-series manager scanning with
  // its driver, the ZiriZav manager's scan; then the readers on the radio
  // are found.
  void launch() {
    setUpEmvStack();
    QVSetUpReaderManagers();
    meManager = std::make_shared<QVMKDeviceManager>(QVMEStack::real());
    QVMKDeviceManager::setDefaultManager(meManager);
    zirizavManager = QVWPADeviceManager::create(QVZiriZavFront::real(), meManager);
    QVWPADeviceManager::setDefaultManager(zirizavManager);
    meManager->start();
    ASSERT_TRUE(advanceUntil("Bluetooth on", [] { return GA_GenericAudioController::sharedController()->isBluetoothEnabled(); }, 2s));
    zirizavManager->scanBTv4();
    ASSERT_TRUE(advanceUntil("the ME-series reader found", [&] { return meManager->isDeviceFound(); }, 5s));
    advanceFor(1s);
  }

  // The form as the login screen opens it; it asks the bridges for a reader.
  void showForm() {
    form = QVNibUtil::loadMainObject<QVRegisterViewController>("QVRegisterViewController");
    ASSERT_TRUE(form);
    nav = QVFlowUtil::navigationControllerWithRootViewController(form);
    app->setRootViewController(nav, false);
    pump();
    ASSERT_TRUE(form->posNumberTextField());
  }

  std::string serialShown() const { return form->posNumberTextField()->text(); }

  std::shared_ptr<QVApplication> app;
  std::shared_ptr<QVMKDeviceManager> meManager;
  std::shared_ptr<QVWPADeviceManager> zirizavManager;
  std::shared_ptr<sim::MeBleReader> meReader;
  std::shared_ptr<sim::MeCommandScripts> meScripts;
  std::unique_ptr<ZiriZavReaderOnTheRadio> zirizavReader;
  std::shared_ptr<QVRegisterViewController> form;
  std::shared_ptr<platform::ui::NavigationController> nav;
};

TEST_F(RealRegisterSerialTest, AnMeSeriesReaderGivesItsCsn) {
  meReader = sim::MeBleReader::create({});
  meScripts = sim::MeCommandScripts::install(meReader->core());
  launch();
  if (HasFatalFailure()) return;
  showForm();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(advanceUntil("the serial on the form", [&] { return !serialShown().empty(); }, 30s));
  EXPECT_TRUE(meManager->isDeviceConnected());
  EXPECT_EQ(serialShown(), "202612130001") << "the CSN of the reader's device information";
}

class RealRegisterZiriZavSerialTest : public RealRegisterSerialTest,
                                      public ::testing::WithParamInterface<Firmware> {};

TEST_P(RealRegisterZiriZavSerialTest, AZiriZavReaderGivesThePinKsnOfItsDeviceInformation) {
  zirizavReader = std::make_unique<ZiriZavReaderOnTheRadio>(GetParam(), Card::Chip);
  launch();
  if (HasFatalFailure()) return;
  showForm();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(advanceUntil("the serial on the form", [&] { return !serialShown().empty(); }, 30s));
  EXPECT_EQ(serialShown(), "FFFF9876543210E00002");
  EXPECT_FALSE(meManager->isDeviceConnected()) << "the ME-series manager does not serve it";
}

INSTANTIATE_TEST_SUITE_P(EitherFirmware, RealRegisterZiriZavSerialTest,
                         ::testing::Values(Firmware::Current, Firmware::Old),
                         [](const ::testing::TestParamInfo<Firmware>& info) {
                           return std::string(firmwareName(info.param));
                         });

}  // namespace
}  // namespace bridgetest
