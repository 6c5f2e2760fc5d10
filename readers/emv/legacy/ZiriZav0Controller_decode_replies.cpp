// ZiriZav0Controller's reply decoder: the replies of a card transaction —
// waiting for and reading a card, the reader's requests during the EMV
// dialogue, amounts, PIN results and the transaction result.
#include <cctype>

#include "platform/foundation/decimal.h"
#include "platform/foundation/operation_queue.h"
#include "readers/emv/legacy/ZiriZav0Controller_decode.h"
#include "readers/emv/transport/transport_toolbox.h"

using enum LegacyCmd;

using platform::Array;
using platform::Bytes;
using platform::Decimal;
using platform::Dictionary;

namespace {

// Names passed with the two delayed calls scheduled below, one for the transaction result and one
// for the ID check.
constexpr const char* kReturnTransactionResult = "performSelector_onReturnTransactionResult";
constexpr const char* kVerifyId = "performSelector_onRequestVerifyID";

using Event = std::function<void(ZiriZav0ControllerDelegate&)>;

// Replies that only report a step of the reader: state Idle and one event.
struct Announcement {
  LegacyCmd name;
  // Run against the delegate by deliver; it may capture values copied from temp_ before the table
  // is built.
  Event event;
};

// True only for a nonempty text of ASCII digits; the unsigned char cast keeps isdigit defined for
// bytes above 127.
bool allDecimal(const std::string& text) {
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !text.empty();
}

// Twelve minor-unit digits with the point d places from the end, as the
// reader's amount texts show them ("000000001234", 2 -> "12.34"); for d = 0
// the digits keep the point at their end.
std::string amountText(const std::string& minorUnits, int32_t d) {
  // No scaling for d = 0: the digits pass through with a trailing point, e.g. "000000001234" ->
  // "000000001234.".
  if (d == 0) return minorUnits + ".";
  // A text Decimal::parse rejects falls back to a default-constructed Decimal; the shift by -d
  // moves the point, e.g. 1234 with d = 2 -> 12.34, and toFixed(d) writes d fraction digits.
  const Decimal value = Decimal::parse(minorUnits).value_or(Decimal()).multiplyByPowerOf10(-d);
  return value.toFixed(d);
}

// The first two hex digits read as a decimal number (the reader writes small
// versions as 00 to 09); 0 when they are not digits.
int32_t leadingNumber(const std::string& hex) {
  // Stops at the first non-digit, so "0A.." gives 0 and "12.." gives 12; an empty text gives 0.
  int32_t n = 0;
  for (size_t i = 0; i < hex.size() && i < 2 && std::isdigit(static_cast<unsigned char>(hex[i])); ++i)
    n = n * 10 + (hex[i] - '0');
  return n;
}

}  // namespace

