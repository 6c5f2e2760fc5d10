// RezOvodu0Controller: the public commands, the amount commands, the ZOZOV
// APDU commands and the reader's command-format probe.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/foundation/decimal.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"

using enum LegacyCmd;

using platform::Bytes;
using platform::Decimal;
using platform::Dictionary;

namespace {

// Key of the delayed resend of the online process result on the run loop. The card-check and start
// commands cancel anything pending under it for this controller, so an old result is not sent into
// a new exchange.
constexpr const char* kSendResultAgain = "sendOnlineProcessResultAgain";
// Key of the delayed set-amount error callback. performSelector_onErrorForSetAmount cancels
// whatever is pending under it before scheduling again, so a burst of failures yields one callback
// that carries the last stored error.
constexpr const char* kAmountError = "triggerCallback_onErrorForSetAmount";

// Messages handed to inputError together with a numeric error type. The callers below pair
// kETimeout and kERange with 48, and the format messages with 46 or 49.
constexpr const char* kETimeout = "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: timeout is out of range.";
constexpr const char* kEHex1 = "GlobalEmvEnum_ErrorType_InvalidInput: Invalid hex format 1";
constexpr const char* kEHex2 = "GlobalEmvEnum_ErrorType_InvalidInput: Invalid hex format 2";
constexpr const char* kETime = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time.";
constexpr const char* kERange = "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange";
constexpr const char* kELong = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long.";
constexpr const char* kEApdu = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.";
constexpr const char* kEBytes = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid byte length.";

// Every hex text from the caller goes through the toolbox conversion. Several callers check for an
// even number of digits before they get here.
Bytes hexBytes(std::string_view hex) { return GA_TransportToolbox::hexStringToBytes(hex); }

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Writes the value high byte first and keeps only its low 16 bits: 120 gives 0x00 0x78, while
// 65536 would give 0x00 0x00. This is why timeoutOf and sendApdu check the range before a value
// reaches this function.
void appendBE16(Bytes& out, int64_t value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// An empty text counts as all digits, so an empty PIN or an empty amount passes this test.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A terminal time YYMMDDhhmmss: exactly twelve decimal digits.
bool isTerminalTime(const std::string& s) { return s.size() == 12 && allDigits(s); }

// The six bytes of a YYMMDDhhmmss text, each two-digit field as its value.
Bytes timeBytes(const std::string& s) {
  // Each pair of characters becomes its binary value, not BCD: "123456000000" gives 0x0C 0x22 0x38
  // 0x00 0x00 0x00. The loop stops after six bytes or when fewer than two characters remain, so
  // callers check isTerminalTime first to get exactly six.
  Bytes out;
  for (size_t i = 0; i + 1 < s.size() && out.size() < 6; i += 2)
    out.push_back(static_cast<uint8_t>((s[i] - '0') * 10 + (s[i + 1] - '0')));
  return out;
}

// A time-out the reader takes as two bytes: 0 to 65535.
std::optional<int64_t> timeoutOf(const Dictionary& d, std::string_view key, int64_t fallback) {
  // A missing key takes the fallback, so checkCard and getEmvCardData default to 120. A present
  // value outside 0..65535 yields nullopt, and the caller reports a range error instead of sending
  // a cut value.
  const platform::Value* v = d.find(key);
  const int64_t t = v ? v->asInt() : fallback;
  if (t < 0 || t > 65535) return std::nullopt;
  return t;
}

// A missing key gives an empty text. Callers that must tell a missing key from an empty one also
// ask contains().
std::string textOf(const Dictionary& d, std::string_view key) {
  const platform::Value* v = d.find(key);
  return v ? v->asString() : std::string();
}

// An amount text read as a value ("," read as "."); an empty or unreadable text counts as zero.
Decimal amountValue(std::string text) {
  // "12,50" and "12.50" both read as 12.50. A text that Decimal::parse rejects becomes zero, which
  // the positive-amount checks then refuse wherever an amount is required.
  std::replace(text.begin(), text.end(), ',', '.');
  return Decimal::parse(text).value_or(Decimal());
}

// The largest value that twelve digits can hold. Amounts, and amount plus cashback, above it
// cannot fit the six BCD bytes of the amount data.
const Decimal kMaxDigits = *Decimal::parse("999999999999");

}  // namespace

// ---- device information and settings ----

void RezOvodu0Controller::getDeviceInfo() {
  // Nothing is sent when the gate refuses, and the command history is then left as it was, because
  // the clearing happens only after the check.
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_GetDeviceInfo_0x08)) return;
  transport()->clearCommandHistory();
  sendCommand(kCmdSet_GetDeviceInfo_0x08, Bytes{0x10});
}

void RezOvodu0Controller::isDeviceHere() {
  {
    // The flag is set under the lock before getDeviceInfo runs. It stays set even if the gate in
    // getDeviceInfo refuses to send.
    platform::MutexLock lock(mutex_);
    scratch_->isGettingProductInfo = true;
  }
  getDeviceInfo();
}

void RezOvodu0Controller::readTerminalSetting(const std::string& tags) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ReadTerminalSetting_0x48)) return;
  transport()->clearCommandHistory();
  // The payload is 0x10 followed by the tag bytes, with no length field: tags "9F1A" give 0x10
  // 0x9F 0x1A.
  Bytes data{0x10};
  append(data, hexBytes(tags));
  sendCommand(kCmdSet_ReadTerminalSetting_0x48, std::move(data));
}

void RezOvodu0Controller::updateTerminalSetting(const std::string& tlv) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_UpdateTerminalSetting_0x46)) return;
  transport()->clearCommandHistory();
  // Same framing as readTerminalSetting: 0x10, then the TLV bytes as given.
  Bytes data{0x10};
  append(data, hexBytes(tlv));
  sendCommand(kCmdSet_UpdateTerminalSetting_0x46, std::move(data));
}

// ---- card check ----

namespace {
// What a card check or a transaction start leaves behind of the last one.
void forgetLastExchange(RezOvodu0_CmdTempData& t) {
  // Clears the stored online result, so a later resend finds no old text, and starts the ignore
  // list empty for the new exchange.
  t.tempOnlineProcessResult.clear();
  t.ignoreCmdArray.clear();
}
}  // namespace

