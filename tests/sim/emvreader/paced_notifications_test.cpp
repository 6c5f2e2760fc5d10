// How the simulated EMV readers pace their notifications: the order in which
// answers were scheduled is the order on the air.

#include "sim/emvreader/paced_notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/foundation/dispatch.h"

namespace {

using namespace std::chrono_literals;
using platform::Bytes;

// A reader thread kept waiting between taking its slots and setting its turns
// on the queue (a busy machine) has its turns come after those of an answer
// scheduled later: the pieces still go out in the order they were scheduled.
TEST(PacedNotifications, PiecesGoOutInTheOrderScheduledWhicheverTurnComesFirst) {
  std::vector<std::function<void()>> turns;
  sim::PacedNotifications pacer(
      [&](platform::DispatchQueue&, platform::Duration, std::function<void()> turn) { turns.push_back(std::move(turn)); });
  auto queue = platform::DispatchQueue::serial("paced-notifications-test");
  std::vector<Bytes> aired;
  const auto notify = [&](const Bytes& piece) { aired.push_back(piece); };
  size_t airedAtDrop = 0;

  pacer.schedule(*queue, {{0ms, {0x01}}, {30ms, {0x02}}}, notify, [&] { airedAtDrop = aired.size(); });
  pacer.schedule(*queue, {{0ms, {0x03}}}, notify);
  ASSERT_EQ(turns.size(), 4u);
  // The later answer's turn comes first, the first answer's second piece last.
  for (const size_t turn : {3, 0, 2, 1}) turns[turn]();

  EXPECT_EQ(aired, (std::vector<Bytes>{{0x01}, {0x02}, {0x03}}));
  EXPECT_EQ(airedAtDrop, 2u) << "the link's drop follows its answer's last piece, before the next answer";
}

}  // namespace