// Returns false only when no branch matches the reply name, so another decoder can try the reply;
// every matched reply returns true, including one rejected for being too short.
bool ZiriZav0Controller::decodeCardReply(const Reply& r) {
  const std::string& n = r.name;
  // The swipe flag is read once under the lock so the lambda below captures a copy instead of
  // touching temp_ when the event runs.
  bool swipeMode;
  {
    platform::MutexLock lock(temp_->mutex);
    swipeMode = temp_->isWaitingForCardInSwipeMode;
  }
  // Replies handled the same way: state Idle, then one event; Referral and TerminalTime have empty
  // events, so they only set Idle.
  const Announcement announcements[] = {
      {kCmdSet_RequestSwipeOrInsertCard_0x32,
       [swipeMode](ZiriZav0ControllerDelegate& d) { d.onZiriZav0WaitingForCard(swipeMode ? 196 : 197); }},
      {kCmdSet_RequestInsertCard_0x35, [](ZiriZav0ControllerDelegate& d) { d.onZiriZav0WaitingForCard(200); }},
      {kCmdSet_RequestCheckOnlineConnectivity_0x0D,
       [](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestCheckServerConnectivity(); }},
      {kCmdSet_FinalConfirm_0x25, [](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestFinalConfirm(); }},
      {kCmdSet_ClearDisplayMessage_23, [](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestClearDisplay(); }},
      {kCmdSet_Referral_0x1D, [](ZiriZav0ControllerDelegate&) {}},
      {kCmdSet_TerminalTime_0x81, [](ZiriZav0ControllerDelegate&) {}},
  };
  for (const auto& a : announcements) {
    if (n != a.name) continue;
    updateControllerState(kIdle);
    deliver(a.event);
    return true;
  }

  if (n == kCmdSet_EnteringPin_0x0B) {
    // PIN entry keeps the controller waiting for a response instead of going Idle.
    updateControllerState(kWaitingForResponse);
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestPinEntry(); });
  } else if (n == kCmdSet_StartEMVResult_0x87) {
    updateControllerState(kIdle);
    deliverError(57, "GlobalEmvEnum_ErrorType_DeviceError 87");
  } else if (n == kCmdSet_AmountConfirm_0x30) {
    // A reply with no data byte is reported as a length error and still counts as handled.
    if (r.size() < 1) {
      lengthError(r.idText());
      return true;
    }
    updateControllerState(kIdle);
    // Status 0 means confirmed; any other byte is a refusal.
    const bool confirmed = r.at(0) == 0;
    deliver([confirmed](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnAmountConfirmResult(confirmed); });
  } else if (n == kCmdSet_VerifyID_0x45) {
    // The timers are stopped and the TLV hex kept in temp_ for performSelector_onRequestVerifyID,
    // scheduled with no delay; the controller state is not changed here.
    stopTimerInAllThread();
    {
      platform::MutexLock lock(temp_->mutex);
      temp_->tlvHexString = r.hex;
    }
    // The shared pointer keeps the controller alive until the scheduled call runs.
    auto self = shared_from_this();
    performAfterOnDecoder(kVerifyId, 0.0, [self] { self->performSelector_onRequestVerifyID(); });
  } else if (n == kCmdSet_DisplayMessage_0x21) {
    if (r.size() < 1) {
      lengthError(r.idText());
      return true;
    }
    updateControllerState(kIdle);
    const int32_t index = r.at(0);
    int32_t value = 0;
    // Indexes 2–7 and 9–26 map by adding 97 (2 -> 99, 26 -> 123); 27, 31 and 33 have their own
    // values; 0, 1, 8 and any other index send no event, though the state is still set to Idle.
    if ((index >= 2 && index <= 7) || (index >= 9 && index <= 26)) value = index + 97;
    else if (index == 27) value = 125;
    else if (index == 31) value = 124;
    else if (index == 33) value = 126;
    if (value) deliver([value](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestDisplayText(value); });
  } else if (n == kCmdSet_OutputTransactionResult_0x11) {
    if (r.size() < 1) {
      lengthError(r.idText());
      return true;
    }
    // Result codes to event values; codes 1 and 8 share 73. A code not listed leaves value 0 and
    // resets the controller with an error.
    static const std::pair<int, int32_t> kResults[] = {{0, 72}, {1, 73}, {2, 74}, {3, 75}, {4, 76}, {5, 77},
                                                         {6, 78}, {7, 79}, {8, 73}, {13, 80}, {20, 88}};
    int32_t value = 0;
    for (const auto& [code, v] : kResults)
      if (code == r.at(0)) value = v;
    if (!value) {
      resetWithError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown transaction result (" + Reply::twoHex(r.at(0)) + ")");
      return true;
    }
    {
      platform::MutexLock lock(temp_->mutex);
      auto& t = temp_->tempTransactionResultData;
      // A second byte marks the newer kernel format; its value is the receipt length in bytes.
      t.set("IsNewEmvKernel", r.size() >= 2);
      t.set("ReceiptData", "");
      if (r.size() >= 2 && r.at(1) != 0) {
        // Passed offset 4, just past the status and length bytes, and a count of two hex
        // characters per receipt byte; ReceiptData stays "" if the result is empty.
        const std::string receipt = zz0decode::digits(r.hex, 4, 2u * r.at(1));
        if (!receipt.empty()) t.set("ReceiptData", receipt);
      }
      t.set("TransactionResult", value);
    }
    auto self = shared_from_this();
    // The result data stays in temp_ and is handed on by performSelector_onReturnTransactionResult
    // after a delay of 0.2.
    performAfterOnDecoder(kReturnTransactionResult, 0.2, [self] { self->performSelector_onReturnTransactionResult(); });
  } else if (n == kCmdSet_SetAmount_0x05) {
    // The reply's first hex pair gives the amount command format; an empty reply means version 0.
    const int32_t version = r.size() ? leadingNumber(r.hex) : 0;
    bool send = false, ask = false, confirm;
    {
      platform::MutexLock lock(temp_->mutex);
      temp_->setAmountCommandFormatVersion = version;
      // A preset amount is sent at once as SetAmount_0x04, in the currency-character form when
      // version > 0, and the preset is cleared; otherwise the delegate is asked once, and the flag
      // makes a repeat request while it is set do nothing.
      if (!temp_->presetAmountCmdData.empty()) {
        temp_->isRequestSetAmountByDevice = false;
        temp_->currCmdName = nameOf(kCmdSet_SetAmount_0x04);
        temp_->currCmdID = getCmdIdByCmdName(temp_->currCmdName).value_or(0);
        temp_->currCmdData =
            version > 0 ? temp_->presetAmountCmdDataWithCurrencyCharacters : temp_->presetAmountCmdData;
        temp_->clearPresetAmountDataLocked();
        send = true;
      } else if (!temp_->isRequestSetAmountByDevice) {
        temp_->isRequestSetAmountByDevice = true;
        ask = true;
      }
    }
    // Sending and delivering happen after the lock is released.
    if (send) GenerateCommandUsingTempDataWithIsResendStatus(false);
    if (ask) {
      updateControllerState(kIdle);
      deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestSetAmount(); });
    }
    {
      platform::MutexLock lock(temp_->mutex);
      // Re-read after sending: when currCmdName is SetAmount_0x04, the amount confirmation
      // follows.
      confirm = temp_->currCmdName == kCmdSet_SetAmount_0x04;
    }
    if (confirm) performSelector_onZiriZav0RequestConfirmAmount();
  } else if (n == kCmdSet_DeviceReturnAmount_0x57) {
    decodeAmountReturned(r);
  } else if (n == kCmdSet_PinEntryResult_0x33) {
    if (r.size() < 1) {
      lengthError(r.idText());
      return true;
    }
    updateControllerState(kIdle);
    const uint8_t status = r.at(0);
    // 174 is the fallback: an unknown status delivers an error and then still delivers the PIN
    // result with 174.
    int32_t value = 174;
    switch (status) {
      case 0xF8: value = 173; break;
      case 0xFC: value = 180; break;
      case 0xFD: value = 175; break;
      case 0xFE: value = 174; break;
      case 0xFF: value = 177; break;
      default: deliverError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 33-" + Reply::twoHex(status));
    }
    deliver([value](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPinEntryResult(value, "", ""); });
  } else if (n == kCmdSet_EnteringPinForSwipeCard_0x71) {
    if (r.size() < 1) {
      lengthError(r.idText());
      return true;
    }
    updateControllerState(kIdle);
    const uint8_t status = r.at(0);
    int32_t value = 174;
    std::string epb, ksn;
    switch (status) {
      case 0x00:
        value = 173;
        // Status 0 carries the PIN block and KSN: 16 hex characters from offset 2 and 20 from
        // offset 18, 38 in all; a shorter reply leaves both texts empty.
        if (r.hex.size() >= 38) {
          epb = r.hex.substr(2, 16);
          ksn = r.hex.substr(18, 20);
        }
        break;
      case 0x01: value = 176; break;
      case 0x02: value = 179; break;
      case 0xE1: value = 175; break;
      case 0xE2: value = 179; break;
      case 0xE3: value = 174; break;
      case 0xE4: value = 178; break;
      // As for 0x33, an unknown status reports an error and still delivers the result with 174 and
      // empty texts.
      default: deliverError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 71-" + Reply::twoHex(status));
    }
    deliver([value, epb, ksn](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPinEntryResult(value, epb, ksn); });
  } else {
    return false;
  }
  return true;
}

