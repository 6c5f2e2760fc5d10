#pragma once
// A fixture for the Bluetooth LE layers of the EMV transport against simulated
// readers on the simulated radio, on a manual clock: it resets every shared
// object around a test and moves time in connection intervals.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/ui/application.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/bt_peripheral_service.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "support/manual_clock.h"

class EmvLinkTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void TearDown() override {
    // The reader stack goes first; the simulated readers are let go once it
    // is down, and the process is reset again after them.
    platform::resetAllForTesting();
    pump();
    readers.clear();
    FreshProcessTest::TearDown();
  }

  static sim::EmvBleReader::Config readerConfig(std::string name = "ZiriZav-0001",
                                               sim::EmvReaderFault fault = sim::EmvReaderFault::None) {
    sim::EmvBleReader::Config config;
    config.name = std::move(name);
    config.fault = fault;
    return config;
  }

  std::shared_ptr<sim::EmvBleReader> addReader(sim::EmvBleReader::Config config = {}) {
    readers.push_back(sim::EmvBleReader::create(std::move(config)));
    return readers.back();
  }

  // The shared drive, in connection intervals.
  bool runUntil(std::string_view what, const std::function<bool()>& done,
                platform::Duration bound = std::chrono::seconds(5)) {
    return advanceUntil(what, done, bound, inIntervals());
  }
  void runFor(double seconds) { advanceFor(platform::fromSeconds(seconds), inIntervals()); }
  static platform::ClockDrive inIntervals() {
    platform::ClockDrive how;
    how.step = platform::ble::kConnectionInterval;
    return how;
  }

  std::vector<std::shared_ptr<sim::EmvBleReader>> readers;
};

// Lines of what a delegate heard, in order; any thread.
class EventLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  bool has(const std::string& line) const { return count(line) > 0; }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};