void RezOvodu0Controller::checkCard() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CheckCardStatus_0x7A)) return;
  // Timers are stopped and any pending resend of the online result is cancelled before anything
  // else, so nothing left from the previous exchange fires after this request. The plain form
  // always clears isUsingNewCommandFormat.
  stopTimerInAllThread();
  platform::RunLoop::current()->cancelPerforms(this, kSendResultAgain);
  {
    platform::MutexLock lock(mutex_);
    forgetLastExchange(*scratch_);
    scratch_->isUsingNewCommandFormat = false;
  }
  transport()->clearCommandHistory();
  sendCommand(kCmdSet_CheckCardStatus_0x7A, Bytes{0x10});
}

void RezOvodu0Controller::checkCard(const Dictionary& options) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CheckCardStatus_0x7A)) return;
  // The time-out is checked first and defaults to 120. It is stored even when a later hex check
  // refuses the options.
  const auto timeout = timeoutOf(options, "checkCardTimeout", 120);
  if (!timeout) return inputError(48, kETimeout);
  {
    platform::MutexLock lock(mutex_);
    scratch_->tempCheckCardTimeout = static_cast<int32_t>(*timeout);
  }
  const bool hasRandom = options.contains("randomNumber");
  const bool hasOrder = options.contains("orderID");
  const std::string random = textOf(options, "randomNumber");
  const std::string order = textOf(options, "orderID");
  // Only a present key is checked. An odd number of hex digits cannot make whole bytes, so it is
  // refused before any state is reset or anything is sent.
  if (hasRandom && random.size() % 2 != 0) return inputError(46, kEHex1);
  if (hasOrder && order.size() % 2 != 0) return inputError(46, kEHex2);
  stopTimerInAllThread();
  platform::RunLoop::current()->cancelPerforms(this, kSendResultAgain);
  {
    platform::MutexLock lock(mutex_);
    forgetLastExchange(*scratch_);
    scratch_->isUsingNewCommandFormat = false;
  }
  transport()->clearCommandHistory();
  // Payload: 0x10, the time-out as two bytes, then the order bytes and the random bytes, each
  // after a one-byte count. Time-out 120 with orderID "ABCD" and no randomNumber gives 0x10 0x00
  // 0x78 0x02 0xAB 0xCD 0x00.
  Bytes data{0x10};
  appendBE16(data, *timeout);
  const Bytes orderBytes = hasOrder ? hexBytes(order) : Bytes{};
  const Bytes randomBytes = hasRandom ? hexBytes(random) : Bytes{};
  data.push_back(static_cast<uint8_t>(orderBytes.size()));
  append(data, orderBytes);
  data.push_back(static_cast<uint8_t>(randomBytes.size()));
  append(data, randomBytes);
  sendCommand(kCmdSet_CheckCardStatus_0x7A, std::move(data));
}

void RezOvodu0Controller::cancelCheckCard() {
  // Timers are stopped before the gate, so they stop even when the cancel itself is not sent.
  stopTimerInAllThread();
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CancelCheckCard_0x7E)) return;
  sendCommand(kCmdSet_CancelCheckCard_0x7E, Bytes{0x10});
}

// ---- EMV transaction ----

namespace {
// Only option 34 maps to 1. Every other value, including unknown ones, goes out as 0.
uint8_t optionByte(int32_t emvOption) { return emvOption == 34 ? 1 : 0; }
}  // namespace

void RezOvodu0Controller::startEmv(int32_t emvOption) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartEMV_0x86)) return;
  platform::RunLoop::current()->cancelPerforms(this, kSendResultAgain);
  {
    platform::MutexLock lock(mutex_);
    // Clears the flag that sendOnlineProcessResultAgain requires, so a result from the previous
    // transaction is not resent into this one.
    scratch_->isCalledSendOnlineProcessResult = false;
    forgetLastExchange(*scratch_);
    scratch_->isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = false;
  }
  sendCommand(kCmdSet_StartEMV_0x86, Bytes{0x10, optionByte(emvOption)});
}

namespace {
// 0x00, or 0x01 and the amount data of the stored preset.
Bytes presetBlock(RezOvodu0Controller& driver) {
  // The preset is copied under the driver's lock, and the lock is released before
  // getAmountCommandData runs, because its error path takes mutex_. A missing or empty preset
  // gives the single byte 0x00. An invalid preset also gives 0x00 but schedules the set-amount
  // error callback.
  Dictionary preset;
  {
    platform::MutexLock lock(driver.mutex());
    const platform::Value& v = driver.cmdTempData()->amountDataDict.get("kKey_AmountDataDict_PresetAmountDict");
    if (const Dictionary* d = v.dictionary()) preset = *d;
  }
  if (preset.empty()) return Bytes{0x00};
  const auto amount = driver.getAmountCommandData(preset);
  if (!amount) return Bytes{0x00};
  // With a valid preset the block is 0x01 followed by the full amount data: six amount bytes, six
  // cashback bytes, the currency bytes and the transaction type byte.
  Bytes out{0x01};
  append(out, *amount);
  return out;
}
}  // namespace

void RezOvodu0Controller::startEmv(int32_t emvOption, const std::string& terminalTime) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartEmvWithOtherData_0x87)) return;
  platform::RunLoop::current()->cancelPerforms(this, kSendResultAgain);
  {
    // The state is reset and the option kept before the time is checked. A bad terminal time
    // therefore still cancels the pending resend and clears the last exchange. The time itself is
    // stored only after it has passed.
    platform::MutexLock lock(mutex_);
    scratch_->isCalledSendOnlineProcessResult = false;
    forgetLastExchange(*scratch_);
    scratch_->isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = true;
    scratch_->isDeviceRequireLowOutputFreq = false;
    scratch_->tempEmvOption = emvOption;
  }
  if (!isTerminalTime(terminalTime)) return inputError(49, kETime);
  // Payload: 0x10, the option byte, six time bytes and the preset block. Option 34 with time
  // "123456000000" and no preset gives 0x10 0x01 0x0C 0x22 0x38 0x00 0x00 0x00 0x00.
  Bytes data{0x10, optionByte(emvOption)};
  append(data, timeBytes(terminalTime));
  append(data, presetBlock(*this));
  {
    platform::MutexLock lock(mutex_);
    scratch_->tempTerminalTime = terminalTime;
  }
  sendCommand(kCmdSet_StartEmvWithOtherData_0x87, std::move(data));
}