void ZiriZav0Controller::decodeAmountReturned(const Reply& r) {
  // Timers and temp data are reset first, so even a rejected reply leaves them reset.
  ResetTimerAndResetTempData();
  if (r.hex.size() < 16) return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 57");
  // Layout in hex characters: one skipped, currency code digits at 1–3, twelve amount digits at
  // 4–15, and twelve cashback digits at 16–27 only when the reply has 28 or more.
  const std::string code = r.hex.substr(1, 3);
  const std::string amountDigits = r.hex.substr(4, 12);
  const std::string cashbackDigits = r.hex.size() >= 28 ? r.hex.substr(16, 12) : "";
  // Amounts are BCD: any other digit is as malformed as a short reply.
  if (!allDecimal(code) || !allDecimal(amountDigits) || (!cashbackDigits.empty() && !allDecimal(cashbackDigits)))
    return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 57");
  // The code is known to be three digits here, so stoi cannot throw; a negative minor unit means
  // the currency is not supported.
  const int32_t d = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(std::stoi(code));
  if (d < 0)
    return deliverError(46, "GlobalEmvEnum_ErrorType_InvalidInput: Do not support currency code: '" + code + "'.");
  const std::string amount = amountText(amountDigits, d);
  std::string cashback;
  if (!cashbackDigits.empty()) cashback = amountText(cashbackDigits, d);
  else cashback = d == 0 ? "0" : Decimal().toFixed(d);
  Dictionary result{{"amount", amount}, {"cashback", cashback}, {"currencyCode", code}};
  deliver([result](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnAmount(result); });
}

