// The transport controller's Bluetooth LE face: reply reassembly per client
// code, stuffing and sub-packets, and sends and replies end to end against
// the simulated reader.

#include <gtest/gtest.h>

#include <numeric>

#include "controller_fakes.h"
#include "sim/emvreader/emv_sim_codec.h"
#include "support/test_bytes.h"

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;
using Lines = std::vector<std::string>;

// Fixture that drives the shared transport controller through its Bluetooth LE entry points. A
// RecordingDriver serves as both delegates, and every test starts on client code 13 because SetUp
// ends with fresh(13).
class BtTransportTest : public EmvLinkTest {
 protected:
  void SetUp() override {
    EmvLinkTest::SetUp();
    fresh(13);
  }

  // A new controller (empty buffers) with a new driver, on the client code.
  void fresh(int32_t clientCode) {
    // The reset comes before sharedController so the instance handed back has empty reassembly
    // buffers. Without it, a partial reply left by an earlier case would join the next case's
    // bytes.
    GA_GenericAudioController::resetForTesting();
    controller = GA_GenericAudioController::sharedController();
    driver = std::make_shared<RecordingDriver>();
    // The same driver is registered as the general delegate and as the scan-and-connection
    // delegate, so data callbacks and link callbacks land in one ordered log.
    controller->setDelegate(driver);
    controller->setBTv4ScanAndConnectionDelegate(driver);
    controller->setClientCode(clientCode);
  }

  // Replies that reached validation: each ends in an event or a dictionary.
  int validations() {
    // rfind with position 0 is a prefix test, so "event 12" counts but "data+dict" does not.
    int n = 0;
    for (auto& line : driver->log.lines())
      if (line.rfind("event", 0) == 0 || line == "dict") ++n;
    return n;
  }
  void feed(const std::vector<Bytes>& pieces) {
    for (auto& piece : pieces) {
      // Each piece arrives as its own notification and is followed by 50 ms of simulated time, so
      // timer-driven handling can run between pieces as it would between radio deliveries.
      controller->onBTv4DataReceived(piece);
      runFor(0.05);
    }
  }

  void connect(sim::EmvBleReader::Config config = {}) {
    // Waits for the radio, scans with the name filter, and takes the first listed peripheral. The
    // list is read under driver->mutex because onBTv4DeviceListRefreshWithDict writes it under
    // that same lock. The scan is stopped before connecting. The log is cleared at the end so
    // tests only see what follows the connection.
    reader = addReader(std::move(config));
    runUntil("the radio on", [&] { return controller->isBluetoothEnabled(); });
    controller->scanBTv4Devices({"ZiriZav"}, 0, 0);
    GA_Peripheral p;
    runUntil("listed", [&] {
      std::lock_guard lock(driver->mutex);
      if (!driver->found.empty()) p = driver->found.front();
      return p != nullptr;
    });
    controller->stopScanBTv4();
    controller->connectBTv4(p);
    runUntil("connected", [&] { return driver->log.has("connected"); });
    driver->log.clear();
  }

  std::shared_ptr<GA_GenericAudioController> controller;
  std::shared_ptr<RecordingDriver> driver;
  std::shared_ptr<sim::EmvBleReader> reader;
};

TEST_F(BtTransportTest, StuffingAndSubPackets) {
  // Stuffing wraps the input in AA ... BB and puts CC before any AA inside it, so "01 AA 02"
  // becomes AA 01 CC AA 02 BB. Empty input still yields the two markers.
  EXPECT_EQ(GA_GenericAudioController::addByteStuffing(H("01 AA 02")), H("AA 01 CC AA 02 BB"));
  EXPECT_EQ(GA_GenericAudioController::addByteStuffing({}), H("AA BB"));

  Bytes frame{0x01};
  for (int i = 0; i < 200; ++i) frame.push_back(static_cast<uint8_t>(i));
  // The frame's first byte is dropped and the remaining 200 bytes are cut into chunks of at most
  // 80 (80, 80, 40). Each packet is F0, the chunk length, the chunk, and a last byte that makes
  // the packet's byte sum 0 mod 256.
  const auto packets = GA_GenericAudioController::repackageForC08_BLE_Array(frame);
  ASSERT_EQ(packets.size(), 3u);
  const size_t carried[] = {80, 80, 40};
  Bytes rejoined;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i][0], 0xF0);
    EXPECT_EQ(packets[i][1], carried[i]);
    EXPECT_EQ(packets[i].size(), carried[i] + 3);
    EXPECT_EQ(std::accumulate(packets[i].begin(), packets[i].end(), 0) % 256, 0);
    // Skips the two header bytes and the trailing check byte, so the chunks joined back together
    // must equal the frame minus its first byte.
    rejoined.insert(rejoined.end(), packets[i].begin() + 2, packets[i].end() - 1);
  }
  EXPECT_EQ(rejoined, Bytes(frame.begin() + 1, frame.end()));
  // A frame already in F1 form gives one packet: the leading 01 is dropped and the last byte 77
  // becomes BF, because F1+50+00+BF = 0x200, which is 0 mod 256.
  EXPECT_EQ(GA_GenericAudioController::repackageForC08_BLE_Array(H("01 F1 50 00 77")), std::vector<Bytes>{H("F1 50 00 BF")});
}

