/*
 * Checks NLCentralManager over the simulated radio. It covers how radio states become the
 * manager's codes and notifications, and that a scripted reader is listed once however often it
 * advertises. It also covers the single central kept through a long unauthorized spell, the stored
 * series counter, and the dropping of readers unheard for kUnheardSeconds unless linked. Finally,
 * it checks that a device withholding its identity is pre-connected only on older systems.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MTypeSDK/ble_test_support.h"

using namespace bletest;
using platform::ble::ManagerState;

namespace {

using CentralManagerTest = BleTest;

TEST_F(CentralManagerTest, EveryRadioStateMapsToItsOwnCodeAndIsTold) {
  NotificationLog log;
  // The radio starts powered on, reported as 10, so the loop starts from a known state.
  advanceUntil("the first state report", [&] { return manager()->currentCentralManagerState() == 10; });
  struct Case {
    ManagerState platform;
    uint64_t own;
  };
  // Each platform state maps to its own code. PoweredOn comes last, so the radio ends powered on
  // and the scan can be checked afterwards.
  const Case cases[] = {{ManagerState::Unknown, 9},      {ManagerState::Resetting, 6},
                        {ManagerState::Unsupported, 7},  {ManagerState::Unauthorized, 8},
                        {ManagerState::PoweredOff, 11},  {ManagerState::PoweredOn, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.platform));
    const size_t told = log.count(kNLCentralStateChangeNotification);
    radio().setState(c.platform);
    advanceUntil("the report of the new state", [&] {
      // Both the new code and a new state notification are required, so a state change reached
      // without a report fails the wait.
      return manager()->currentCentralManagerState() == c.own && log.count(kNLCentralStateChangeNotification) > told;
    });
  }
  EXPECT_TRUE(manager()->currentCentral()->isScanning()) << "powered on starts the scan";
}

TEST_F(CentralManagerTest, AKnownReaderIsListedOnceButEveryAdvertisementIsTold) {
  NotificationLog log;
  ScriptedReader reader("C-ME30-0001");
  auto wrapper = discover(reader);
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->nameString(), "C-ME30-0001");
  EXPECT_EQ(log.count(kNLDeviceDidDiscoverNotification, reader.uuid()), 1u);

  // The platform holds another name for the reader; its next advertisement wins.
  auto peripheral = wrapper->activePeripheral();
  peripheral->setName("Cached Name");
  const size_t told = log.count(kNLCentralStateChangeNotification);
  // During this half second the reader keeps advertising. Its advertised name replaces the cached
  // one, while the list and the discovery notification each stay at one; the repeats show only as
  // state-change notifications.
  advance(0.5);  // several advertisements
  EXPECT_EQ(peripheral->name(), "C-ME30-0001");
  EXPECT_EQ(log.count(kNLDeviceDidDiscoverNotification), 1u);
  EXPECT_EQ(manager()->blePeripheralArray().size(), 1u);
  EXPECT_EQ(manager()->currentCentralManagerState(), NLCentralManager::kStateAdvertised);
  EXPECT_GE(log.count(kNLCentralStateChangeNotification), told + 3) << "each advertisement sets 2 again";
}

TEST_F(CentralManagerTest, AMinuteUnauthorizedKeepsOneCentralWhichThenStartsTheScan) {
  advanceUntil("the first state report", [&] { return manager()->currentCentralManagerState() == 10; });
  radio().setState(ManagerState::Unauthorized);
  advance(60.0);
  EXPECT_EQ(manager()->currentCentralManagerState(), NLCentralManager::kStateUnauthorized);
  // After a minute of Unauthorized, no second central has been made, and the same central scans
  // once the radio is powered on again.
  EXPECT_EQ(radio().centralCount(), 1u);

  ScriptedReader reader("TY-0002");
  radio().setState(ManagerState::PoweredOn);
  advanceUntil("powered on", [&] { return manager()->currentCentralManagerState() != NLCentralManager::kStateUnauthorized; });
  EXPECT_TRUE(manager()->currentCentral()->isScanning());
  EXPECT_TRUE(discover(reader));
  EXPECT_EQ(radio().centralCount(), 1u);
}

TEST_F(CentralManagerTest, GenerateSeriesCountsInTheUserDefaults) {
  struct Case {
    std::optional<int64_t> stored;
    const char* next;
  };
  // The counter is zero-padded to six digits: no stored value gives 000001, 41 gives 000042, and
  // 999999 wraps to 000000. The new number is stored back each time.
  for (const Case& c : {Case{std::nullopt, "000001"}, Case{41, "000042"}, Case{999999, "000000"}}) {
    auto defaults = platform::UserDefaults::standard();
    if (c.stored)
      defaults->setInteger(NLCentralManager::kSeriesKey, *c.stored);
    else
      defaults->removeObject(NLCentralManager::kSeriesKey);
    EXPECT_EQ(NLCentralManager::generateSeries(), c.next);
    EXPECT_EQ(defaults->integerForKey(NLCentralManager::kSeriesKey), std::stoll(c.next));
  }
}

// A reader switched off and on comes back under a new identity. Until its
// first advertisement is heard, the identity it had must not be offered (an
// open by it finds nothing); one this manager links stays though it goes quiet.
TEST_F(CentralManagerTest, AReaderOffTheAirLeavesTheListButALinkedOneStays) {
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& wrapper : manager()->blePeripheralArray()) out.push_back(wrapper->uuidString());
    std::sort(out.begin(), out.end());
    return out;
  };
  ScriptedReader gone("AC000001-01");
  ScriptedReader linked("C-ME30-0002");
  ScriptedReader near("TY-0003");
  ASSERT_TRUE(discover(gone) && discover(near));
  ASSERT_TRUE(connect(linked));
  linked.peripheral()->setAdvertising(false);
  radio().removePeripheral(gone.peripheral());  // switched off
  // Past kUnheardSeconds, gone and the silent linked reader are both unheard, while near keeps
  // advertising.
  advance(NLCentralManager::kUnheardSeconds + 0.5);

  // Dropping happens only on this call; the linked reader stays because it is linked, not because
  // it was heard.
  manager()->dropUnheardPeripherals();
  std::vector<std::string> expected = {linked.uuid(), near.uuid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected) << "only the reader off the air leaves";

  ScriptedReader back("AC000001-01");
  ASSERT_TRUE(discover(back));
  manager()->dropUnheardPeripherals();
  expected.push_back(back.uuid());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

// A device that withholds its identity is connected once to learn it, on the
// systems that needed that; later ones never list it.
class AnonymousAdvertiserTest : public BleTest, public ::testing::WithParamInterface<std::pair<const char*, bool>> {
 protected:
  // The parameter's first item is passed to the BleTest constructor as the system version.
  AnonymousAdvertiserTest() : BleTest(GetParam().first) {}
};

TEST_P(AnonymousAdvertiserTest, IsPreConnectedOnlyBeforeSystemSeven) {
  ScriptedReader reader("C-ME30-0009");
  reader.peripheral()->setIdentityWithheld(true);
  auto connected = std::make_shared<kuvaro::testing::Flag>();
  reader.peripheral()->setConnectionHandler([connected](bool up) {
    if (up) connected->set();
  });
  manager();
  advance(2.0);
  // With 6.1 the device is connected within 2 s; with 7.1 it never is, and it never appears in the
  // list.
  EXPECT_EQ(connected->isSet(), GetParam().second);
  if (!GetParam().second) {
    EXPECT_TRUE(manager()->blePeripheralArray().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BySystem, AnonymousAdvertiserTest,
                         ::testing::Values(std::make_pair("6.1", true), std::make_pair("7.1", false)),
                         [](const auto& info) { return info.param.second ? "Before7" : "From7"; });

}  // namespace
