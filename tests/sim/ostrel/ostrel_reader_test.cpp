// The simulated Ostrel reader seen from a bare central: its frames, scripts,
// print continuation and faults, checked against the wire format written out
// here.

#include <gtest/gtest.h>

#include "platform/bluetooth/bluetooth_test_support.h"
#include "sim/ostrel/ostrel_reader.h"

namespace {

using namespace kuvaro::testing::ble;
using platform::Bytes;

const Uuid kService = *Uuid::fromString("49535343-FE7D-4AE5-8FA9-9FAFD205E455");
const Uuid kCommand = *Uuid::fromString("49535343-8841-43F4-A8D4-ECBE34729BB3");
const Uuid kReply = *Uuid::fromString("49535343-1E4D-4BD9-BA61-23C647249616");
const Uuid kVendor = *Uuid::fromString("49535343-ACA3-481C-91EC-D85E28A60318");

// Bytes from spaced hex.
Bytes H(std::string_view spaced) {
  std::string digits;
  for (char c : spaced)
    if (c != ' ') digits += c;
  return platform::hex::decode(digits).value_or(Bytes{});
}

Bytes withCheck(Bytes frame) {
  uint8_t x = 0;
  for (uint8_t b : frame) x ^= b;
  frame.push_back(x);
  return frame;
}
Bytes commandFrame(const Bytes& packet) {
  Bytes f{'M', uint8_t(packet.size() >> 8), uint8_t(packet.size())};
  f.insert(f.end(), packet.begin(), packet.end());
  return withCheck(f);
}

class SimOstrelReaderTest : public BluetoothTest {
 protected:
  struct Link {
    std::shared_ptr<Peripheral> peripheral;
    std::shared_ptr<Characteristic> command, reply, vendor;
  };

  Link open(Side& side, const std::string& identifier) {
    Link link;
    auto found = side.central->retrievePeripherals({identifier});
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) return link;
    link.peripheral = found.front();
    link.peripheral->setDelegate(side.recorder);
    side.central->connect(link.peripheral);
    advance(kConnectionInterval);
    side.recorder->waitFor("connect");
    link.peripheral->discoverServices(std::vector<Uuid>{kService});
    advance(2 * kConnectionInterval);
    side.recorder->waitFor("services");
    auto service = link.peripheral->services().front();
    link.peripheral->discoverCharacteristics(std::nullopt, service);
    advance(2 * kConnectionInterval);
    side.recorder->waitFor("characteristics");
    for (const auto& c : service->characteristics()) {
      if (c->uuid() == kCommand) link.command = c;
      if (c->uuid() == kReply) link.reply = c;
      if (c->uuid() == kVendor) link.vendor = c;
    }
    link.peripheral->setNotifyValue(true, link.reply);
    link.peripheral->setNotifyValue(true, link.vendor);
    advance(3 * kConnectionInterval);
    side.recorder->waitFor("notifying", 2);
    return link;
  }

  // The reply frames notified over `wait`, put back together.
  std::vector<Bytes> replies(Side& side, platform::Duration wait) {
    const size_t before = side.recorder->events().size();
    for (platform::Duration t{}; t < wait; t += kConnectionInterval) advance(kConnectionInterval);
    std::vector<Bytes> frames;
    Bytes current;
    const auto events = side.recorder->events();
    for (size_t i = before; i < events.size(); ++i) {
      if (!events[i].starts_with("value:")) continue;
      const Bytes value = platform::hex::decode(events[i].substr(6)).value_or(Bytes{});
      if (value.size() >= 2 && value[0] == 0x00 && current.empty()) continue;  // a vendor event
      current.insert(current.end(), value.begin(), value.end());
      if (current.size() >= 3 && current.size() == size_t(current[1] << 8 | current[2]) + 4u) {
        frames.push_back(current);
        current.clear();
      }
    }
    return frames;
  }
};

TEST_F(SimOstrelReaderTest, AnswersCommandsAndAsksForEachPrintPackage) {
  auto reader = sim::OstrelReader::create({});
  auto side = makeCentral("test.central");
  auto link = open(side, reader->identifier());
  ASSERT_TRUE(link.command);

  link.peripheral->writeValue(commandFrame(H("00 02 80 04 00 00")), link.command, WriteType::WithResponse);
  auto frames = replies(side, std::chrono::milliseconds(300));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], withCheck(H("6D 00 18 00 02 80 00 00 12 50 53 41 4D 00 00 00 01 "
                                   "53 4E 30 30 30 30 30 30 30 31")));

  // A frame with a wrong check byte is ignored.
  Bytes bad = commandFrame(H("00 02 80 04 00 00"));
  bad.back() ^= 1;
  link.peripheral->writeValue(bad, link.command, WriteType::WithResponse);
  EXPECT_TRUE(replies(side, std::chrono::milliseconds(300)).empty());

  // Two packages of one line each, two copies: the reader asks for package 2,
  // then says it is done, and the slip comes out twice.
  link.peripheral->writeValue(commandFrame(H("00 0B 01 19 00 07 12 02 01 00 02 41 42")), link.command,
                              WriteType::WithResponse);
  frames = replies(side, std::chrono::milliseconds(600));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], withCheck(H("6D 00 07 00 0B 01 00 00 01 22")));
  link.peripheral->writeValue(commandFrame(H("00 0B 01 19 00 08 22 02 01 11 03 B4 F2 43")), link.command,
                              WriteType::WithResponse);
  frames = replies(side, std::chrono::milliseconds(600));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], withCheck(H("6D 00 07 00 0B 01 00 00 01 00")));
  EXPECT_EQ(reader->printedLines(), (std::vector<std::string>{"00AB", "11打C", "00AB", "11打C"}));
}

TEST_F(SimOstrelReaderTest, FaultsShapeTheReplies) {
  struct Case {
    sim::OstrelReader::Fault fault;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {sim::OstrelReader::Fault::Silence, {}},
      {sim::OstrelReader::Fault::Status01, {withCheck(H("6D 00 06 00 09 07 01 00 00"))}},
      {sim::OstrelReader::Fault::BadCheck, {H("6D 00 06 00 09 07 00 00 00 9A")}},  // the check byte is 65
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.fault));
    SimulatedRadio::resetForTesting();
    sim::OstrelReader::Options options;
    options.fault = c.fault;
    auto reader = sim::OstrelReader::create(options);
    auto side = makeCentral("test.central");
    auto link = open(side, reader->identifier());
    ASSERT_TRUE(link.command);
    link.peripheral->writeValue(commandFrame(H("00 09 07 04 00 00")), link.command, WriteType::WithResponse);
    EXPECT_EQ(replies(side, std::chrono::milliseconds(300)), c.frames);
  }
}

}  // namespace
