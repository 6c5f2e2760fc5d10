// The core against the simulated reader over the simulated radio, through the
// product's transport: the Init exchange with a held command, and a multi-block
// exchange both ways.
#include <gtest/gtest.h>

#include "readers/emv/support/core_over_radio.h"
#include "sim/tlv/ber_tlv.h"

namespace sim_link_test {

using platform::Bytes;
using platform::Dictionary;
namespace emv = sim::emv;

// Stores the last non-empty list of found peripherals and the connected flag under mutex, which
// the test's polling predicates also take. An empty refresh never clears an earlier find.
struct Scanner : GA_BTv4ScanAndConnectionDelegate {
  std::mutex mutex;
  GA_PeripheralList found;
  bool connected = false;
  void onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) override {
    std::lock_guard lock(mutex);
    if (!lists.foundPeripherals.empty()) found = lists.foundPeripherals;
  }
  void onBTv4DeviceListRefresh(const GA_Peripheral&, const GA_PeripheralList& f, const std::vector<int32_t>&) override {
    std::lock_guard lock(mutex);
    if (!f.empty()) found = f;
  }
  void onBTv4DeviceConnected() override {
    std::lock_guard lock(mutex);
    connected = true;
  }
};

class CoreOverRadio : public emvradio::CoreOverRadioTest {
 protected:
  // The reader found and connected through the transport's own calls, the
  // core set up as the link start-up leaves it, and every frame the core
  // decodes kept.
  void SetUp() override {
    CoreOverRadioTest::SetUp();
    // The simulated BLE reader, with the API reader installed on it to answer the core's API
    // frames.
    reader = sim::EmvBleReader::create({});
    api = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    api->installOn(*reader);

    VevErarizGenericAudioTransport::install();
    // Every frame the core decodes is appended to decoded under mutex and read back through
    // decodedFrames.
    VevErarizController::installReplyDecoder([this](const Dictionary& frame) {
      std::lock_guard lock(mutex);
      decoded.push_back(frame);
    });
    core = VevErarizController::sharedController();
    core->setDelegate(events);

    auto ga = GA_GenericAudioController::sharedController();
    ga->setBTv4ScanAndConnectionDelegate(scanner);
    // Waits for the radio before scanning. The scan looks for ZiriZav names and waits up to six
    // seconds for a listing, then stops and connects to the first peripheral found.
    runUntil("the radio on", [&] { return ga->isBluetoothEnabled(); });
    GA_Peripheral found;
    const auto listed = [&] {
      std::lock_guard lock(scanner->mutex);
      if (!scanner->found.empty()) found = scanner->found.front();
      return found != nullptr;
    };
    ga->scanBTv4Devices({"ZiriZav"}, 0, 0);
    ASSERT_TRUE(runUntil("the reader listed", listed, 6.0));
    ga->stopScanBTv4();
    ga->connectBTv4(found);
    runUntil("connected", [&] {
      std::lock_guard lock(scanner->mutex);
      return scanner->connected;
    });
    // What the link start-up leaves behind: Bluetooth LE, Idle, product unknown.
    core->setCommMode(3);
    core->updateControllerState(VevErarizController::kIdle);
  }
  // Returns a copy taken under the lock, so callers can iterate while the decoder keeps appending.
  std::vector<Dictionary> decodedFrames() {
    std::lock_guard lock(mutex);
    return decoded;
  }
  // True once any decoded frame carries the given command ID, such as 5001 for the Init result or
  // 000F for the echo answer.
  bool decodedCode(const std::string& code) {
    for (const auto& d : decodedFrames())
      if (d.get(kApiCommandID).asString() == code) return true;
    return false;
  }
  // Channel frames the reader took in after the start-up, as summaries.
  std::vector<std::string> hostFrames() {
    std::vector<std::string> out;
    for (const auto& f : reader->receivedFrames()) {
      // Frames starting with 0xAA or 0x55 are left out, so the Init frame, which starts with AA,
      // never appears. Frames that fail to parse are skipped too.
      if (f.empty() || f[0] == 0xAA || f[0] == 0x55) continue;
      const auto c = emv::parseChannelFrame(f);
      if (!c) continue;
      // Each frame becomes "block i/max n" with n payload bytes, or "ack i/max" when the payload
      // is empty.
      out.push_back((c->payload.empty() ? "ack " : "block ") + std::to_string(c->currentBlockIndex()) + "/" +
                    std::to_string(c->maxBlockIndex()) + (c->payload.empty() ? "" : " " + std::to_string(c->payload.size())));
    }
    return out;
  }
  // Sets the product ID and a block size of 100 as the Init result would, so a test can send
  // without running Init first.
  void productAsTheInitResultSetsIt() {
    core->cmdTempData()->with([](auto& f) {
      f.deviceProductDict.set(kKey_deviceProductDict_deviceProductID, "0D000001");
      f.deviceProductDict.set(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize, 100);
    });
  }

