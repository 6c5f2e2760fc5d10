/*
 * Tests hand a reply in through reply(), which passes it to the driver's onDataReceived and then
 * settles the threads, queues and manual clock. They read the outcome back in two places: the text
 * lines AllEvents writes for each delegate callback, and the frames the fake transport recorded.
 * DecoderTest installs AllEvents as the delegate after the base fixture has built the driver, and
 * drops it before the base tears down. fresh() returns the driver to a clean state between table
 * rows, and inFlight() sets the current command by name without sending a frame.
 */
#pragma once
// The reply decoder's fixture: the driver on the fake Bluetooth LE link with
// a delegate that records every event it can take as one line of text, and
// replies handed in as the transport hands them (id, data, resend byte).

#include <string>
#include <vector>

#include "legacy_test_support.h"

namespace legacytest {

// Turns text into hex text one byte per character, so names can be spliced into reply data; for
// example, "123" gives the bytes 31 32 33.
inline std::string ascii(const std::string& text) {
  Bytes b(text.begin(), text.end());
  return hexText(b);
}

// Every event as text (main thread, apart from the unknown-reply error).
class AllEvents : public RecordingDelegate {
 public:
  explicit AllEvents(std::function<double()> now) : RecordingDelegate(now), now_(std::move(now)) {}
  // One entry per event, in the order the callbacks ran; fresh() empties it and lines() returns a
  // copy.
  std::vector<std::string> lines;

  void onZiriZav0Error(int32_t type, const std::string& m) override { add(std::to_string(type) + " " + m); }
  void onZiriZav0BatteryLow(int32_t s) override { add("battery low " + std::to_string(s)); }
  // The last device-info dictionary is kept so tests can check its fields after the "device info"
  // line.
  void onZiriZav0ReturnDeviceInfo(const Dictionary& info) override {
    deviceInfo = info;
    add("device info");
  }
  // Keeps the card dictionary of the last check-card result; only the result code goes into the
  // line.
  void onZiriZav0ReturnCheckCardResult(int32_t r, const Dictionary& card) override {
    cardData = card;
    add("check card " + std::to_string(r));
  }
  void onZiriZav0ReturnCancelCheckCardResult(bool ok) override { add(std::string("cancel check card ") + yes(ok)); }
  void onZiriZav0ReturnBatchData(const std::string& tlv) override { add("batch " + tlv); }
  void onZiriZav0ReturnReversalData(const std::string& tlv) override { add("reversal " + tlv); }
  void onZiriZav0ReturnTransactionResult(int32_t r, const Dictionary&) override {
    add("transaction result " + std::to_string(r));
  }
  void onZiriZav0ReturnPinEntryResult(int32_t r, const std::string& epb, const std::string& ksn) override {
    add("pin result " + std::to_string(r) + " '" + epb + "' '" + ksn + "'");
  }
  void onZiriZav0ReturnEmvCardDataResult(const std::string& tlv) override { add("emv card data '" + tlv + "'"); }
  void onZiriZav0RequestSelectApplication(const Array& apps) override {
    std::string s = "select application";
    for (const auto& a : apps) s += " [" + a.asString() + "]";
    add(s);
  }
  void onZiriZav0RequestPinEntry() override { add("request pin"); }
  void onZiriZav0RequestCheckServerConnectivity() override { add("request connectivity"); }
  void onZiriZav0RequestOnlineProcess(const std::string& tlv) override { add("online " + tlv); }
  void onZiriZav0RequestFinalConfirm() override { add("final confirm"); }
  void onZiriZav0RequestDisplayText(int32_t t) override { add("display " + std::to_string(t)); }
  void onZiriZav0RequestClearDisplay() override { add("clear display"); }
  void onZiriZav0WaitingForCard(int32_t m) override { add("waiting for card " + std::to_string(m)); }
  void onZiriZav0RequestConfirmAmount() override { add("confirm amount"); }
  void onZiriZav0RequestSetAmount() override { add("request amount"); }
  void onZiriZav0ReturnAmountConfirmResult(bool ok) override { add(std::string("amount confirmed ") + yes(ok)); }
  // The string form is what mapping-byte amount replies raise, for example "amount 12.34 0156",
  // while 0x57 replies raise the dictionary form below, with cashback.
  void onZiriZav0ReturnAmount(const std::string& amount, const std::string& code) override {
    add("amount " + amount + " " + code);
  }
  void onZiriZav0ReturnAmount(const Dictionary& d) override {
    add("amount " + d.get("amount").asString() + " cashback " + d.get("cashback").asString() + " currency " +
        d.get("currencyCode").asString());
  }
  void onZiriZav0ReturnEnableInputAmountResult(bool ok) override { add(std::string("enable input ") + yes(ok)); }
  void onZiriZav0ReturnDisableInputAmountResult(bool ok) override { add(std::string("disable input ") + yes(ok)); }
  void onZiriZav0RequestPrintData(int32_t i, bool reprint) override {
    add("print data " + std::to_string(i) + " " + yes(reprint));
  }
  void onZiriZav0ReturnPrintResult(int32_t r) override { add("print result " + std::to_string(r)); }
  void onZiriZav0PrintDataEnd() override { add("print end"); }
  void onZiriZav0ReturnPhoneNumber(int32_t r, const std::string& n) override {
    add("phone number " + std::to_string(r) + " '" + n + "'");
  }
  void onZiriZav0ReturnEncryptDataResult(const std::string& data, const std::string& ksn) override {
    add("encrypted " + data + " ksn " + ksn);
  }
  void onZiriZav0ReturnReadTerminalSettingResult(int32_t r, const std::string& tag) override {
    add("read setting " + std::to_string(r) + " '" + tag + "'");
  }
  void onZiriZav0ReturnUpdateTerminalSettingResult(int32_t r) override { add("update setting " + std::to_string(r)); }
  void onZiriZav0RequestVerifyID(const std::string& tlv) override { add("verify id " + tlv); }
  void onZiriZav0ReturnInjectSessionKeyResult(bool ok) override { add(std::string("session key ") + yes(ok)); }
  void onZiriZav0ReturnOtaResult(const Bytes& data) override { add("ota " + hexText(data)); }
  void onZiriZav0ReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr, int32_t n) override {
    add(std::string("power on ") + yes(ok) + " '" + ksn + "' '" + atr + "' " + std::to_string(n));
  }
  void onZiriZav0ReturnPowerOffIccResult(bool ok) override { add(std::string("power off ") + yes(ok)); }
  void onZiriZav0ReturnApduResult(bool ok, const std::string& apdu, int32_t n) override {
    add(std::string("apdu ") + yes(ok) + " '" + apdu + "' " + std::to_string(n));
  }
  void onZiriZav0ReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) override {
    add(std::string("apdu pkcs7 ") + yes(ok) + " '" + apdu + "'");
  }
  void onZiriZav0BTv4Connected() override { add("BTv4 connected"); }
  // Kept apart from the overload without a peripheral, because a firmware-version reply raises
  // both, one after the other.
  void onZiriZav0BTv4Connected(const GA_Peripheral&) override { add("BTv4 connected with peripheral"); }

  // Each of these is overwritten by the next such event and is not cleared by fresh(), so read it
  // only after its line has appeared.
  Dictionary deviceInfo;
  Dictionary cardData;

 private:
  static const char* yes(bool b) { return b ? "YES" : "NO"; }
  void add(std::string line) { lines.push_back(std::move(line)); }
  std::function<double()> now_;
};