void RezOvodu0Controller::startEmvWithData(const Dictionary& input) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartEmvWithOtherData_0x87)) return;
  platform::RunLoop::current()->cancelPerforms(this, kSendResultAgain);
  {
    platform::MutexLock lock(mutex_);
    scratch_->isCalledSendOnlineProcessResult = false;
    forgetLastExchange(*scratch_);
    scratch_->isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = false;
    scratch_->isDeviceRequireLowOutputFreq = false;
  }
  const std::string prefix = "GlobalEmvEnum_ErrorType_InvalidInput: Invalid ";
  const std::string time = textOf(input, "terminalTime");
  if (!input.contains("terminalTime") || !isTerminalTime(time)) return inputError(46, prefix + "terminalTime");
  // Each time-out is required and must fit the two bytes it is sent in.
  static constexpr const char* kTimeouts[] = {"checkCardTimeout", "setAmountTimeout", "selectApplicationTimeout",
                                              "onlineProcessTimeout", "finalConfirmTimeout"};
  int64_t timeouts[5] = {};
  for (int i = 0; i < 5; ++i) {
    // A missing key yields nullopt directly, so the fallback of 0 is never used. The card-check
    // time-out is stored as soon as it passes, even if a later field is refused.
    const auto t = input.contains(kTimeouts[i]) ? timeoutOf(input, kTimeouts[i], 0) : std::nullopt;
    if (!t) return inputError(46, prefix + kTimeouts[i]);
    timeouts[i] = *t;
    if (i == 0) {
      platform::MutexLock lock(mutex_);
      scratch_->tempCheckCardTimeout = static_cast<int32_t>(*t);
    }
  }
  const bool hasRandom = input.contains("randomNumber");
  const bool hasOrder = input.contains("orderID");
  const std::string random = textOf(input, "randomNumber");
  const std::string order = textOf(input, "orderID");
  if (hasRandom && random.size() % 2 != 0) return inputError(46, prefix + "hex format 1");
  if (hasOrder && order.size() % 2 != 0) return inputError(46, prefix + "hex format 2");
  // A missing emvOption means 0. A present value that asInt cannot read becomes -1 and is refused,
  // like anything above 3. Unlike startEmv, the value goes out as it is rather than through
  // optionByte.
  const int64_t option = input.contains("emvOption") ? input.get("emvOption").asInt(-1) : 0;
  if (option < 0 || option > 3) return inputError(46, prefix + "emvOption");

  Bytes data{0x10, static_cast<uint8_t>(option)};
  append(data, timeBytes(time));
  append(data, presetBlock(*this));
  // A fixed 0x01 comes before the five time-outs. Their order on the wire differs from kTimeouts:
  // the set-amount time-out comes first, then the card-check one.
  data.push_back(0x01);
  appendBE16(data, timeouts[1]);  // set amount
  appendBE16(data, timeouts[0]);  // card check
  appendBE16(data, timeouts[2]);  // application selection
  appendBE16(data, timeouts[3]);  // online process
  appendBE16(data, timeouts[4]);  // final confirmation
  const Bytes orderBytes = hasOrder ? hexBytes(order) : Bytes{};
  const Bytes randomBytes = hasRandom ? hexBytes(random) : Bytes{};
  data.push_back(static_cast<uint8_t>(orderBytes.size()));
  append(data, orderBytes);
  data.push_back(static_cast<uint8_t>(randomBytes.size()));
  append(data, randomBytes);
  {
    // The terminal time is stored and isUsingNewCommandFormat cleared only after every field has
    // passed, just before sending.
    platform::MutexLock lock(mutex_);
    scratch_->tempTerminalTime = time;
    scratch_->isUsingNewCommandFormat = false;
  }
  sendCommand(kCmdSet_StartEmvWithOtherData_0x87, std::move(data));
}

void RezOvodu0Controller::selectApplication(int32_t index) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SelectApplicationList_0x06)) return;
  bool inRange;
  {
    platform::MutexLock lock(mutex_);
    // The index is zero-based and must be below the list length last stored. A valid choice clears
    // that length, so a second selection is refused until a new list is stored.
    inRange = index >= 0 && index < scratch_->numOfApplicationList;
    if (inRange) scratch_->numOfApplicationList = 0;
  }
  if (!inRange) return inputError(48, kERange);
  // The reader gets the index plus one, so index 0 goes out as 0x01. The byte 0x00 is what
  // cancelSelectApplication sends.
  sendCommand(kCmdSet_SelectApplicationList_0x06, Bytes{static_cast<uint8_t>(index + 1)});
}

void RezOvodu0Controller::cancelSelectApplication() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SelectApplicationList_0x06)) return;
  {
    platform::MutexLock lock(mutex_);
    // Cancelling also clears the list length, so a selectApplication after it is refused.
    scratch_->numOfApplicationList = 0;
  }
  sendCommand(kCmdSet_SelectApplicationList_0x06, Bytes{0x00});
}

void RezOvodu0Controller::sendPinEntryResult(const std::string& pin) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnteringPin_0x0A)) return;
  // A non-digit would otherwise go out as a 0 in its place.
  if (!allDigits(pin)) return inputError(47, "GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric");
  Bytes data;
  // Each digit becomes one byte of its value: "1234" goes out as 0x01 0x02 0x03 0x04. An empty PIN
  // passes allDigits and sends an empty payload.
  for (char c : pin) data.push_back(static_cast<uint8_t>(c - '0'));
  sendCommand(kCmdSet_EnteringPin_0x0A, std::move(data));
}

void RezOvodu0Controller::bypassPinEntry() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnteringPin_0x0A)) return;
  // 0xFF here and 0xFE in cancelPinEntry lie outside the digit bytes 0..9.
  sendCommand(kCmdSet_EnteringPin_0x0A, Bytes{0xFF});
}

void RezOvodu0Controller::cancelPinEntry() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnteringPin_0x0A)) return;
  sendCommand(kCmdSet_EnteringPin_0x0A, Bytes{0xFE});
}

void RezOvodu0Controller::sendServerConnectivity(bool isConnected) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_RequestCheckOnlineConnectivity_0x0C)) return;
  // The byte is inverted against the flag: connected goes out as 0x00, and not connected as 0x01.
  sendCommand(kCmdSet_RequestCheckOnlineConnectivity_0x0C, Bytes{static_cast<uint8_t>(isConnected ? 0x00 : 0x01)});
}

