/*
 * Stands in for the ME-series stack behind QVMKDeviceManager's seam. FakeMeStack builds one shared
 * MeLog, a FakeDevice that holds a fake display, card reader, swiper, PIN pad and EMV module, and
 * a FakeDriver that hands out that device on connect. The fakes append a short text line for most
 * calls to the shared log and return whatever public field the test has set. A test scripts
 * answers by assigning fields and checks behaviour by matching log lines. The log, the device's
 * alive flag and the found list each have their own mutex, because calls arrive from the reader
 * queue, the EMV queue and main.
 */
#pragma once
// A scripted ME-series stack behind QVMKDeviceManager's seam: each fake keeps
// what it was asked (in one log, in order) and answers what the test set.
// Calls come from the reader queue, the EMV queue and main, so everything
// is under one lock.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSeam.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace bridgetest {

// calls keeps every logged call in order. offReaderQueue repeats those made on any other queue, so
// a test can require that no reader command ran off the reader queue.
struct MeLog {
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::string> offReaderQueue;  // the calls made elsewhere
  void add(std::string call) {
    // Asks which queue it is on before taking the lock, so the lock is held only for the two
    // pushes.
    const bool onReaderQueue = QVMKDeviceManager::readerQueue()->isCurrent();
    {
      std::lock_guard lock(mutex);
      if (!onReaderQueue) offReaderQueue.push_back(call);
      calls.push_back(std::move(call));
    }
    // Wakes a test pumping main for what the reader queue did.
    platform::DispatchQueue::main()->async([] {});
  }
  void clear() {
    std::lock_guard lock(mutex);
    calls.clear();
    offReaderQueue.clear();
  }
  // Returns a copy taken under the lock, so the caller can iterate while the fakes keep adding.
  std::vector<std::string> madeOffReaderQueue() const {
    std::lock_guard lock(mutex);
    return offReaderQueue;
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  bool has(const std::string& call) const {
    std::lock_guard lock(mutex);
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }
  // Counts the calls that begin with prefix. For example, "connect " matches every connect
  // whatever its uuid, and "add" matches both addCA and addAID lines.
  size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};

class FakeLcd : public QVMELcd {
 public:
  explicit FakeLcd(std::shared_ptr<MeLog> log) : log_(std::move(log)) {}
  // Clearing is not logged; only drawn text appears as "lcd <text>".
  void clearScreen() override {}
  void drawWithWords(const std::string& text, int32_t) override { log_->add("lcd " + text); }

 private:
  std::shared_ptr<MeLog> log_;
};

class FakeCardReader : public QVMECardReader {
 public:
  explicit FakeCardReader(std::shared_ptr<MeLog> log) : log_(std::move(log)) {}
  // Logs "open <prompt> <timeout>", for example "open <prompt> 60", then returns the card types in
  // presented; an empty list means no card.
  std::vector<int32_t> openCardReader(const std::vector<int32_t>& types, const std::string& prompt,
                                      int32_t timeout) override {
    log_->add("open " + prompt + " " + std::to_string(timeout));
    // The cardholder takes this long (the test moves the clock).
    if (takes.count() > 0) platform::Clock::current().sleepFor(takes);
    // whileOpen runs on the calling queue after the wait and before the result is returned.
    if (whileOpen) whileOpen();
    return presented;
  }
  void cancelCardRead() override { log_->add("cancelCardRead"); }
  void closeCardReader() override { log_->add("closeCardReader"); }

  std::vector<int32_t> presented;
  platform::Duration takes{};
  // What happens while the reader waits for the card (on the reader queue).
  std::function<void()> whileOpen;

 private:
  std::shared_ptr<MeLog> log_;
};

class FakeSwiper : public QVMESwiper {
 public:
  explicit FakeSwiper(std::shared_ptr<MeLog> log) : log_(std::move(log)) {}
  // The result is opens, whatever the argument.
  bool checkOpenSwiper(int32_t) override { return opens; }
  std::optional<QVMESwipeResult> readSimposResult(const std::vector<int32_t>&, int32_t, int32_t wk,
                                                  const std::string& algorithm) override {
    log_->add("simpos " + std::to_string(wk) + " " + algorithm);
    return swipe;
  }
  std::optional<QVMESwipeResult> readEncryptResult(const std::vector<int32_t>& models, int32_t wk,
                                                   const std::string& algorithm) override {
    // Logs the first model, key and algorithm. Model 18 is answered with chipTrack and any other
    // model with swipe; models must not be empty.
    log_->add("encrypt " + std::to_string(models.front()) + " " + std::to_string(wk) + " " + algorithm);
    return models.front() == 18 ? chipTrack : swipe;
  }
  void closeSwiper() override { log_->add("closeSwiper"); }

