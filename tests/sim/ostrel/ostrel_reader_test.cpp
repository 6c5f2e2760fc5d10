// The simulated Ostrel reader seen from a bare central: its frames, scripts,
// print continuation and faults, checked against the wire format written out
// here.

#include <gtest/gtest.h>

#include "platform/bluetooth/bluetooth_test_support.h"
#include "sim/ostrel/ostrel_cardholder_reader.h"
#include "sim/ostrel/ostrel_reader.h"
#include "support/test_bytes.h"

namespace ostrel_reader_test {

using namespace kuvaro::testing::ble;
using platform::Bytes;

const Uuid kService = *Uuid::fromString("49535343-FE7D-4AE5-8FA9-9FAFD205E455");
const Uuid kCommand = *Uuid::fromString("49535343-8841-43F4-A8D4-ECBE34729BB3");
const Uuid kReply = *Uuid::fromString("49535343-1E4D-4BD9-BA61-23C647249616");
const Uuid kVendor = *Uuid::fromString("49535343-ACA3-481C-91EC-D85E28A60318");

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

// The card-read command of the payment screens: PIN mode, control A7 69 00 00,
// a date, key indexes 1 1 1, a 3-byte random, the amount "1234", no append
// data; the time-out byte is 30 s.
const Bytes kCardRead = H("00 02 A0 1E 00 19 01 A7 69 00 00 20 26 12 13 10 20 30 01 01 01 03 AB CD EF 04 31 32 33 34 00");

// The status bytes of reply frames, in order.
std::vector<int> statuses(const std::vector<Bytes>& frames) {
  std::vector<int> out;
  for (const auto& f : frames) out.push_back(f.size() > 6 ? f[6] : -1);
  return out;
}

// The PIN field (format 0) of a stripe card-read reply, deciphered with the
// PAN block the reply carries: "06123456FFFFFFFF" for 123456.
std::string pinField(const Bytes& frame) {
  size_t p = 9 + 5;                   // the data: flags, 00, card type
  p += 1 + frame.at(p);               // the card number
  const size_t tracks = frame.at(p);  // track, PAN block, expiry
  const Bytes panBlock(frame.begin() + p + 1 + tracks - 12, frame.begin() + p + 1 + tracks - 4);
  p += 1 + tracks;
  const Bytes block(frame.begin() + p + 1, frame.begin() + p + 1 + frame.at(p));
  std::string out;
  for (size_t i = 0; i < block.size() && i < 8; ++i) {
    const uint8_t b = block[i] ^ panBlock[i] ^ 0x5A;
    const char digits[] = "0123456789ABCDEF";
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

TEST_F(SimOstrelReaderTest, ACardReadWaitsForTheCardAndThePinAPersonGives) {
  auto reader = sim::makeOstrelSimReader("AC000001-01");
  EXPECT_EQ(reader->name(), "AC000001-01");
  auto side = makeCentral("test.central");
  auto link = open(side, reader->identifier());
  ASSERT_TRUE(link.command);

  // The reader asks for a card and waits as long as nobody gives one.
  link.peripheral->writeValue(commandFrame(kCardRead), link.command, WriteType::WithResponse);
  EXPECT_EQ(statuses(replies(side, std::chrono::seconds(3))), std::vector<int>{0x80});
  EXPECT_EQ(reader->displayText(), "请刷卡或者插入IC卡");

  // A swiped chip card is refused; the stripe card is read, then the PIN.
  std::string why;
  ASSERT_TRUE(reader->presentCard(sim::cards::CardEntry::swipe, "chip", why)) << why;
  EXPECT_TRUE(replies(side, std::chrono::seconds(1)).empty());
  EXPECT_EQ(reader->displayText(), "请插入IC卡");
  ASSERT_TRUE(reader->presentCard(sim::cards::CardEntry::swipe, "stripe", why)) << why;
  EXPECT_EQ(statuses(replies(side, std::chrono::seconds(1))), std::vector<int>{0x84});
  EXPECT_EQ(reader->displayText(), "请输入密码");
  reader->keyPin("123456");
  auto frames = replies(side, std::chrono::seconds(1));
  ASSERT_EQ(statuses(frames), std::vector<int>{0x00});
  EXPECT_EQ(frames[0][13], 0x00) << "a stripe card";
  EXPECT_EQ(pinField(frames[0]), "06123456FFFFFFFF");

  // Card and digits given before the reader asks are used when it does; an
  // inserted card is a chip read and stays for the next read.
  ASSERT_TRUE(reader->presentCard(sim::cards::CardEntry::insert, "chip", why)) << why;
  reader->keyPin("8888");
  for (int read = 0; read < 2; ++read) {
    link.peripheral->writeValue(commandFrame(kCardRead), link.command, WriteType::WithResponse);
    frames = replies(side, std::chrono::seconds(2));
    if (read == 0) {
      ASSERT_EQ(statuses(frames), (std::vector<int>{0x80, 0x84, 0x00}));
      EXPECT_EQ(frames.back()[13], 0x01) << "a chip card";
    } else {
      EXPECT_EQ(statuses(frames), (std::vector<int>{0x80, 0x84})) << "the card stayed; the PIN is asked again";
    }
  }
  // The second read waits for its PIN: the cancel key ends it.
  reader->cancelPin();
  EXPECT_EQ(statuses(replies(side, std::chrono::seconds(1))), std::vector<int>{0x0E});

  // Nobody at the reader: it gives up once the command's 30 s have passed.
  reader->removeCard();
  link.peripheral->writeValue(commandFrame(kCardRead), link.command, WriteType::WithResponse);
  EXPECT_EQ(statuses(replies(side, std::chrono::seconds(29))), std::vector<int>{0x80});
  EXPECT_EQ(statuses(replies(side, std::chrono::seconds(2))), std::vector<int>{0x01});
}

TEST_F(SimOstrelReaderTest, CardsTheReaderCannotTakeAreRefused) {
  auto reader = sim::makeOstrelSimReader();
  struct Case {
    sim::cards::CardEntry entry;
    const char* profile;
    const char* because;
  } cases[] = {
      {sim::cards::CardEntry::swipe, "no-such-card", "no card profile"},
      {sim::cards::CardEntry::insert, "stripe", "has no chip"},
      {sim::cards::CardEntry::tap, "chip", "no contactless"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(reader->presentCard(c.entry, c.profile, why)) << c.profile;
    EXPECT_NE(why.find(c.because), std::string::npos) << why;
  }
}

TEST_F(SimOstrelReaderTest, ASlipReadsAsTextWithEachCopysCaption) {
  auto reader = sim::makeOstrelSimReader();
  auto side = makeCentral("test.central");
  auto link = open(side, reader->identifier());
  ASSERT_TRUE(link.command);
  // One package, two copies: title "T" (11), captions "M" (11) and "C" (12),
  // a body line with a line feed "A\nB" (00), the closing line (22).
  link.peripheral->writeValue(commandFrame(H("00 0B 01 19 00 13 11 02 05 11 01 54 11 01 4D 12 01 43 00 03 41 0A 42 22 00")),
                              link.command, WriteType::WithResponse);
  EXPECT_EQ(statuses(replies(side, std::chrono::milliseconds(600))), std::vector<int>{0x00});
  EXPECT_EQ(reader->printedLines(), (std::vector<std::string>{"T", "M", "A", "B", "", "T", "C", "A", "B", ""}));

  // Out of paper: the reader says so (status 40) and prints nothing.
  reader->reader()->setFault(sim::OstrelReader::Fault::PaperOut);
  link.peripheral->writeValue(commandFrame(H("00 0B 01 19 00 07 11 02 01 00 02 41 42")), link.command,
                              WriteType::WithResponse);
  EXPECT_EQ(statuses(replies(side, std::chrono::milliseconds(600))), std::vector<int>{0x40});
  EXPECT_EQ(reader->displayText(), "打印机缺纸");
  EXPECT_EQ(reader->printedLines().size(), 10u);
}

}  // namespace ostrel_reader_test
