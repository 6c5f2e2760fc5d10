// What crosses a connection on the simulated radio: packets per connection
// event, writes and their confirmations, notifications, requests.

#include <gtest/gtest.h>

#include <numeric>

#include "bluetooth_test_support.h"

namespace kuvaro::testing::ble {
namespace {

using platform::Bytes;

// Fills n bytes with 0, 1, 2 and so on, wrapping after 255 because the element type is uint8_t.
// The bytes differ along the value, so a comparison catches reordered, dropped or repeated
// packets. For example, counting(200) gives 0 to 199.
Bytes counting(size_t n) {
  Bytes value(n);
  std::iota(value.begin(), value.end(), uint8_t{0});
  return value;
}

// Runs three cases on one link. The counts before each write become baselines, because peer
// writes, confirmations and connection events keep adding up across the cases.
TEST_F(BluetoothTest, ALongWriteCrossesInPacketsAndIsConfirmedAtTheEventAfterItsLast) {
  struct Case {
    int packetsPerEvent;
    int events;  // to carry the 10 packets of 200 bytes
  };
  // The 200-byte value crosses as 10 packets. At 4 per event the packets go 4+4+2, so 3 events; at
  // 3 per event they go 3+3+3+1, so 4 events; at 10 per event they take 1 event.
  const Case cases[] = {{4, 3}, {3, 4}, {10, 1}};
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  PeerLog peer(device);
  Side side = makeCentral("test.central");
  Linked linked = link(side, device);
  ASSERT_TRUE(linked.write);
  const Bytes value = counting(200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packetsPerEvent);
    radio().setPacketsPerEvent(c.packetsPerEvent);
    const size_t writesBefore = peer.writes().size();
    const int confirmedBefore = side.recorder->count("written");
    const uint64_t eventsBefore = radio().connectionEventCount();
    ASSERT_TRUE(linked.peripheral->writeValue(value, linked.write, WriteType::WithResponse));

    // This stops one event short of the last packet. The peer still sees no new write, so a value
    // is delivered only once all its packets have crossed. For example, at 4 per event, 8 of the
    // 10 packets have crossed at this point.
    advance((c.events - 1) * kConnectionInterval);
    EXPECT_EQ(peer.writes().size(), writesBefore);
    advance(kConnectionInterval);
    ASSERT_TRUE(peer.waitForWrites(writesBefore + 1));
    EXPECT_EQ(peer.writes().back(), value);  // whole, once
    // Exactly c.events connection events have run, so the first packet went out at the first event
    // after the write call.
    EXPECT_EQ(radio().connectionEventCount() - eventsBefore, static_cast<uint64_t>(c.events));
    EXPECT_EQ(side.recorder->count("written"), confirmedBefore);

    // The confirmation only comes at the event after the one that carried the last packet, and it
    // adds no second write at the peer.
    advance(kConnectionInterval);
    EXPECT_TRUE(side.recorder->waitFor("written", confirmedBefore + 1));
    EXPECT_EQ(radio().connectionEventCount() - eventsBefore, static_cast<uint64_t>(c.events + 1));
    EXPECT_EQ(peer.writes().size(), writesBefore + 1);
  }
  // The device logs each of the three writes once; the last one is checked as the whole 200-byte
  // write with response.
  const auto log = device->writeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.back().characteristic, kWriteCharacteristic);
  EXPECT_EQ(log.back().size, 200u);
  EXPECT_EQ(log.back().type, WriteType::WithResponse);
}

// The confirm behaviour is changed on the same linked device before each 20-byte write, which fits
// in one packet.
TEST_F(BluetoothTest, WriteConfirmationsFollowTheDeviceKnob) {
  using B = SimulatedPeripheral::ConfirmBehaviour;
  struct Case {
    const char* name;
    B behaviour;
    platform::Duration delay;
    int eventsAfterArrival;  // 0: never confirmed
    std::string callback;
  };
  // eventsAfterArrival counts the intervals after the event that delivered the packet. The "error"
  // case still counts as a "written" because the recorder counts by prefix, and its trailing ":0"
  // shows up only in the event text.
  const Case cases[] = {
      {"normal", B::Normal, {}, 1, "written"},
      {"delayed", B::Normal, 70ms, 3, "written"},  // the first event at or after 70 ms
      {"error", B::Error, {}, 1, "written:0"},
      {"never", B::Never, {}, 0, ""},
  };
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  Side side = makeCentral("test.central");
  Linked linked = link(side, device);
  ASSERT_TRUE(linked.write);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device->setConfirmBehaviour(c.behaviour, c.delay);
    const int before = side.recorder->count("written");
    ASSERT_TRUE(linked.peripheral->writeValue(counting(20), linked.write, WriteType::WithResponse));
    // The "never" case waits a whole second past arrival and still sees no confirmation of any
    // kind.
    advance(kConnectionInterval);  // the one packet crosses
    if (c.eventsAfterArrival == 0) {
      advance(1s);
      EXPECT_EQ(side.recorder->count("written"), before);
      continue;
    }
    // This advances one interval short of the expected confirmation, to show it does not come
    // early.
    advance((c.eventsAfterArrival - 1) * kConnectionInterval);
    EXPECT_EQ(side.recorder->count("written"), before);
    advance(kConnectionInterval);
    ASSERT_TRUE(side.recorder->waitFor("written", before + 1));
    // The last recorded event tells the outcomes apart: a plain "written" against the "written:0"
    // of the error case.
    EXPECT_EQ(side.recorder->events().back(), c.callback);
  }
}