// Client code 7 frames run from AA to a BB that is not preceded by CC. So "10 CC BB" never ends,
// "CC CC" yields one literal CC, two frames in one piece validate twice with receivedAudioData
// holding the later one, a frame split over two notifications is joined, and bytes with no AA
// never validate.
TEST_F(BtTransportTest, ClientCode7FramesEndAtAnUnescapedEnd) {
  struct Case {
    std::vector<Bytes> pieces;
    int validations;
    Bytes last;
  } cases[] = {
      {{H("AA 10 20 BB")}, 1, H("10 20")},
      {{H("AA 10 CC BB")}, 0, {}},
      {{H("AA 10 CC CC BB")}, 1, H("10 CC")},
      {{H("AA 01 BB AA 02 BB")}, 2, H("02")},
      {{H("AA 10"), H("20 BB")}, 1, H("10 20")},
      {{H("10 20 BB")}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexOf(c.pieces.front()));
    // Each case gets a new controller on code 7, so bytes left over from an earlier case cannot
    // complete this one.
    fresh(7);
    feed(c.pieces);
    runFor(1.0);
    EXPECT_EQ(validations(), c.validations);
    // receivedAudioData is only checked when something validated, since nothing is defined for it
    // otherwise.
    if (c.validations > 0) {
      EXPECT_EQ(controller->receivedAudioData(), c.last);
    }
  }
}

// Client code 13 validates a channel frame only once all of its bytes are in. The 9-byte reply
// split 5 + 4 validates only after the second piece, and receivedAudioData keeps the whole frame,
// framing bytes included. A frame and an acknowledgement arriving in one piece give two
// validations and two dictionaries.
TEST_F(BtTransportTest, ClientCode13TakesWholeChannelFrames) {
  const Bytes reply = sim::emv::channelFrame({0x00, 0x00, H("01 02 03 04")});
  ASSERT_EQ(reply.size(), 9u);
  const Bytes first(reply.begin(), reply.begin() + 5), rest(reply.begin() + 5, reply.end());
  Bytes two = reply;
  const Bytes ack = sim::emv::channelAck();
  two.insert(two.end(), ack.begin(), ack.end());

  feed({first});
  EXPECT_EQ(validations(), 0);
  feed({rest});
  EXPECT_EQ(validations(), 1);
  EXPECT_EQ(controller->receivedAudioData(), reply);

  fresh(13);
  feed({two});
  EXPECT_EQ(validations(), 2);
  ASSERT_EQ(driver->dictionaries().size(), 2u);
  EXPECT_EQ(driver->dictionaries()[0].get("channelData"), platform::Value(H("01 02 03 04")));

  // Six bytes alone are dropped 8 s after they came.
  fresh(13);
  feed({Bytes(reply.begin(), reply.begin() + 6)});
  // 8.1 s passes the limit, so the buffer is empty again. The full reply fed next is then parsed
  // from its own start and not appended to the stale six bytes.
  runFor(8.1);
  EXPECT_TRUE(controller->tempReceivedBTData().empty());
  feed({reply});
  EXPECT_EQ(validations(), 1);
  EXPECT_EQ(controller->receivedAudioData(), reply);
}

TEST_F(BtTransportTest, ClientCode11PacketsAndAForeignPacket) {
  fresh(11);
  // The check byte is computed over all six packet bytes and appended, giving a seven-byte packet.
  Bytes packet = H("F0 04 10 01 AB 00");
  packet.push_back(GA_GenericAudioController::calculateC08_BleChecksum(packet, static_cast<int32_t>(packet.size())));
  // A foreign leading 0x33 comes before F0, and the packet is split after its third byte. The
  // validated data must still equal the packet alone, and the buffer must end empty.
  feed({Bytes{0x33, 0xF0, 0x04, 0x10}, Bytes(packet.begin() + 3, packet.end())});
  runUntil("the packet validated", [&] { return controller->receivedAudioData() == packet; });
  EXPECT_TRUE(controller->tempReceivedBTData().empty());

  // Called directly with bytes that do not form an F0 packet. The driver is expected to report
  // Bluetooth error 8.
  controller->validateByteStuffing_C08(H("10 01 02"));
  runUntil("error 8", [&] { return driver->log.has("bt error 8"); });
}

