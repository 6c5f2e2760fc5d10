#pragma once
// The EMV core over the product's transport against a simulated reader on the
// simulated radio, on the manual clock: a fixture that resets every shared
// object of the stack around a test, drives the clock in connection intervals,
// and lets the core itself scan for the reader and connect, as the app's calls
// do; with a delegate that records what the core raised.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/ui/application.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/bt_peripheral_service.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/sale_script.h"
#include "support/manual_clock.h"

namespace emvradio {

// Every generic callback the core raised, in order, and the CAPKs it listed
// (main thread).
struct CoreEvents : VevErarizControllerDelegate {
  std::vector<platform::Dictionary> events;
  std::vector<std::string> capks;

  void onVevErarizGenericCallback(const platform::Dictionary& w) override { events.push_back(w); }
  void onVevErarizReturnCAPKList(const platform::Array& list) override {
    for (const auto& v : list)
      if (auto c = std::dynamic_pointer_cast<CAPK>(v.object())) capks.push_back(c->location + " " + c->rid + " " + c->index);
  }

  bool has(std::string_view name) const {
    for (const auto& e : events)
      if (e.get(kKey_Wrapper_CallbackName).asString() == name) return true;
    return false;
  }
  // The last event of that name (an empty dictionary when there is none).
  platform::Dictionary last(std::string_view name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->get(kKey_Wrapper_CallbackName).asString() == name) return *it;
    return {};
  }
  // "name value" lines of every event.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string line = e.get(kKey_Wrapper_CallbackName).asString();
      if (e.contains(kKey_Wrapper_EnumValue1)) line += " " + std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt());
      out.push_back(line);
    }
    return out;
  }
  // Every event's name with its text, so that a failure says what went wrong.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      out.push_back(e.get(kKey_Wrapper_CallbackName).asString() + e.get(kKey_Wrapper_StringData1).asString());
    return out;
  }
  // "code text" of every error.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.get(kKey_Wrapper_CallbackName).asString() == "PS_onError:")
        out.push_back(std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt()) + " " +
                      e.get(kKey_Wrapper_StringData1).asString());
    return out;
  }
};

class CoreOverRadioTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void beforeTearDown() override {
    core.reset();
    // The reader stack goes first; the simulated readers are let go once it
    // is down, and the process is reset again after them.
    platform::resetAllForTesting();
    pump();
    dropPeers();
  }
  // The simulated reader, let go once the stack is down.
  virtual void dropPeers() { reader.reset(); }

  // A reader with the API reader and the sale script (which hands on the other
  // commands).
  void addSaleReader(sim::EmvSaleScript::Config config = {}) {
    reader = sim::EmvBleReader::create({});
    api = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    api->installOn(*reader);
    script = sim::EmvSaleScript::installOn(*api, std::move(config));
  }

  // The product's transport with the core's link events and the sale reply
  // decoder, then `installMore` (drivers the test adds), then the core with
  // the recorder, which scans for the reader and connects to the first one
  // listed: the one with `identifier`, unless that is empty.
  void connectThroughTheCore(std::string_view identifier, const std::function<void()>& installMore = {}) {
    VevErarizGenericAudioTransport::install()->attachLinkEvents();
    VevErarizController::installSaleReplyDecoder();
    if (installMore) installMore();
    core = VevErarizController::sharedController();
    core->setDelegate(events);
    auto ga = GA_GenericAudioController::sharedController();
    ASSERT_TRUE(runUntil("the radio on", [&] { return ga->isBluetoothEnabled(); }));
    core->scanBTv4({"ZiriZav"}, 30);
    ASSERT_TRUE(runUntil("the reader listed", [&] { return events->has("PS_onBTv4DeviceListRefresh:"); }, 6.0));
    const platform::Dictionary list = events->last("PS_onBTv4DeviceListRefresh:");
    const auto* found = list.get(kKey_Wrapper_ArrayData1).array();
    ASSERT_TRUE(found && !found->empty());
    if (!identifier.empty()) {
      EXPECT_EQ((*found)[0].asString(), identifier);
    }
    core->connectBTv4((*found)[0], 10);
    ASSERT_TRUE(runUntil("connected", [&] { return events->has("PS_onBTv4Connected:"); }, 10.0));
  }

  // The shared drive, in connection intervals; with `mustHappen` false a
  // give-up is the caller's to handle.
  bool runUntil(std::string_view what, const std::function<bool()>& done, double bound = 5.0, bool mustHappen = true) {
    platform::ClockDrive how;
    how.step = platform::ble::kConnectionInterval;
    how.mayGiveUp = !mustHappen;
    how.context = [this] { return "the delegate heard " + ::testing::PrintToString(events->names()); };
    return advanceUntil(what, done, platform::fromSeconds(bound), how);
  }
  // Runs until `name` was raised.
  bool until(std::string_view name, double bound = 5.0) {
    return runUntil(name, [&] { return events->has(name); }, bound);
  }

  std::shared_ptr<sim::EmvBleReader> reader;
  std::shared_ptr<sim::EmvApiReader> api;
  std::shared_ptr<sim::EmvSaleScript> script;
  std::shared_ptr<CoreEvents> events = std::make_shared<CoreEvents>();
  std::shared_ptr<VevErarizController> core;
};

}  // namespace emvradio
