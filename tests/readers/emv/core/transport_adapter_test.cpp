// The product's transport adapter: what the transport reports from inside a
// send reaches the core only after the frame lock is released.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "platform/foundation/lifecycle.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "support/manual_clock.h"

namespace {

// On each event, asks another thread to read the frame state and waits for it
// (bounded): under the frame lock that thread could not get in. The reads are
// kept, so one still blocked ends once the send lets go of the lock.
struct CrossThreadReceiver : VevErarizTransportReceiver {
  std::shared_ptr<VevErarizGenericAudioTransport> transport;
  std::vector<int32_t> events;
  std::vector<bool> otherThreadGotIn;
  std::vector<std::future<void>> reads;
  void onEvent(int32_t code) override {
    events.push_back(code);
    reads.push_back(std::async(std::launch::async, [t = transport] { t->getSignalPlayingTime(); }));
    otherThreadGotIn.push_back(reads.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
  }
  void onDataReceived(const platform::Dictionary&) override {}
  void onAudioStateChange(int32_t) override {}
  void onDevicePlugged() override {}
  void onDeviceUnplugged() override {}
};

using TransportAdapter = kuvaro::testing::FreshProcessTest;

TEST_F(TransportAdapter, AnEventFromInsideASendArrivesAfterTheFrameLockIsReleased) {
  auto transport = std::make_shared<VevErarizGenericAudioTransport>();
  auto receiver = std::make_shared<CrossThreadReceiver>();
  receiver->transport = transport;
  transport->setDelegate(receiver);
  // No headset: the transport refuses the tone and reports it from within the send.
  transport->GenerateTone_Frequency(9000, 0.8, 5000, 0.1);
  ASSERT_FALSE(receiver->events.empty());
  EXPECT_EQ(receiver->otherThreadGotIn, std::vector<bool>(receiver->events.size(), true));
  transport->setDelegate(nullptr);
}

}  // namespace
