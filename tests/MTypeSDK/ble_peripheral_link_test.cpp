/*
 * Checks how NLPeripheral writes frames to a reader: each system version's chunk sizes and write
 * types, the wait for confirmation between acknowledged chunks, sends refused after link loss, and
 * a link service with a 16-bit UUID that never becomes ready. It also checks BLEUtility's UUID
 * texts. ready() connects a discovered reader and clears its write log, so a test sees only its
 * own writes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MTypeSDK/ble_test_support.h"

using namespace bletest;

namespace {

// A reader discovered and connected through the central manager, its link
// wrapper ready.
class PeripheralLinkTest : public BleTest {
 protected:
  explicit PeripheralLinkTest(std::string version = "7.1") : BleTest(std::move(version)) {}

  // Returns null if discovery fails; otherwise it waits for connectedFinish and clears the writes
  // made while the link was set up.
  std::shared_ptr<NLPeripheral> ready(ScriptedReader& reader) {
    auto wrapper = discover(reader);
    if (!wrapper) return nullptr;
    manager()->connectPeripheral(wrapper->activePeripheral());
    advanceUntil("the link to be ready", [&] { return wrapper->connectedFinish(); });
    reader.peripheral()->clearWriteLog();
    return wrapper;
  }
};

struct ChunkCase {
  const char* version;
  size_t frame;
  // The expected size and write type of each write, in order.
  std::vector<std::pair<size_t, WriteType>> writes;
};

class ChunkingTest : public PeripheralLinkTest, public ::testing::WithParamInterface<ChunkCase> {
 protected:
  ChunkingTest() : PeripheralLinkTest(GetParam().version) {}
};

TEST_P(ChunkingTest, AFrameGoesOutInTheChunksOfItsSizeAndSystem) {
  ScriptedReader reader("C-ME30-0001");
  // A silent reader, so its replies cannot add to the write log.
  reader.setScript([](const ReaderFrame&) { return std::nullopt; });
  auto wrapper = ready(reader);
  ASSERT_TRUE(wrapper);
  ASSERT_TRUE(wrapper->setSendData(Bytes(GetParam().frame, 'A')));
  const auto& expected = GetParam().writes;
  advanceUntil("every chunk to arrive", [&] { return reader.peripheral()->writeLog().size() >= expected.size(); });
  // The extra half second would reveal any write beyond the expected count.
  advance(0.5);
  auto log = reader.peripheral()->writeLog();
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].size, expected[i].first) << "chunk " << i;
    EXPECT_EQ(log[i].type, expected[i].second) << "chunk " << i;
  }
}

const auto WR = WriteType::WithResponse;
const auto WoR = WriteType::WithoutResponse;

// On 8.0, 20 bytes go as one write without response, 21 as one with response, and 200 as 90, 90
// and 20 with response; on 7.1, 200 go as ten 20-byte writes without response.
INSTANTIATE_TEST_SUITE_P(
    BySizeAndSystem, ChunkingTest,
    ::testing::Values(ChunkCase{"8.0", 20, {{20, WoR}}}, ChunkCase{"8.0", 21, {{21, WR}}},
                      ChunkCase{"8.0", 200, {{90, WR}, {90, WR}, {20, WR}}},
                      ChunkCase{"7.1", 200, std::vector<std::pair<size_t, WriteType>>(10, {20, WoR})}),
    [](const auto& info) {
      std::string name = std::string("System") + info.param.version + "Frame" + std::to_string(info.param.frame);
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

class AcknowledgedChunksTest : public PeripheralLinkTest {
 protected:
  AcknowledgedChunksTest() : PeripheralLinkTest("8.0") {}
};

TEST_F(AcknowledgedChunksTest, EachChunkWaitsForTheConfirmationOfTheOneBefore) {
  ScriptedReader reader("C-ME30-0001");
  auto wrapper = ready(reader);
  ASSERT_TRUE(wrapper);
  // With confirmations never sent, only the first 90-byte chunk may go out in 3 s.
  reader.peripheral()->setConfirmBehaviour(SimulatedPeripheral::ConfirmBehaviour::Never);
  ASSERT_TRUE(wrapper->setSendData(Bytes(200, 0x41)));
  advance(3.0);
  auto log = reader.peripheral()->writeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].size, 90u);
}

TEST_F(PeripheralLinkTest, ASendTheLinkCannotTakeAnswersNo) {
  ScriptedReader reader("C-ME30-0001");
  auto wrapper = ready(reader);
  ASSERT_TRUE(wrapper);
  reader.peripheral()->dropLink();
  // Once the wrapper reports the send characteristic gone, long and short frames must both be
  // refused.
  advanceUntil("the loss to be reported", [&] { return !wrapper->Send20BytesDataCharateristic(); });
  EXPECT_FALSE(wrapper->setSendData(Bytes(200, 0x41)));
  EXPECT_FALSE(wrapper->setSendData(Bytes(10, 0x41)));
}

TEST_F(PeripheralLinkTest, ALinkInsideASixteenBitServiceIsNeverReady) {
  NotificationLog log;
  // The link characteristics sit in service 0xFFE0, so the peripheral connects but the wrapper
  // never becomes ready or posts a connected notification.
  ScriptedReader reader("C-ME30-0001", Uuid::from16(0xFFE0));
  auto wrapper = discover(reader);
  ASSERT_TRUE(wrapper);
  manager()->connectPeripheral(wrapper->activePeripheral());
  advanceUntil("the connection", [&] { return reader.peripheral()->isConnected(); });
  advance(3.0);
  EXPECT_FALSE(wrapper->connectedFinish());
  EXPECT_FALSE(wrapper->Send20BytesDataCharateristic());
  EXPECT_EQ(log.count(kNLDeviceConnectedNotification), 0u);
}

TEST(BLEUtilityTest, UuidTexts) {
  // 16-bit UUIDs print as four lowercase hex digits and 128-bit ones in full lowercase;
  // expandToTIUUID places the 16 bits after "F000" in a fixed base.
  EXPECT_EQ(BLEUtility::CBUUIDToString(Uuid::from16(0x180A)), "180a");
  EXPECT_EQ(BLEUtility::CBUUIDToString(kReceive), "49535343-1e4d-4bd9-ba61-23c647249616");
  EXPECT_EQ(BLEUtility::expandToTIUUID(Uuid::from16(0xAA01)).string(), "F000AA01-0451-4000-B000-000000000000");
}

}  // namespace