void RezOvodu0Controller::sendOnlineProcessResult(const std::optional<std::string>& tlv) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_GetDataFromServer_0x12)) return;
  const std::string text = tlv.value_or("");
  {
    platform::MutexLock lock(mutex_);
    // The text is kept so sendOnlineProcessResultAgain can send the same bytes again. A nullopt or
    // empty result sends an empty payload.
    scratch_->tempOnlineProcessResult = text;
    scratch_->isCalledSendOnlineProcessResult = true;
  }
  sendCommand(kCmdSet_GetDataFromServer_0x12, text.empty() ? Bytes{} : hexBytes(text));
}

void RezOvodu0Controller::sendOnlineProcessResultAgain() {
  std::string text;
  {
    platform::MutexLock lock(mutex_);
    // Nothing is resent unless sendOnlineProcessResult has run since startEmv last cleared the
    // flag. This path skips isPassedCheckingBeforeSendCommand.
    if (!scratch_->isCalledSendOnlineProcessResult) return;
    text = scratch_->tempOnlineProcessResult;
  }
  performSelector_stopAudioAfterPressedHome(10.0);
  sendCommand(kCmdSet_GetDataFromServer_0x12, text.empty() ? Bytes{} : hexBytes(text));
}

void RezOvodu0Controller::sendReferProcessResult(int32_t referralResult) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_Referral_0x1C)) return;
  // Only 97 maps to 0x01. Every other value sends 0x00, and cancelReferProcess sends 0x02.
  sendCommand(kCmdSet_Referral_0x1C, Bytes{static_cast<uint8_t>(referralResult == 97 ? 0x01 : 0x00)});
}

void RezOvodu0Controller::cancelReferProcess() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_Referral_0x1C)) return;
  sendCommand(kCmdSet_Referral_0x1C, Bytes{0x02});
}

void RezOvodu0Controller::sendFinalConfirmResult(bool isConfirmed) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_FinalConfirm_0x24)) return;
  // 0x00 means confirmed and 0x01 refused, the same inverted pattern that sendVerifyIDResult uses.
  sendCommand(kCmdSet_FinalConfirm_0x24, Bytes{static_cast<uint8_t>(isConfirmed ? 0x00 : 0x01)});
}

void RezOvodu0Controller::sendTerminalTime(const std::string& terminalTime) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_TerminalTime_0x80)) return;
  if (!isTerminalTime(terminalTime)) return inputError(49, kETime);
  // Unlike the start commands, the payload is the six time bytes alone, with no 0x10 in front.
  sendCommand(kCmdSet_TerminalTime_0x80, timeBytes(terminalTime));
}

void RezOvodu0Controller::sendVerifyIDResult(bool isSuccess) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_VerifyID_0x44)) return;
  sendCommand(kCmdSet_VerifyID_0x44, Bytes{static_cast<uint8_t>(isSuccess ? 0x00 : 0x01)});
}

// ---- security ----

void RezOvodu0Controller::encryptPin(const std::string& pin, const std::string& pan) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_encryptPin_0x40)) return;
  std::string panText = pan;
  // The PAN is padded with trailing '0's to 20 digits and the PIN to 12. The length bytes hold the
  // lengths before padding. PAN "1234567890123456" with PIN "1234" gives 0x10 0x10, then ten PAN
  // bytes ending 0x56 0x00 0x00, then 0x04 and 0x12 0x34 0x00 0x00 0x00 0x00. Longer texts are not
  // cut.
  if (panText.size() < 20) panText.append(20 - panText.size(), '0');
  std::string pinText = pin;
  if (pinText.size() < 12) pinText.append(12 - pinText.size(), '0');
  Bytes data{0x10, static_cast<uint8_t>(pan.size())};
  append(data, hexBytes(panText));
  data.push_back(static_cast<uint8_t>(pin.size()));
  append(data, hexBytes(pinText));
  sendCommand(kCmdSet_encryptPin_0x40, std::move(data));
}

namespace {
// A piece is 480 hex digits, which is 240 bytes. The piece count travels in one byte of
// blockPayload, so there can be at most 255 pieces.
constexpr size_t kBlockDigits = 480;
constexpr size_t kMaxBlocks = 255;

// The text in pieces of 480 hex digits (an empty text is one empty piece);
// nullopt when more than 255 pieces would be needed.
std::optional<platform::Array> blocksOf(const std::string& hex) {
  platform::Array pieces;
  size_t at = 0;
  // The do-while turns an empty text into one empty piece. 1000 digits give three pieces of 480,
  // 480 and 40. Anything over 255 × 480 = 122400 digits yields nullopt.
  do {
    if (pieces.size() == kMaxBlocks) return std::nullopt;
    pieces.emplace_back(hex.substr(at, kBlockDigits));
    at += kBlockDigits;
  } while (at < hex.size());
  return pieces;
}
}  // namespace

void RezOvodu0Controller::encryptData(const std::string& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_encryptData_0x42)) return;
  auto pieces = blocksOf(data);
  if (!pieces) return inputError(49, kELong);
  {
    // Progress is reset before the first send: the 1-based index starts at 1 and the result buffer
    // is emptied. Only the first piece is sent here; the rest go out through
    // sendCommand_encryptData.
    platform::MutexLock lock(mutex_);
    scratch_->tempEncryptDataResult.clear();
    scratch_->currSendEncryptDataIndex = 1;
    scratch_->tempEncryptDataInputArray = std::move(*pieces);
  }
  sendCommand_encryptData(1);
}

namespace {
// [10, pieces, block] and the piece in turn; nullopt past the last piece.
std::optional<Bytes> blockPayload(RezOvodu0_CmdTempData& t, int32_t blockIndex) {
  // The piece is chosen by currSendEncryptDataIndex, while the block byte is written from
  // blockIndex, so the caller keeps the two in step. An index outside the stored pieces gives
  // nullopt.
  const int64_t at = static_cast<int64_t>(t.currSendEncryptDataIndex) - 1;
  if (at < 0 || at >= static_cast<int64_t>(t.tempEncryptDataInputArray.size())) return std::nullopt;
  // Payload: 0x10, the piece count, the block number and the piece bytes. Block 1 of 3 starts 0x10
  // 0x03 0x01.
  Bytes data{0x10, static_cast<uint8_t>(t.tempEncryptDataInputArray.size()), static_cast<uint8_t>(blockIndex)};
  append(data, hexBytes(t.tempEncryptDataInputArray[static_cast<size_t>(at)].asString()));
  return data;
}
}  // namespace