  bool opens = true;
  std::optional<QVMESwipeResult> swipe;
  std::optional<QVMESwipeResult> chipTrack;

 private:
  std::shared_ptr<MeLog> log_;
};

class FakePinInput : public QVMEPinInput {
 public:
  explicit FakePinInput(std::shared_ptr<MeLog> log) : log_(std::move(log)) {}
  // Logs the key index, timeout and account symbol, then returns pinBlock, which defaults to eight
  // fixed bytes.
  std::vector<uint8_t> startPinInput(const QVMEPinInputRequest& r) override {
    log_->add("pin " + std::to_string(r.workingKeyIndex) + " " + std::to_string(r.timeoutSeconds) + " " +
              r.acctSymbol);
    return pinBlock;
  }
  // Logs the key, the algorithm and the input bytes as raw text; mac starts empty.
  std::vector<uint8_t> calcMac(int32_t wk, const std::vector<uint8_t>& input, int32_t algorithm) override {
    log_->add("mac " + std::to_string(wk) + " " + std::to_string(algorithm) + " " +
              std::string(input.begin(), input.end()));
    return mac;
  }
  // Keeps the bytes it was given so tests can compare them, and answers with masterLoads.
  bool loadMasterKey(int32_t kek, int32_t slot, const std::vector<uint8_t>& data) override {
    log_->add("master " + std::to_string(kek) + " " + std::to_string(slot) + " " + std::to_string(data.size()));
    masterData = data;
    return masterLoads;
  }
  // The check value is looked up by slot; an unscripted slot gives an empty vector.
  std::vector<uint8_t> loadWorkingKey(int32_t type, int32_t main, int32_t slot,
                                      const std::vector<uint8_t>& data) override {
    log_->add("work " + std::to_string(type) + " " + std::to_string(main) + " " + std::to_string(slot));
    auto it = checkValues.find(slot);
    return it == checkValues.end() ? std::vector<uint8_t>{} : it->second;
  }

  std::vector<uint8_t> pinBlock = {0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF, 0x78, 0x90};
  std::vector<uint8_t> mac;
  bool masterLoads = true;
  std::vector<uint8_t> masterData;
  std::map<int32_t, std::vector<uint8_t>> checkValues;  // by slot

 private:
  std::shared_ptr<MeLog> log_;
};

class FakeEmvController : public QVMEEmvController {
 public:
  explicit FakeEmvController(std::shared_ptr<MeLog> log) : log_(std::move(log)) {}
  void startEmv(const std::string& amount, bool forceOnline) override {
    log_->add("startEmv " + amount + (forceOnline ? " online" : ""));
  }
  void secondIssuance(const std::string& code) override { log_->add("secondIssuance " + code); }
  void cancelEmv() override { log_->add("cancelEmv"); }

 private:
  std::shared_ptr<MeLog> log_;
};

class FakeEmvModule : public QVMEEmvModule {
  std::shared_ptr<MeLog> log_;

 public:
  // log is copied rather than moved into log_, because the controller is built from the same
  // pointer right after.
  explicit FakeEmvModule(std::shared_ptr<MeLog> log)
      : log_(log), controller(std::make_shared<FakeEmvController>(log)) {}
  void setOnlinePinConfig(const QVMEOnlinePinConfig& c) override { config = c; }
  // Always hands out the same controller and ignores the manager pointer.
  std::shared_ptr<QVMEEmvController> emvTransController(std::weak_ptr<QVMKDeviceManager>) override {
    return controller;
  }
  // Records the key and rid before answering. A load is refused when refuseAt equals the new
  // count: with refuseAt 2, the first load is accepted and the second is refused but still
  // recorded.
  bool addCAPublicKey(const QVMECAPublicKey& key, const std::vector<uint8_t>& rid) override {
    log_->add("addCA " + std::to_string(key.index));
    keys.push_back(key);
    rids.push_back(rid);
    return refuseAt != keys.size();
  }
  // Counts against aids, separately from keys, so refuseAt applies to each list on its own.
  bool addAID(const QVMEAIDConfig& aid) override {
    log_->add("addAID");
    aids.push_back(aid);
    return refuseAt != aids.size();
  }