// ---- card check and application list (joined replies) ----

void ZiriZav0Controller::decodeCheckCard(const std::string& assembled) {
  const Bytes b = GA_TransportToolbox::hexStringToBytes(assembled);
  if (b.empty()) return lengthError("7B");
  const int8_t code = static_cast<int8_t>(b[0]);
  // Statuses 0..7 index the table. Statuses 4 and 7 (values 39 and 42) carry a track data packet
  // in the remaining bytes, and the others report an empty dictionary. int8_t makes bytes above
  // 0x7F negative, so they fall through to the error.
  static const int32_t kValues[] = {35, 36, 37, 38, 39, 41, 40, 42};
  if (code >= 0 && code <= 7) {
    const int32_t value = kValues[code];
    if (value == 39 || value == 42) return deliverCheckCardResult(value, Bytes(b.begin() + 1, b.end()));
    updateControllerState(kIdle);
    return deliver([value](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnCheckCardResult(value, Dictionary{}); });
  }
  updateControllerState(kIdle);
  // 0x0A confirms a cancel; any other status is an unknown-status error after Idle.
  if (code == 0x0A) return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnCancelCheckCardResult(true); });
  deliverError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 2");
}

void ZiriZav0Controller::deliverCheckCardResult(int32_t result, const Bytes& packet) {
  const Dictionary decoded = packet.empty() ? Dictionary{}
                                            : GA_TransportToolbox::decodeTrackDataPacketFormat(packet, 7).value_or(Dictionary{});
  if (const auto* error = decoded.find("Error"))
    return resetWithError(55, "GlobalEmvEnum_ErrorType_CommError - " + error->asString());
  Dictionary card = decoded;
  // These keys are dropped from what the delegate sees; serviceCode is put back below.
  for (const char* key : {"cardHolderName", "track1length", "track2length", "track3length", "serviceCode"}) card.erase(key);
  if (const auto* code = decoded.find("serviceCode")) {
    std::string text = code->asString();
    // A four-character service code loses its first character, e.g. "0201" -> "201"; other lengths
    // pass through unchanged.
    if (text.size() == 4) text = text.substr(1);
    card.set("serviceCode", text);
  }
  updateControllerState(kIdle);
  transport()->clearCommandHistory();
  deliver([result, card](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnCheckCardResult(result, card); });
}

void ZiriZav0Controller::decodeApplicationList(const std::string& assembled) {
  const Bytes b = GA_TransportToolbox::hexStringToBytes(assembled);
  if (b.size() < 2) return lengthError("07");
  // Byte 0 is the number of applications, byte 1 this piece's index.
  const int32_t count = b[0];
  const int32_t index = b[1];
  std::shared_ptr<platform::Thread> timer;
  {
    platform::MutexLock lock(temp_->mutex);
    const int32_t last = temp_->currCmdPieceNumForSelectApplication;
    // The counter holds the last piece taken: a repeated index is dropped, and after a taken piece
    // only the next index is accepted; with the counter at 0 or below, any index is accepted.
    if (index == last || (last > 0 && index != last + 1)) return;
    temp_->numOfApplicationList = count;
    temp_->currCmdPieceNumForSelectApplication = index;
    // Piece 1 only starts a new list and holds no name.
    if (index == 1) {
      temp_->selectApplicationArray.clear();
      return;
    }
    std::string name;
    // Name bytes run from offset 2 up to a zero byte, the end of the data or 40 bytes.
    for (size_t i = 2; i < b.size() && i < 42 && b[i] != 0; ++i) name.push_back(static_cast<char>(b[i]));
    temp_->selectApplicationArray.push_back(name);
    if (index == count) {
      // After the last piece the counter drops to -7, so the next list is accepted from any index.
      temp_->currCmdPieceNumForSelectApplication = -7;
    } else {
      // More pieces are due, so a timer is started on the timer thread and no event is sent yet.
      temp_->timerInfoDict = LegacyTimerInfo{true, platform::Clock::current().ticks(), 0, 2.0f};
      timer = temp_->timerThread();
    }
  }
  auto self = shared_from_this();
  if (timer) {
    platform::performOn(timer, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
    return;
  }
  updateControllerState(kIdle);
  // The list is copied when the event runs.
  deliver([self](ZiriZav0ControllerDelegate& d) {
    Array list;
    {
      platform::MutexLock lock(self->temp_->mutex);
      list = self->temp_->selectApplicationArray;
    }
    d.onZiriZav0RequestSelectApplication(list);
  });
}