TEST_F(BluetoothTest, NotificationsReachSubscribersInOrderAndNoneLongerThanAPacket) {
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  PeerLog peer(device);
  Side side = makeCentral("test.central");
  ASSERT_TRUE(connect(side, device));
  // Not subscribed yet: nobody to send to.
  EXPECT_FALSE(device->notify(kNotifyCharacteristic, {1}));
  Linked linked = link(side, device);
  ASSERT_TRUE(linked.notify);
  EXPECT_TRUE(device->isSubscribed(kNotifyCharacteristic));
  EXPECT_TRUE(linked.notify->isNotifying());

  // 21 bytes is refused while 20 bytes is accepted below, so a notification is limited to a single
  // 20-byte packet here.
  EXPECT_FALSE(device->notify(kNotifyCharacteristic, counting(21)));
  EXPECT_FALSE(device->notify(kWriteCharacteristic, {1}));  // cannot notify
  // Four notifications are queued without time passing. All four cross in one interval and arrive
  // in the order they were sent.
  for (uint8_t i = 1; i <= 3; ++i) EXPECT_TRUE(device->notify(kNotifyCharacteristic, {i}));
  EXPECT_TRUE(device->notify(kNotifyCharacteristic, counting(20)));
  advance(kConnectionInterval);
  ASSERT_TRUE(side.recorder->waitFor("value:", 4));
  const auto events = side.recorder->events();
  // The last four events are compared, with values hex-encoded; for example the byte 1 gives
  // "value:01".
  EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
            (std::vector<std::string>{"value:01", "value:02", "value:03", "value:" + platform::hex::encode(counting(20))}));

  // Unsubscribing takes effect over two intervals. The second "notifying" callback is the one for
  // switching off, since the first came when the link subscribed.
  linked.peripheral->setNotifyValue(false, linked.notify);
  advance(2 * kConnectionInterval);
  ASSERT_TRUE(side.recorder->waitFor("notifying", 2));
  EXPECT_FALSE(device->isSubscribed(kNotifyCharacteristic));
  EXPECT_FALSE(linked.notify->isNotifying());
  EXPECT_FALSE(device->notify(kNotifyCharacteristic, {1}));
  const std::string uuid = kNotifyCharacteristic.string();
  // The peer records each subscription change as the characteristic's UUID text followed by " on"
  // or " off".
  EXPECT_EQ(peer.subscriptions(), (std::vector<std::string>{uuid + " on", uuid + " off"}));
  // The peer side runs on the radio's queue, never on a central's.
  for (const auto& label : peer.labels()) EXPECT_EQ(label, kRadioQueueLabel);
}

TEST_F(BluetoothTest, WritesTheRadioDoesNotTakeAnswerFalse) {
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  auto other = radio().addPeripheral(linkDevice("Reader-2"));
  Side side = makeCentral("test.central");
  Linked linked = link(side, device);
  Linked foreign = link(side, other);
  ASSERT_TRUE(linked.write && foreign.write);
  struct Case {
    const char* name;
    std::shared_ptr<Characteristic> characteristic;
    size_t size;
    WriteType type;
  };
  // The size cases sit just past what is accepted: 513 against the 512 accepted below, and the
  // without-response maximum plus one.
  const Case refused[] = {
      {"characteristic of another peripheral", foreign.write, 20, WriteType::WithResponse},
      {"no write property", linked.notify, 20, WriteType::WithResponse},
      {"no write-without-response property", linked.notify, 20, WriteType::WithoutResponse},
      {"longer than a write with response takes", linked.write, 513, WriteType::WithResponse},
      {"longer than a write without response takes", linked.write,
       linked.peripheral->maximumWriteValueLength(WriteType::WithoutResponse) + 1, WriteType::WithoutResponse},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Each refusal is returned at once from writeValue, with no time advanced.
    EXPECT_FALSE(linked.peripheral->writeValue(Bytes(c.size), c.characteristic, c.type));
  }
  EXPECT_TRUE(linked.peripheral->writeValue(Bytes(512), linked.write, WriteType::WithResponse));
  // The 512-byte write was accepted but had not crossed yet. Cancelling the connection drops it,
  // as the empty device log after a second shows.
  side.central->cancelPeripheralConnection(linked.peripheral);
  EXPECT_FALSE(linked.peripheral->writeValue(Bytes(20), linked.write, WriteType::WithoutResponse));
  advance(1s);
  EXPECT_TRUE(device->writeLog().empty());  // nothing of the cancelled link reached the device
}