// The fixture runs the driver on the fake link under the manual clock inherited from DriverTest,
// with AllEvents stamped by elapsed().
class DecoderTest : public DriverTest {
 public:
  void SetUp() override {
    // The base SetUp must run first, because it creates the driver that receives the delegate.
    DriverTest::SetUp();
    events = std::make_shared<AllEvents>([this] { return elapsed(); });
    delegate = events;
    driver->setDelegate(events);
  }
  void TearDown() override {
    // The recorder is released before the base fixture tears the driver down.
    events.reset();
    DriverTest::TearDown();
  }

  // One reply as the transport hands it over; the caller's thread waits for
  // the decoding run, then the queued work and the main loop run.
  void reply(uint8_t id, const std::string& hex = "", uint8_t resendByte = 0) {
    // With resendByte 0, a reply is decoded even when the transport history looks like a repeat,
    // as the repeat test shows for the same data.
    driver->onDataReceived(id, H(hex), resendByte);
    settle();
  }
  // The acknowledgements the driver sent, as "F1 <data>".
  std::vector<std::string> acks() {
    // Only frames with id F1 are kept, in send order, and only their data, for example "52 00"
    // after a 0x52 reply.
    std::vector<std::string> out;
    for (auto& s : transport->sent())
      if (s.id == 0xF1) out.push_back(hexText(s.data));
    return out;
  }
  // Back to a fresh driver between rows of a table.
  void fresh() {
    // Timers and temp data are reset and the preset amount is cleared, then settle() lets work
    // queued by the reset run, so clearing the lines last drops anything raised along the way.
    driver->ResetTimerAndResetTempData();
    driver->cmdTempData()->clearPresetAmountData();
    settle();
    events->lines.clear();
  }
  // Puts a command in flight as its operation would, without a frame.
  void inFlight(const std::string& name) {
    scratch([&](auto& t) {
      // An unknown name leaves the id at 0 through value_or; the lambda returns 0 only because
      // scratch must yield a value.
      t.currCmdName = name;
      t.currCmdID = driver->getCmdIdByCmdName(name).value_or(0);
      return 0;
    });
  }
  std::vector<std::string> lines() const { return events->lines; }

  // Shared with the driver as its delegate, so events raised on any thread land in the same list.
  std::shared_ptr<AllEvents> events;
};

using Lines = std::vector<std::string>;

}  // namespace legacytest