void RezOvodu0Controller::sendCommand_encryptData(int32_t blockIndex) {
  std::optional<Bytes> data;
  {
    platform::MutexLock lock(mutex_);
    data = blockPayload(*scratch_, blockIndex);
  }
  // Past the last piece nothing is sent and no error is reported.
  if (data) sendCommand(kCmdSet_encryptData_0x42, std::move(*data));
}

void RezOvodu0Controller::updateCAPK(const Bytes& capk) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CAPK_updateCAPK_0x68)) return;
  // The CAPK bytes are turned into hex so they can be split the same way as in encryptData. Both
  // use the same scratch fields, so starting one resets the other's progress.
  auto pieces = blocksOf(GA_TransportToolbox::nsDataToHexString(capk));
  if (!pieces) return inputError(49, kELong);
  {
    platform::MutexLock lock(mutex_);
    scratch_->tempEncryptDataResult.clear();
    scratch_->currSendEncryptDataIndex = 1;
    scratch_->tempEncryptDataInputArray = std::move(*pieces);
  }
  sendCommand_updateCAPK(1);
}

void RezOvodu0Controller::sendCommand_updateCAPK(int32_t blockIndex) {
  std::optional<Bytes> data;
  {
    platform::MutexLock lock(mutex_);
    data = blockPayload(*scratch_, blockIndex);
  }
  if (data) sendCommand(kCmdSet_CAPK_updateCAPK_0x68, std::move(*data));
}

// ---- chip card and APDU ----

void RezOvodu0Controller::powerOnIcc() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PowerOnIcc_0x26)) return;
  {
    platform::MutexLock lock(mutex_);
    // Only the ignore list is cleared; the stored online result is left alone, unlike in the
    // card-check and start commands.
    scratch_->ignoreCmdArray.clear();
  }
  sendCommand(kCmdSet_PowerOnIcc_0x26, Bytes{0x10});
}

void RezOvodu0Controller::powerOffIcc() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PowerOffIcc_0x28)) return;
  sendCommand(kCmdSet_PowerOffIcc_0x28, Bytes{0x10});
}

void RezOvodu0Controller::sendApdu(const std::string& apdu, int32_t apduLength) {
  // A length the two length bytes cannot carry is refused, not cut.
  if (apduLength < 0 || apduLength > 65535 || apdu.size() % 2 != 0) return inputError(49, kEApdu, false);
  // The input checks run before the gate, so a bad APDU is reported even when the gate would
  // refuse.
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_APDU_Send_0x78)) return;
  {
    platform::MutexLock lock(mutex_);
    scratch_->isSendApduWithPkcs7 = false;
  }
  // Payload: the given length as two bytes, then the APDU bytes, with no 0x10. Length 5 with
  // "00A4040000" gives 0x00 0x05 0x00 0xA4 0x04 0x00 0x00. The length is sent as given.
  Bytes data;
  appendBE16(data, apduLength);
  append(data, hexBytes(apdu));
  sendCommand(kCmdSet_APDU_Send_0x78, std::move(data));
}

void RezOvodu0Controller::sendApduWithPkcs7Padding(const std::string& apdu) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_APDU_Send_0x78)) return;
  {
    platform::MutexLock lock(mutex_);
    scratch_->isSendApduWithPkcs7 = true;
  }
  // With PKCS7 padding the two length bytes are always zero; the flag set above records which form
  // was used.
  Bytes data{0x00, 0x00};
  append(data, hexBytes(apdu));
  sendCommand(kCmdSet_APDU_Send_0x78, std::move(data));
}

void RezOvodu0Controller::getKsn() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_getKsn_0x2A)) return;
  sendCommand(kCmdSet_getKsn_0x2A, Bytes{0x10});
}

void RezOvodu0Controller::getEmvCardData() { getEmvCardData(Dictionary{{"checkCardTimeout", 120}}); }

void RezOvodu0Controller::getEmvCardData(const Dictionary& options) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_getEmvCardData_0x2C)) return;
  // The time-out is only stored in scratch; the payload is 0x10 alone.
  const auto timeout = timeoutOf(options, "checkCardTimeout", 120);
  if (!timeout) return inputError(48, kETimeout);
  {
    platform::MutexLock lock(mutex_);
    scratch_->tempCheckCardTimeout = static_cast<int32_t>(*timeout);
  }
  transport()->clearCommandHistory();
  sendCommand(kCmdSet_getEmvCardData_0x2C, Bytes{0x10});
}

void RezOvodu0Controller::getEmvCardNumber() {
  {
    platform::MutexLock lock(mutex_);
    // The flag is set before getEmvCardData runs and stays set even if the gate there refuses.
    isUsingGetEmvCardNumber_ = true;
  }
  getEmvCardData();
}

// ---- CAPK and EMV reports ----

void RezOvodu0Controller::getCAPKList() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CAPK_getCAPKList_0x60)) return;
  sendCommand(kCmdSet_CAPK_getCAPKList_0x60, Bytes{0x10});
}

void RezOvodu0Controller::getCAPKDetail(const Bytes& location) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CAPK_getCAPKDetail_0x64)) return;
  // The CAPK and report commands send 0x10 and then the caller's bytes unchanged, with no length
  // field.
  Bytes data{0x10};
  append(data, location);
  sendCommand(kCmdSet_CAPK_getCAPKDetail_0x64, std::move(data));
}

void RezOvodu0Controller::findCAPKLocation(const Bytes& key) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CAPK_findCAPKLocation_0x66)) return;
  Bytes data{0x10};
  append(data, key);
  sendCommand(kCmdSet_CAPK_findCAPKLocation_0x66, std::move(data));
}

void RezOvodu0Controller::getEmvReportList() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CAPK_getEmvReportList_0x6A)) return;
  sendCommand(kCmdSet_CAPK_getEmvReportList_0x6A, Bytes{0x10});
}

void RezOvodu0Controller::getEmvReport(const Bytes& report) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CAPK_getEmvReport_0x6C)) return;
  Bytes data{0x10};
  append(data, report);
  sendCommand(kCmdSet_CAPK_getEmvReport_0x6C, std::move(data));
}

// ---- contactless ----