  std::optional<QVMEOnlinePinConfig> config;
  std::shared_ptr<FakeEmvController> controller;
  std::vector<QVMECAPublicKey> keys;
  std::vector<std::vector<uint8_t>> rids;
  std::vector<QVMEAIDConfig> aids;
  size_t refuseAt = 0;  // the n-th load (from 1) is refused; 0: none
};

class FakeDevice : public QVMEDevice {
  std::shared_ptr<MeLog> log_;

 public:
  // log is copied into log_ for the same reason, since every module is built from it afterwards.
  explicit FakeDevice(std::shared_ptr<MeLog> log)
      : log_(log),
        lcdModule(std::make_shared<FakeLcd>(log)),
        cardReaderModule(std::make_shared<FakeCardReader>(log)),
        swiperModule(std::make_shared<FakeSwiper>(log)),
        pinModule(std::make_shared<FakePinInput>(log)),
        emv(std::make_shared<FakeEmvModule>(log)) {}
  bool isAlive() override {
    std::lock_guard lock(mutex_);
    return alive;
  }
  // Logs the destroy and marks the device dead, so isAlive() reports false afterwards.
  void destroy() override {
    log_->add("destroy");
    setAlive(false);
  }
  // The link up again, or gone (as the stack has it once the link dropped).
  void setAlive(bool value) {
    std::lock_guard lock(mutex_);
    alive = value;
  }
  // Logs each ask; tests compare a result's ksn to csn.
  std::string deviceInfoCSN() override {
    log_->add("deviceInfo");
    return csn;
  }
  std::shared_ptr<QVMELcd> lcd() override { return lcdModule; }
  std::shared_ptr<QVMECardReader> cardReader() override { return cardReaderModule; }
  std::shared_ptr<QVMESwiper> swiper() override { return swiperModule; }
  std::shared_ptr<QVMEPinInput> pinInput() override { return pinModule; }
  std::shared_ptr<QVMEEmvModule> emvModule() override { return emv; }

  bool alive = true;
  std::string csn = "202612130001";
  std::shared_ptr<FakeLcd> lcdModule;
  std::shared_ptr<FakeCardReader> cardReaderModule;
  std::shared_ptr<FakeSwiper> swiperModule;
  std::shared_ptr<FakePinInput> pinModule;
  std::shared_ptr<FakeEmvModule> emv;
  std::mutex mutex_;
};

class FakeDriver : public QVMEDriver {
  std::shared_ptr<MeLog> log_;

 public:
  FakeDriver(std::shared_ptr<MeLog> log, std::shared_ptr<FakeDevice> device)
      : log_(std::move(log)), device(std::move(device)) {}
  // Logs "connect <uuid>". When failure is set, it is written to error if one was passed and null
  // is returned; otherwise the shared device is returned.
  std::shared_ptr<QVMEDevice> connect(const std::string& uuid, std::weak_ptr<QVMKDeviceManager>,
                                      std::optional<platform::Error>* error) override {
    log_->add("connect " + uuid);
    if (failure && error) *error = failure;
    return failure ? nullptr : device;
  }
  std::shared_ptr<FakeDevice> device;
  std::optional<platform::Error> failure;
};

class FakeMeStack : public QVMEStack {
 public:
  // The initialiser list relies on the declaration order log, device, driver: each is built from
  // the one before.
  FakeMeStack()
      : log(std::make_shared<MeLog>()),
        device(std::make_shared<FakeDevice>(log)),
        driver(std::make_shared<FakeDriver>(log, device)) {}
  void startScan() override { log->add("startScan"); }
  // Each ask is logged so a test can see whether a connect consulted Bluetooth at all.
  int32_t bluetoothState() override {
    log->add("bluetoothState");
    return state;
  }
  std::vector<std::pair<std::string, std::string>> devices() override {
    std::lock_guard lock(foundMutex_);
    return found_;
  }
  // Returns the same driver, and so the same device, on every call.
  std::shared_ptr<QVMEDriver> newDriver() override { return driver; }
  // The readers the scan has heard (a connect may be looking meanwhile).
  void setFound(std::vector<std::pair<std::string, std::string>> found) {
    std::lock_guard lock(foundMutex_);
    found_ = std::move(found);
  }

  std::shared_ptr<MeLog> log;
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<FakeDriver> driver;
  int32_t state = kBluetoothOn;

 private:
  std::mutex foundMutex_;
  std::vector<std::pair<std::string, std::string>> found_;
};

}  // namespace bridgetest