  std::shared_ptr<Scanner> scanner = std::make_shared<Scanner>();
  std::mutex mutex;
  std::vector<Dictionary> decoded;
};

TEST_F(CoreOverRadio, InitGoesFirstAndTheHeldEchoFollowsTheResult) {
  const Bytes data{1, 2, 3, 4};
  core->echo(Dictionary{{kKey_Wrapper_NSDataData, data}});
  // The echo is held while Init goes out, and the first decoded frame is the Init result. Its
  // first TLV item holds the product ID.
  ASSERT_TRUE(runUntil("the Init result decoded", [&] { return decodedCode("5001"); }));
  const auto frames = reader->receivedFrames();
  EXPECT_NE(std::find(frames.begin(), frames.end(), Bytes{0xAA, 0x50, 0x80, 0x00, 0x03, 0x10, 0x03, 0xE8, 0x4B, 0xBB}),
            frames.end());
  const auto tlv = sim::tlv::readItems(*decodedFrames()[0].get(kApiCommandData).bytes());
  ASSERT_TRUE(tlv);
  EXPECT_EQ(emv::hex(tlv->front().second), "0D000001");
  EXPECT_TRUE(hostFrames().empty());  // nothing but Init went out

  productAsTheInitResultSetsIt();
  // Once the product is set, the held echo is resumed. It comes back with its four bytes, and it
  // is the only API frame the API reader received.
  core->continuePreviousCommandAfterInit("Received 0x5001");
  ASSERT_TRUE(runUntil("the echo answered", [&] { return decodedCode("000F"); }));
  EXPECT_EQ(*decodedFrames().back().get(kApiCommandData).bytes(), data);
  EXPECT_EQ(api->receivedApiFrames().size(), 1u);
  EXPECT_TRUE(events->errors().empty());
}

TEST_F(CoreOverRadio, ALargeEchoGoesInBlocksAndItsAnswerIsAcknowledgedBlockByBlock) {
  productAsTheInitResultSetsIt();
  Bytes data(244);
  // Each byte is i times 7, kept to a byte, so misplaced blocks would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  core->echo(Dictionary{{kKey_Wrapper_NSDataData, data}});
  ASSERT_TRUE(runUntil("the echo answered", [&] { return decodedCode("000F"); }));
  EXPECT_EQ(*decodedFrames().back().get(kApiCommandData).bytes(), data);
  runUntil("the last ack out", [&] { return hostFrames().size() >= 6; });
  // At the block size of 100, the three blocks carry 100, 100 and 50 bytes: 250 in all for the 244
  // echoed bytes and the API frame around them. The reader's answer then gets one ack per block,
  // numbered 0 to 2.
  EXPECT_EQ(hostFrames(), (std::vector<std::string>{"block 0/2 100", "block 1/2 100", "block 2/2 50", "ack 0/2",
                                                    "ack 1/2", "ack 2/2"}));
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
  EXPECT_TRUE(events->errors().empty());
}

TEST_F(CoreOverRadio, ASilentReaderAndANackingReaderEndTheCommand) {
  productAsTheInitResultSetsIt();
  reader->setFault(sim::EmvReaderFault::Silence);
  const auto start = clock->ticks();
  core->echo(Dictionary{{kKey_Wrapper_NSDataData, Bytes{1, 2}}});
  ASSERT_TRUE(runUntil("the time-out", [&] { return !events->errors().empty(); }, 10.0));
  // A silent reader ends the command after 8 seconds of simulated time, with four channel frames
  // sent to it.
  EXPECT_NEAR(platform::toSeconds(clock->ticks() - start), 8.0, 0.02);
  EXPECT_EQ(events->errors(), std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond"});
  EXPECT_EQ(hostFrames().size(), 4u);

  // The time-out forgot the product, as it does; the Init result would set it again.
  EXPECT_TRUE(core->isUnknownProduct());
  productAsTheInitResultSetsIt();
  reader->setFault(sim::EmvReaderFault::None);
  auto config = sim::EmvApiReader::Config{};
  // The API reader NACKs five times, and the error text names N5.
  config.nacks = 5;
  api->setConfig(config);
  events->events.clear();
  core->echo(Dictionary{{kKey_Wrapper_NSDataData, Bytes{1, 2}}});
  ASSERT_TRUE(runUntil("five NACKs", [&] { return !events->errors().empty(); }));
  EXPECT_EQ(events->errors(), std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond (ERROR N5)"});

}

}  // namespace sim_link_test