void RezOvodu0Controller::powerOnNfc(const std::string& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PowerOnNfc_0x36)) return;
  Bytes payload{0x10};
  append(payload, hexBytes(data));
  sendCommand(kCmdSet_PowerOnNfc_0x36, std::move(payload));
}

void RezOvodu0Controller::powerOffNfc() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PowerOffNfc_0x38)) return;
  sendCommand(kCmdSet_PowerOffNfc_0x38, Bytes{0x10});
}

void RezOvodu0Controller::nfcDataExchange(const std::string& data, int32_t dataLength) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_NfcDataExchange_Fast_0x3E)) return;
  Bytes payload{0x10};
  // The length is taken as given, and only its low 16 bits go out, high byte first.
  appendBE16(payload, dataLength);
  append(payload, hexBytes(data));
  sendCommand(kCmdSet_NfcDataExchange_Fast_0x3E, std::move(payload));
}

void RezOvodu0Controller::readFelicaCardData(const std::string& data) {
  // An odd number of hex digits is refused before the gate.
  if (data.size() % 2 != 0) return inputError(49, kEBytes);
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ReadFelicaCardData_0x3C)) return;
  Bytes payload{0x10};
  append(payload, hexBytes(data));
  sendCommand(kCmdSet_ReadFelicaCardData_0x3C, std::move(payload));
}

// ---- ZOZOV APDU exchange ----

void RezOvodu0Controller::zozovExchangeApdu(const std::string& apdu) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ExchangeApdu_0x76)) return;
  // A fixed five-byte header, then the APDU byte count in two bytes, then the APDU. "00A40400"
  // gives 0x10 0x1B 0xFF 0x00 0x00 0x00 0x04 0x00 0xA4 0x04 0x00.
  Bytes data{0x10, 0x1B, 0xFF, 0x00, 0x00};
  appendBE16(data, static_cast<int64_t>(apdu.size() / 2));
  append(data, hexBytes(apdu));
  sendCommand(kCmdSet_ExchangeApdu_0x76, std::move(data));
}

void RezOvodu0Controller::zozovBatchExchangeApdu(const Dictionary& apdus) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ExchangeApdu_0x76)) return;
  {
    platform::MutexLock lock(mutex_);
    // The earlier batch and the counters are cleared first. The dictionary is then used up one
    // entry per send by sendOneCommandFromBatch; only the first entry goes out here.
    scratch_->clearBatchDataTempValue();
    scratch_->totalNumberOfBatch = static_cast<int32_t>(apdus.size());
    scratch_->currNumOfSentBatch = 0;
    scratch_->currNumOfReceicedBatch = 0;
    scratch_->batchDataDict = apdus;
  }
  sendOneCommandFromBatch(kCmdSet_ExchangeApdu_0x76);
}

void RezOvodu0Controller::sendOneCommandFromBatch(LegacyCmd cmdName) {
  Bytes data;
  {
    platform::MutexLock lock(mutex_);
    auto& batch = scratch_->batchDataDict;
    // An empty batch sends nothing and leaves the counters unchanged.
    if (batch.empty()) return;
    // The first remaining entry: batches go out in the order they were given.
    const std::string key = batch.begin()->first;
    const platform::Value entry = batch.get(key);
    batch.erase(key);
    scratch_->currKeyOfSentBatch = 0;
    scratch_->currKeyOfSentBatchName = key;
    const platform::Array* parts = entry.array();
    // Each entry is read as an array of up to three hex texts. Missing parts, or an entry that is
    // not an array, become empty texts.
    std::string first = parts && parts->size() > 0 ? (*parts)[0].asString() : std::string();
    const std::string second = parts && parts->size() > 1 ? (*parts)[1].asString() : std::string();
    const std::string third = parts && parts->size() > 2 ? (*parts)[2].asString() : std::string();
    // A one-character first part is padded, so "5" becomes "05" and makes a whole byte.
    if (first.size() == 1) first = "0" + first;
    // Header 0x10 0x21 0xFF 0x00 0x00, then the third part's byte count plus 8 in two bytes, then
    // the three parts. A third part "A1B2" gives the length 0x00 0x0A.
    data = Bytes{0x10, 0x21, 0xFF, 0x00, 0x00};
    appendBE16(data, static_cast<int64_t>(third.size() / 2) + 8);
    append(data, hexBytes(first));
    append(data, hexBytes(second));
    append(data, hexBytes(third));
    ++scratch_->currNumOfSentBatch;
  }
  sendCommand(cmdName, std::move(data));
}

// ---- the reader's command format ----

bool RezOvodu0Controller::isCheckedDeviceCommandFormat(const std::string& cmdName) {
  {
    platform::MutexLock lock(mutex_);
    // Any stored commandFormat other than -1 counts as checked. Otherwise the command name is
    // remembered and the state set to waiting before the probe goes out, and false tells the
    // caller not to send now.
    if (scratch_->unifiedDeviceInfoDict.get("commandFormat").asInt(-1) != -1) return true;
    scratch_->tempCmdNameAfterCheckedDeviceCommandFormat = cmdName;
    state_ = kWaitingForResponse;
  }
  getNewDeviceInfo();
  return false;
}

void RezOvodu0Controller::getNewDeviceInfo() {
  // The probe is the firmware-version command, with a payload the toolbox builds from an empty
  // list.
  sendCommand(kCmdSet_CheckFirmwareVersion_0x50, GA_TransportToolbox::buildMappingByteCommandFormat({}, false));
}

void RezOvodu0Controller::sendCommandAfterCheckedDeviceCommandFormat() {
  // Timers stop and the state returns to idle before the remembered command is looked at. clear()
  // after the move leaves the field empty, whatever the moved-from string still holds.
  stopTimerInAllThread();
  std::string name;
  {
    platform::MutexLock lock(mutex_);
    state_ = kIdle;
    name = std::move(scratch_->tempCmdNameAfterCheckedDeviceCommandFormat);
    scratch_->tempCmdNameAfterCheckedDeviceCommandFormat.clear();
  }
  // Only a remembered GetDeviceInfo is re-sent; any other name is dropped.
  if (name == kCmdSet_GetDeviceInfo_0x08) getDeviceInfo();
}

