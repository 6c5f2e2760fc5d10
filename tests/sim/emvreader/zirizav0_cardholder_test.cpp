// The person at the old-firmware reader: the sale script answers the card
// check once a card is presented and the application choice (after which the
// reader takes the PIN) once digits are keyed.
#include "sim/emvreader/zirizav0_cardholder.h"

#include <gtest/gtest.h>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "support/manual_clock.h"

namespace {

using sim::ZiriZav0BleReader;

class ZiriZav0Person : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    reader = ZiriZav0BleReader::create({});
    person = sim::ZiriZav0Cardholder::attach(reader);
  }
  void beforeTearDown() override {
    person.reset();
    reader.reset();
  }
  // The phone's command as the reader takes it.
  void command(uint8_t id) {
    ZiriZav0BleReader::Command c;
    c.id = id;
    reader->commandHandler()(*reader, c);
  }
  // The ids of the replies sent within the next two seconds.
  std::vector<uint8_t> repliesNow() {
    advance(2.0);
    std::vector<uint8_t> ids;
    for (const auto& r : reader->replies()) ids.push_back(r.id);
    const std::vector<uint8_t> fresh(ids.begin() + static_cast<long>(seen), ids.end());
    seen = ids.size();
    return fresh;
  }

  std::shared_ptr<ZiriZav0BleReader> reader;
  std::shared_ptr<sim::ZiriZav0Cardholder> person;
  size_t seen = 0;
};

using Ids = std::vector<uint8_t>;

TEST_F(ZiriZav0Person, TheCardCheckAndThePinWaitForThePerson) {
  command(0x08);
  EXPECT_EQ(repliesNow(), Ids{0x09}) << "device information needs nobody";
  command(0x7A);
  EXPECT_EQ(repliesNow(), Ids{});
  EXPECT_EQ(person->displayText(), "请刷卡或者插入IC卡");
  std::string why;
  ASSERT_TRUE(person->presentCard(sim::cards::CardEntry::insert, "chip", why)) << why;
  EXPECT_EQ(repliesNow(), Ids{0x7B});

  command(0x06);
  EXPECT_EQ(repliesNow(), Ids{});
  EXPECT_EQ(person->displayText(), "请输入密码");
  person->keyPin("123456");
  EXPECT_EQ(repliesNow(), (Ids{0x0B, 0x0F, 0x0F}));
  EXPECT_EQ(person->lastPinTaken(), "123456");

  // The card stays inserted; the cancel key ends the next PIN entry.
  command(0x7A);
  EXPECT_EQ(repliesNow(), Ids{0x7B});
  person->cancelPin();
  command(0x06);
  EXPECT_EQ(repliesNow(), Ids{});
  EXPECT_EQ(person->displayText(), "交易取消");
}

TEST_F(ZiriZav0Person, ASwipePassesOnceAndOnlyFittingCardsArePresented) {
  std::string why;
  ASSERT_TRUE(person->presentCard(sim::cards::CardEntry::swipe, "stripe", why)) << why;
  command(0x7A);
  EXPECT_EQ(repliesNow(), (Ids{0x7B, 0x7B})) << "a stripe's packet in two pieces";
  command(0x7A);
  EXPECT_EQ(repliesNow(), Ids{}) << "the swipe passed once";

  const std::pair<sim::cards::CardEntry, std::string> refused[] = {
      {sim::cards::CardEntry::swipe, "nosuch"},
      {sim::cards::CardEntry::insert, "stripe"},
      {sim::cards::CardEntry::tap, "chip"},
      {sim::cards::CardEntry::swipe, "chip"}};
  for (const auto& [entry, profile] : refused) {
    why.clear();
    EXPECT_FALSE(person->presentCard(entry, profile, why)) << profile;
    EXPECT_FALSE(why.empty()) << profile;
  }
  EXPECT_EQ(repliesNow(), Ids{}) << "the waiting check still waits";
}

}  // namespace