TEST_F(BtTransportTest, SendsWriteTheFramesAndAnnounceState2) {
  const Dictionary startUp{{"apiCommandID", "55"}, {"apiCommandData", sim::EmvBleReader::startUpCommand()}};
  controller->sendBTv4Data(startUp);  // no link yet: nothing, not announced
  runFor(0.1);
  EXPECT_FALSE(driver->log.has("state 2"));

  // Once linked, each send writes one frame and announces state 2 once, so two sends give exactly
  // two "state 2" lines.
  connect();
  controller->sendBTv4Data(startUp);
  runUntil("the start-up reply", [&] { return driver->log.has("dict"); });
  controller->sendBTv4Data(0x50, false, H("10 03 E8"));
  runUntil("the Init answer", [&] { return driver->log.count("dict") == 2; });
  EXPECT_EQ(driver->log.count("state 2"), 2);

  const auto frames = reader->receivedFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], sim::EmvBleReader::startUpCommand());
  // The dictionary send passes the start-up bytes through unchanged. The id-and-data send is
  // written in the client 13 layout (id, 80, two-byte length, data, check byte) between AA and BB.
  EXPECT_EQ(frames[1], H("AA 50 80 00 03 10 03 E8 4B BB"));
  const auto dicts = driver->dictionaries();
  EXPECT_TRUE(dicts[0].get("SwitchAPI_isBT0x66StartUpResponse").asBool());
  // The simulated reader answers the Init data with 01 appended, and that answer is reported as
  // channelData.
  EXPECT_EQ(dicts[1].get("channelData"), platform::Value(H("10 03 E8 01")));

  // A frame the builder cannot make, or a client code without the dictionary
  // form, writes nothing and announces nothing.
  driver->log.clear();
  controller->sendBTv4Data(Dictionary{{"apiCommandID", "50"}});
  controller->setClientCode(4);
  controller->sendBTv4Data(startUp);
  runFor(0.5);
  // The reader still holds only the two frames from before.
  EXPECT_EQ(reader->receivedFrames().size(), 2u);
  EXPECT_FALSE(driver->log.has("state 2"));
}

TEST_F(BtTransportTest, ReaderFaultsAsTheDriverSeesThem) {
  struct Case {
    sim::EmvReaderFault fault;
    int dicts;
    std::string also;
  } cases[] = {
      {sim::EmvReaderFault::Split, 1, ""},
      {sim::EmvReaderFault::TwoInOne, 2, ""},
      {sim::EmvReaderFault::BadCrc, 1, ""},
      {sim::EmvReaderFault::Silence, 0, ""},
      {sim::EmvReaderFault::LinkLossMidReply, 0, "disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sim::emvReaderFaultName(c.fault)));
    // Each case starts from a new controller and no simulated readers, so the previous case's link
    // and reader cannot carry over.
    fresh(13);
    readers.clear();
    connect();
    reader->setFault(c.fault);
    controller->sendBTv4Data(0x50, false, H("10 03 E8"));
    runFor(1.0);
    EXPECT_EQ(static_cast<int>(driver->dictionaries().size()), c.dicts);
    if (!c.also.empty()) {
      EXPECT_TRUE(driver->log.has(c.also));
    }
    // A reply with a bad CRC is still reported as a dictionary, marked with
    // ChannelValidationError_Crc, instead of being dropped.
    if (c.fault == sim::EmvReaderFault::BadCrc) {
      EXPECT_EQ(driver->dictionaries().front().get("ChannelValidationError"), platform::Value("ChannelValidationError_Crc"));
    }
    // Disconnecting and letting 0.2 s pass closes the link before the next case connects.
    controller->disconnectBTv4();
    runFor(0.2);
  }
}

// A driver that records how many bytes the controller still has buffered at the moment the
// disconnection callback runs, then logs as usual.
class EmptiedBeforeTold : public RecordingDriver {
 public:
  // A weak_ptr gives the driver no ownership of the controller. If the controller is gone, lock
  // yields null and nothing is recorded.
  std::weak_ptr<GA_GenericAudioController> controller;
  // -1 marks that the disconnection callback never ran.
  std::atomic<int> bufferedWhenTold{-1};
  void onBTv4DeviceDisconnectedWithDict(const std::optional<Dictionary>& d) override {
    if (auto c = controller.lock()) bufferedWhenTold = static_cast<int>(c->tempReceivedBTData().size());
    RecordingDriver::onBTv4DeviceDisconnectedWithDict(d);
  }
};

// The driver is replaced before connecting and both delegates are set again. The reader drops the
// link partway through its reply, so bytes are in the buffer at the moment of loss; the driver
// must see 0 buffered bytes.
TEST_F(BtTransportTest, ADisconnectionEmptiesTheBuffersBeforeTheDriverHears) {
  auto told = std::make_shared<EmptiedBeforeTold>();
  told->controller = controller;
  driver = told;
  controller->setDelegate(driver);
  controller->setBTv4ScanAndConnectionDelegate(driver);
  connect(readerConfig("ZiriZav-0001", sim::EmvReaderFault::LinkLossMidReply));
  controller->sendBTv4Data(0x50, false, H("10 03 E8"));
  runUntil("disconnected", [&] { return driver->log.has("disconnected"); });
  EXPECT_EQ(told->bufferedWhenTold.load(), 0);
}

}  // namespace