void RezOvodu0Controller::setCommandFormat(int32_t format) {
  platform::MutexLock lock(mutex_);
  // Once a format other than -1 is stored, isCheckedDeviceCommandFormat returns true without
  // probing. productName is stored at the same time.
  scratch_->unifiedDeviceInfoDict.set("commandFormat", format);
  scratch_->unifiedDeviceInfoDict.set("productName", "RezOvodu");
}

bool RezOvodu0Controller::isSupportNewCommandFormat() const {
  platform::MutexLock lock(mutex_);
  // A missing format reads as -1 and counts as not supporting the new format; only 1 does.
  return scratch_->unifiedDeviceInfoDict.get("commandFormat").asInt(-1) == 1;
}

bool RezOvodu0Controller::isReceivedNewCommandFormat() const {
  platform::MutexLock lock(mutex_);
  // Decided by the resend byte last received: 0x80 means the reply came in the new format.
  return scratch_->currReceivedResendByte == 0x80;
}

void RezOvodu0Controller::appendAdditionalDataByte(Bytes& data, uint8_t mappingByte, const std::string& cmdName) const {
  // 0x10 is always written. 0x11 and the mapping byte follow only when the new format is in use
  // and the command is the card check or the start with data, giving 0x10 0x11 and the mapping
  // byte.
  data.push_back(0x10);
  platform::MutexLock lock(mutex_);
  if (scratch_->isUsingNewCommandFormat &&
      (cmdName == kCmdSet_CheckCardStatus_0x7A || cmdName == kCmdSet_StartEmvWithOtherData_0x87)) {
    data.push_back(0x11);
    data.push_back(mappingByte);
  }
}

bool RezOvodu0Controller::isCurrCmdSendByNewCommandFormat() const {
  platform::MutexLock lock(mutex_);
  // Same condition as appendAdditionalDataByte, applied to the command now in flight.
  return scratch_->isUsingNewCommandFormat && (scratch_->currCmdName == kCmdSet_CheckCardStatus_0x7A ||
                                            scratch_->currCmdName == kCmdSet_StartEmvWithOtherData_0x87);
}

// ---- amount ----

bool RezOvodu0Controller::setAmount(const Dictionary& amountData) {
  // Validation builds the full amount data. An invalid amount has therefore already scheduled its
  // error callback, and may have set the state to idle, before false comes back.
  if (!isAmountValid(amountData)) return false;
  bool requested;
  {
    platform::MutexLock lock(mutex_);
    // Without a pending request from the reader, the amount is only stored as the preset, which
    // presetBlock later puts into the start command.
    requested = scratch_->amountDataDict.contains("kKey_AmountDataDict_isRequestSetAmountByDevice");
  }
  if (!requested) {
    // Kept for the start command or the reader's request; nothing is sent now,
    // so the command in flight keeps its timers.
    platform::MutexLock lock(mutex_);
    scratch_->amountDataDict.set("kKey_AmountDataDict_PresetAmountDict", amountData);
    return true;
  }
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SetAmount_0x04)) return false;
  // The data is built a second time for sending. The request flag is removed only after this
  // succeeds, so a later setAmount without a new request is stored as a preset again.
  auto data = getAmountCommandData(amountData);
  if (!data) return false;
  {
    platform::MutexLock lock(mutex_);
    scratch_->amountDataDict.erase("kKey_AmountDataDict_isRequestSetAmountByDevice");
  }
  sendCommand(kCmdSet_SetAmount_0x04, std::move(*data));
  return true;
}

void RezOvodu0Controller::cancelSetAmount() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_SetAmount_0x04)) return;
  // Cancel is the single byte 0xF4 under the same command.
  sendCommand(kCmdSet_SetAmount_0x04, Bytes{0xF4});
}

bool RezOvodu0Controller::isAmountValid(const Dictionary& amountData) {
  // Not a pure check: a failing amount stores its error, schedules the callback and may set the
  // state to idle.
  return getAmountCommandData(amountData).has_value();
}

namespace {
uint8_t transactionTypeByte(int64_t type) {
  // Maps the known transaction types to their byte. Any other value becomes 0xFF and is sent as it
  // is, since getAmountCommandData does not refuse it.
  switch (type) {
    case 89: return 0x04;
    case 90: return 0x08;
    case 91: return 0x02;
    case 92: return 0x06;
    case 93: return 0x10;
    case 94: return 0x12;
    case 95: return 0x14;
    default: return 0xFF;
  }
}

// Twelve digits as six BCD bytes.
Bytes bcd(const std::string& digits) { return hexBytes(digits); }
}  // namespace