TEST_F(BluetoothTest, WritesWithoutResponseWaitForRoomAndReportWhenItReturns) {
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  PeerLog peer(device);
  Side side = makeCentral("test.central");
  Linked linked = link(side, device);
  ASSERT_TRUE(linked.write);
  // Each write fills exactly one chunk of the largest size a write without response allows.
  const size_t chunk = linked.peripheral->maximumWriteValueLength(WriteType::WithoutResponse);
  ASSERT_TRUE(linked.peripheral->canSendWriteWithoutResponse());
  size_t taken = 0;
  // Writes are taken until writeValue answers false. The 1000 cap stops the test if the radio
  // never fills up.
  while (linked.peripheral->writeValue(counting(chunk), linked.write, WriteType::WithoutResponse)) {
    ASSERT_LT(++taken, 1000u) << "the radio takes writes without end";
  }
  EXPECT_GT(taken, 1u);
  EXPECT_FALSE(linked.peripheral->canSendWriteWithoutResponse());
  EXPECT_EQ(side.recorder->count("ready"), 0);

  // Room comes back as packets leave; the report comes once a whole chunk fits.
  for (int event = 0; event < 10 && side.recorder->count("ready") == 0; ++event) {
    EXPECT_FALSE(linked.peripheral->canSendWriteWithoutResponse());
    advance(kConnectionInterval);
  }
  ASSERT_TRUE(side.recorder->waitFor("ready"));
  EXPECT_TRUE(linked.peripheral->canSendWriteWithoutResponse());
  EXPECT_TRUE(linked.peripheral->writeValue(counting(chunk), linked.write, WriteType::WithoutResponse));

  // Three seconds lets every queued chunk cross. The peer must see all taken writes plus the one
  // written after "ready".
  advance(std::chrono::seconds(3));
  ASSERT_TRUE(peer.waitForWrites(taken + 1));
  for (const auto& write : peer.writes()) EXPECT_EQ(write, counting(chunk));
  // Room returned over several events, yet "ready" was reported only once.
  EXPECT_EQ(side.recorder->count("ready"), 1);
  EXPECT_EQ(side.recorder->count("written"), 0);  // no confirmations without response
}

TEST_F(BluetoothTest, RequestsAreAnsweredAtALaterEventAndFailWhenNotConnected) {
  auto device = radio().addPeripheral(linkDevice("Reader-1"));
  Side side = makeCentral("test.central");
  Linked linked = link(side, device);
  ASSERT_TRUE(linked.notify);
  device->setValue(kNotifyCharacteristic, {0x0A, 0x0B});
  device->setRssi(-70);
  linked.peripheral->readValue(linked.notify);
  linked.peripheral->readRssi();
  // This request is refused at once: its error event is recorded before any time is advanced.
  linked.peripheral->readValue(linked.write);  // no read property
  ASSERT_TRUE(side.recorder->waitFor("value::1"));
  // The requests cross in the first interval, and the answers only come in the second.
  advance(kConnectionInterval);  // the requests cross
  EXPECT_EQ(side.recorder->count("value:0A0B"), 0);
  advance(kConnectionInterval);
  EXPECT_TRUE(side.recorder->waitFor("value:0A0B"));
  EXPECT_TRUE(side.recorder->waitFor("rssi:-70"));
  // The value read is also stored on the characteristic object.
  EXPECT_EQ(linked.notify->value(), (Bytes{0x0A, 0x0B}));

  // After cancelling, discovery and reading the RSSI still reach their callbacks without a
  // connection. Both events end in the same trailing 3.
  side.central->cancelPeripheralConnection(linked.peripheral);
  EXPECT_TRUE(linked.peripheral->services().empty());  // found again on the next connection
  linked.peripheral->discoverServices(std::nullopt);
  linked.peripheral->readRssi();
  EXPECT_TRUE(side.recorder->waitFor("services:3"));
  EXPECT_TRUE(side.recorder->waitFor("rssi:0:3"));
}

}  // namespace
}  // namespace kuvaro::testing::ble