std::optional<Bytes> RezOvodu0Controller::getAmountCommandData(const Dictionary& amountData) {
  // On failure the error is stored and its callback scheduled. toIdle is true for the currency
  // errors and the amount-not-accepted and cashback-not-accepted errors, and false for the range
  // errors.
  auto fail = [this](int32_t type, std::string message, bool toIdle) -> std::optional<Bytes> {
    {
      platform::MutexLock lock(mutex_);
      scratch_->setAmountErrorType = type;
      scratch_->setAmountErrorMessage = std::move(message);
      if (toIdle) state_ = kIdle;
    }
    performSelector_onErrorForSetAmount();
    return std::nullopt;
  };
  const std::string currency = textOf(amountData, "currencyCode");
  // A missing amount or cashback counts as "0".
  const std::string amount = amountData.contains("amount") ? textOf(amountData, "amount") : "0";
  const std::string cashback = amountData.contains("cashbackAmount") ? textOf(amountData, "cashbackAmount") : "0";
  const int64_t type = amountData.get("transactionType").asInt(-1);

  // The currency code must be numeric, below 10000, at least three characters long and have a
  // known minor unit, checked in that order.
  if (!GA_TransportToolbox::isNumeric(currency))
    return fail(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid currencyCode 2", true);
  const int64_t code = platform::Value(currency).asInt();
  if (code >= 10000) return fail(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid currencyCode 1", true);
  if (currency.size() < 3)
    return fail(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: [currencyCode length] < 3", true);
  const int32_t minor = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(static_cast<int32_t>(code));
  if (minor < 0)
    return fail(46, "GlobalEmvEnum_ErrorType_InvalidInput: Do not support currency code: '" + currency + "'.", true);
  const uint8_t typeByte = transactionTypeByte(type);
  const Bytes currencyBytes = hexBytes(currency);

  Bytes data;
  // Types 90 and 92 take no amount: a positive amount is refused, the twelve amount and cashback
  // bytes are zero, and the cashback is not looked at.
  if (type == 90 || type == 92) {
    if (amountValue(amount) > Decimal())
      return fail(50, "GlobalEmvEnum_ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType", true);
    data.assign(12, 0x00);
    append(data, currencyBytes);
    data.push_back(typeByte);
    return data;
  }
  // validateNumberForSetAmount has already stored and scheduled its own error, so only the state
  // is set here.
  if (!validateNumberForSetAmount(amount, static_cast<int32_t>(code))) {
    updateControllerState(kIdle);
    return std::nullopt;
  }
  const Decimal amountDec = amountValue(amount);
  if (!(amountDec > Decimal()))
    return fail(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Amount must be larger than zero.", false);
  // With two minor digits, "12.5" becomes "000000001250" and goes out as 0x00 0x00 0x00 0x00 0x12
  // 0x50.
  const std::string amountDigits = appendLeadingZeroForSetAmount(amount, static_cast<int32_t>(code));
  if (amountDigits.size() > 12)
    return fail(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid amount.", false);
  append(data, bcd(amountDigits));
  // Type 91 needs a positive cashback. The sum is scaled by the minor unit (×100 for 2, ×1000 for
  // 3, otherwise unchanged) before it is checked against kMaxDigits. With two minor digits,
  // 9999999999.99 plus 0.01 gives 1000000000000 and is refused.
  if (type == 91) {
    if (!validateNumberForSetAmount(cashback, static_cast<int32_t>(code))) {
      updateControllerState(kIdle);
      return std::nullopt;
    }
    const Decimal cashbackDec = amountValue(cashback);
    if (!(cashbackDec > Decimal()))
      return fail(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Cashback must be larger than zero.",
                  false);
    Decimal sum = amountDec + cashbackDec;
    if (minor == 3) sum = sum.multiplyByPowerOf10(3);
    if (minor == 2) sum = sum.multiplyByPowerOf10(2);
    if (sum > kMaxDigits)
      return fail(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid amount + cashback.", false);
    const std::string cashbackDigits = appendLeadingZeroForSetAmount(cashback, static_cast<int32_t>(code));
    if (cashbackDigits.size() > 12)
      return fail(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid cashback.", false);
    append(data, bcd(cashbackDigits));
  } else {
    // Other types send six zero cashback bytes, and a positive cashback is refused.
    append(data, Bytes(6, 0x00));
    if (amountValue(cashback) > Decimal())
      return fail(51, "GlobalEmvEnum_ErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType", true);
  }
  // After the six amount bytes and six cashback bytes, the data ends with the currency bytes and
  // the type byte.
  append(data, currencyBytes);
  data.push_back(typeByte);
  return data;
}

bool RezOvodu0Controller::validateNumberForSetAmount(const std::string& number, int32_t currencyCode) {
  auto fail = [this](int32_t type, std::string message) {
    {
      platform::MutexLock lock(mutex_);
      scratch_->setAmountErrorType = type;
      scratch_->setAmountErrorMessage = std::move(message);
    }
    performSelector_onErrorForSetAmount();
    return false;
  };
  // One '.' and one ',' may both appear. They are stripped before the digit test, so "1,000.5"
  // passes here.
  if (countOccurencesOfString(number, ".") > 1 || countOccurencesOfString(number, ",") > 1)
    return fail(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Only accept one '.' or ','.");
  std::string digits;
  for (char c : number)
    if (c != '.' && c != ',') digits.push_back(c);
  if (!allDigits(digits)) return fail(47, "GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric");
  const int32_t minor = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(currencyCode);
  // Only the first separator found, in the order '.', ',', sets the decimal places, counted from
  // it to the end. "12.345" has 3 places and is refused for a currency with 2 minor digits.
  for (char sep : {'.', ','}) {
    const size_t at = number.find(sep);
    if (at == std::string::npos) continue;
    const int64_t places = static_cast<int64_t>(number.size() - at) - 1;
    if (places > minor) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid decimal places. Maximum decimal "
                    "places of currency code %d is %d.",
                    currencyCode, minor);
      return fail(49, text);
    }
    break;
  }
  // The separators are already gone, so the value is the digits read as one integer.
  // "1234567890.12" reads as 123456789012, the largest value that still passes kMaxDigits. An
  // empty text reads as zero.
  const Decimal value = Decimal::parse(digits.empty() ? "0" : digits).value_or(Decimal());
  if (value.isNegative() || value > kMaxDigits) return fail(48, kERange);
  return true;
}

std::string RezOvodu0Controller::appendLeadingZeroForSetAmount(const std::string& amount, int32_t currencyCode) {
  const int32_t minor = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(currencyCode);
  // Minor units 3 and 0 are kept as they are; any other value, including 1, formats with two
  // places.
  const int places = minor == 3 ? 3 : minor == 0 ? 0 : 2;
  std::string digits;
  // The value is formatted, the separators are stripped, leading zeros are dropped and the rest is
  // padded to twelve digits. Zero becomes twelve '0's. A longer result is not cut;
  // getAmountCommandData checks the length.
  for (char c : amountValue(amount).toFixed(places))
    if (c != '.' && c != ',') digits.push_back(c);
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "" : digits.substr(first);
  if (digits.size() < 12) digits.insert(0, 12 - digits.size(), '0');
  return digits;
}

void RezOvodu0Controller::performSelector_onErrorForSetAmount() {
  auto loop = platform::RunLoop::current();
  // A pending callback is cancelled first, so only the latest error is delivered, after a delay
  // derived from the frequency last received.
  loop->cancelPerforms(this, kAmountError);
  const double delay = getDelayByReceivedFrequency(transport()->receivedFrequency(), 1005);
  // shared_from_this keeps the controller alive until the callback runs. It requires the
  // controller to be owned by a shared_ptr.
  auto self = shared_from_this();
  loop->performAfter(this, kAmountError, [self] { self->triggerCallback_onErrorForSetAmount(); },
                     platform::fromSeconds(delay));
}

void RezOvodu0Controller::triggerCallback_onErrorForSetAmount() {
  int32_t type;
  std::string message;
  {
    platform::MutexLock lock(mutex_);
    // The type and message are read when the callback fires, so an error stored after scheduling
    // but before firing is the one delivered.
    type = scratch_->setAmountErrorType;
    message = scratch_->setAmountErrorMessage;
  }
  deliverError(type, std::move(message));
}
