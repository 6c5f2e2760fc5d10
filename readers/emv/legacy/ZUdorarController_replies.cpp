// The swiper driver's reply dispatcher: every validated reply of the reader
// lands in DecodeCommandData, is named by its id and handled by what it is
// and by the command in flight. Every read is bounded by the reply's data.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/foundation/log.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"
#include "readers/emv/legacy/ZUdorarController.h"

using enum LegacyCmd;

using platform::Bytes;
using platform::Dictionary;
using TB = GA_TransportToolbox;

namespace {

// Hex text of bytes [from, to) of b: to is clamped to b's size and an empty or inverted range
// gives an empty string, so callers may pass fixed offsets. For example, with a 6-byte b,
// hexSpan(b, 4, 20) returns bytes 4 and 5 only.
std::string hexSpan(const Bytes& b, size_t from, size_t to) {
  to = std::min(to, b.size());
  if (from >= to) return {};
  return TB::nsDataToHexString(Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to)));
}

std::string lower(std::string s) {
  // Each char goes through unsigned char before tolower, because a negative char value passed to
  // tolower is undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upperCased(std::string s) {
  // Same byte-wise conversion as lower, to upper case, with the same unsigned char cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void logReplyLine(std::string_view line) { platform::log::info(kZUdorarLogTag, line); }

// Kinds for reportReadOut, choosing which delegate callback gets the text; any value other than
// kKsn and kFirmware is reported as a battery voltage.
constexpr int kKsn = 0, kFirmware = 1, kBattery = 2;

}  // namespace

std::string ZUdorarController::getCmdNameByCmdID(uint8_t cmdID) const {
  // An id that is absent from the format protocol's command set gives an empty name, which
  // DecodeCommandData reports as "ERROR: NRC".
  return LegacyCommandSet::nameOf(objFormatProtocol_->GetCmdSetDict(), cmdID);
}

// The tests run in order and the first match returns: the reply's name picks the handler, while
// sent (the command in flight) decides how acknowledgements, PIN keys and swipe errors are read.
// currReceivedCmdName is stored before any test, so it is set even when the reply ends in an
// error.
void ZUdorarController::DecodeCommandData(uint8_t cmdID, const Bytes& data, const Dictionary& cmdDataDict) {
  auto& t = *objCmdTempData_;
  const std::string name = getCmdNameByCmdID(cmdID);
  t.currReceivedCmdName = name;
  const std::string sent = t.currCmdName;

  if (name.empty()) return triggerCallback_onError(-1, "ERROR: NRC");
  if (isOneOf(name, {kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A, kCmdSet_ZUdorar_EncryptDataWithWK_0x1A}))
    return decodeEncryption(sent, data);
  if (name == kCmdSet_ZUdorar_ExchangeAPDU_0x1B) {
    stopZUdorarBySystem();
    // The whole reply data, as hex, is the APDU response; the driver is stopped before the
    // delegate hears of it.
    const std::string apdu = TB::nsDataToHexString(data);
    return deliver([apdu](ZUdorarControllerDelegate& d) { d.onApduResponseReceived(apdu); });
  }
  if (name == kCmdSet_ZUdorar_BatchExchangeAPDU_0x21) {
    // Each batch reply is stored under the key of the batch just sent. Until the count reaches
    // totalNumberOfBatch, the timer is stopped and the next batch command goes out. With a total
    // of 3, replies 1 and 2 each send the next one, and reply 3 delivers all three entries.
    t.batchResponseResultDict.set(currKeyOfSentBatch_, TB::nsDataToHexString(data));
    ++t.currNumOfReceicedBatch;
    if (t.currNumOfReceicedBatch != t.totalNumberOfBatch) {
      Timer_StopTimer();
      return sendOneCommandFromBatch(kCmdSet_ZUdorar_BatchExchangeAPDU_0x21);
    }
    // The dictionary is copied before the stop, so what is delivered does not depend on what the
    // stop does to the temp data.
    const Dictionary result = t.batchResponseResultDict;
    stopZUdorarBySystem();
    return deliver([result](ZUdorarControllerDelegate& d) { d.onBatchApduResponseReceived(result); });
  }
  // Any reply with id 0x22 goes to the generic decoder, whatever name the set gives it.
  if (isOneOf(name, {kCmdSet_Generic_0x22, kCmdSet_EncryptData_0x22}) || cmdID == 0x22)
    return decodeGenericReply(data, cmdDataDict);
  // Firmware text by data size: under 4 bytes is decode error 2. Exactly 4 gives three decimal
  // bytes, so 01 02 0A gives "1.2.10" and the fourth byte is ignored. 5 to 8 bytes give the whole
  // data as hex. 9 or more give three decimals, then bytes 5 to 8 in hex, skipping bytes 3 and 4:
  // 01 02 03 xx xx AB CD EF 01 gives "1.2.3.ABCDEF01".
  if (name == kCmdSet_ZUdorar_GetFirmwareVersion_0x00) {
    const size_t n = data.size();
    if (n < 4) {
      logReplyLine("ZUdorarLog_COM_2");
      stopZUdorarBySystem();
      return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(2); });
    }
    char text[64];
    std::string version;
    if (n == 4) {
      std::snprintf(text, sizeof text, "%d.%d.%d", data[0], data[1], data[2]);
      version = text;
    } else if (n <= 8) {
      version = TB::nsDataToHexString(data);
    } else {
      std::snprintf(text, sizeof text, "%d.%d.%d.%02X%02X%02X%02X", data[0], data[1], data[2], data[5], data[6],
                    data[7], data[8]);
      version = text;
    }
    return reportReadOut(version, kFirmware);
  }
  if (name == kCmdSet_ZUdorar_GetKsn_0x02) {
    std::string ksn = TB::nsDataToHexString(data);
    // For client variant 3, a 32-hex-char KSN (16 bytes) keeps only its first 16 chars (8 bytes);
    // every KSN is reported in lower case.
    if (isClientVariant3 && ksn.size() == 32) ksn = ksn.substr(0, 16);
    return reportReadOut(lower(ksn), kKsn);
  }
  if (name == kCmdSet_ZUdorar_GetBatteryVoltage_0x09) {
    if (data.size() < 2) {
      logReplyLine("ZUdorarLog_COM_3");
      stopZUdorarBySystem();
      return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(2); });
    }
    // Millivolts, big-endian, shown in volts with three places: exact in integers.
    const int mv = data[0] * 256 + data[1];
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d", mv / 1000, mv % 1000);
    return reportReadOut(text, kBattery);
  }
  if (name == kCmdSet_ZUdorar_Acknowledgement_0xF1) return decodeAcknowledgement(sent, data);
  if (name == kCmdSet_CPin_PinKeyResponse_0x98) return decodePinKey(sent, data);
  if (name == kCmdSet_CPin_EpbResult_0x99) return decodePinBlock(data);
  // Every name containing kFormatID_ is card data, and it is decoded with its raw id.
  if (name.find("kFormatID_") != std::string::npos) return decodeCardDataForDifferentFormatID(cmdID, data);
  // Swipe error replies are read as such only while a swipe command is in flight; otherwise they
  // fall through to the catch-all decode error 2.
  const bool swipe = isOneOf(sent, {kCmdSet_ZUdorar_SwipeMode_Freq, kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07,
                                    kCmdSet_ZUdorar_SwipeMode_Cmd_WithRandomNumber_0x1C,
                                    kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D,
                                    kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1E_WithAmount,
                                    kCmdSet_CPin_SwipeMode_Freq});
  // Mapping: timeout goes to onTimeout; comm error is 2, CRC error is 1, swipe fail is 0, and any
  // other kSwipeError_ name keeps 6. Each of them stops the driver first.
  if (swipe && name.find("kSwipeError_") != std::string::npos) {
    int32_t code = 6;
    if (name == kSwipeError_TimeoutError) {
      stopZUdorarBySystem();
      return deliver([](ZUdorarControllerDelegate& d) { d.onTimeout(); });
    }
    if (name == kSwipeError_CommError) {
      logReplyLine("ZUdorarLog_ERCD_COM");
      code = 2;
    } else if (name == kSwipeError_CrcError) {
      logReplyLine("ZUdorarLog_ERCD_CRC");
      code = 1;
    } else if (name == kSwipeError_SwipeFailError) {
      code = 0;
    } else {
      logReplyLine("ZUdorarLog_ERCD_UKN");
    }
    stopZUdorarBySystem();
    return deliver([code](ZUdorarControllerDelegate& d) { d.onDecodeError(code); });
  }
  // Any reply not handled above is logged, stops the driver and is reported as decode error 2.
  logReplyLine("ZUdorarLog_ERCD_ELS");
  stopZUdorarBySystem();
  deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(2); });
}

// Order matters. A firmware read made while getting product info, outside blocking mode, is
// consumed silently and its flag is cleared. In blocking mode the text goes to
// blockMode_ResultString and no delegate call is made. Otherwise kind picks the callback.
void ZUdorarController::reportReadOut(const std::string& text, int32_t kind) {
  auto& t = *objCmdTempData_;
  const bool blocking = t.isBlockingCommunication;
  if (kind == kFirmware && !blocking && t.isGettingProductInfo) {
    t.isGettingProductInfo = false;
    stopZUdorarBySystem();
    return;
  }
  stopZUdorarBySystem();
  if (blocking) {
    objCmdTempData_->blockMode_ResultString = text;
    return;
  }
  switch (kind) {
    case kKsn: return deliver([text](ZUdorarControllerDelegate& d) { d.onGetKsnCompleted(text); });
    case kFirmware: return deliver([text](ZUdorarControllerDelegate& d) { d.onGetFirmwareVersionCompleted(text); });
    default: return deliver([text](ZUdorarControllerDelegate& d) { d.onGetBatteryVoltageCompleted(text); });
  }
}

// The long form is told by the frame's length byte (frame[1]) being 0xFF. Otherwise the data size
// picks the layout: 20 bytes are 4 of random number and 16 encrypted; 24 bytes are 8 and 16; 32 or
// more are a 16-byte KSN, a 16-byte encrypted working key and the rest. For example, 40 bytes
// leave 8 bytes of encData. Any other size is a decode error.
void ZUdorarController::decodeEncryption(const std::string&, const Bytes& data) {
  Dictionary result;
  const Bytes frame = transport().receivedAudioData();
  const size_t n = data.size();
  bool ok = true;
  if (frame.size() > 1 && frame[1] == 0xFF) {
    // The long form: a count N at frame byte 4 and N bytes of encrypted data
    // from byte 5; a count past the frame is a malformed reply.
    if (frame.size() > 4 && (frame[3] & 0x80) && frame[4] != 0) {
      const size_t N = frame[4];
      if (5 + N <= frame.size())
        result.set("encData", hexSpan(frame, 5, 5 + N));
      else
        ok = false;
    } else {
      result.set("encData", std::string());
    }
  } else if (n == 20) {
    result.set("randomNumber", hexSpan(data, 0, 4));
    result.set("encData", hexSpan(data, 4, 20));
  } else if (n == 24) {
    result.set("randomNumber", hexSpan(data, 0, 8));
    result.set("encData", hexSpan(data, 8, 24));
  } else if (n >= 32) {
    result.set("ksn", hexSpan(data, 0, 16));
    result.set("encWorkingKey", hexSpan(data, 16, 32));
    result.set("encData", hexSpan(data, 32, n));
  } else {
    ok = false;
  }
  // The driver is stopped before either outcome is delivered.
  stopZUdorarBySystem();
  if (!ok) {
    logReplyLine("ZUdorarLog_COM_8");
    return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(2); });
  }
  deliver([result](ZUdorarControllerDelegate& d) { d.onEncryptDataCompleted(result); });
}

// cmdSetID "0001" only stops the driver. Any value other than "0001" and "0002" returns at once,
// with no stop and no callback. "0002" data is parsed as a list of tag, length and value.
void ZUdorarController::decodeGenericReply(const Bytes& data, const Dictionary& cmdDataDict) {
  const std::string set = cmdDataDict.get("cmdSetID").asString();
  if (set == "0001") return stopZUdorarBySystem();
  if (set != "0002") return;
  Dictionary result;
  size_t at = 0;
  const size_t n = data.size();
  while (at < n) {
    const uint8_t tag = data[at++];
    // A header cut by the end of the data ends the list.
    if (at >= n) break;
    size_t length = data[at++];
    // 0x81 means one following length byte. 0x82 means two following bytes, low byte first, so 82
    // 10 01 is 0x0110, or 272. Any other byte is the length itself.
    if (length == 0x82) {
      if (at + 2 > n) break;
      length = data[at] | (size_t{data[at + 1]} << 8);  // low byte first
      at += 2;
    } else if (length == 0x81) {
      if (at + 1 > n) break;
      length = data[at++];
    }
    // A value running past the data is logged with its tag and ends parsing; the entries already
    // read are still delivered.
    if (at + length > n) {
      char line[40];
      std::snprintf(line, sizeof line, "ZUdorarLog_22_WLEN_%02X", tag);
      logReplyLine(line);
      break;
    }
    const std::string value = hexSpan(data, at, at + length);
    at += length;
    // Only tags 7, 6 and 2 have named keys: mac, encData and randomNumber.
    const char* key = tag == 7 ? "mac" : tag == 6 ? "encData" : tag == 2 ? "randomNumber" : "";
    result.set(key, value);
  }
  stopZUdorarBySystem();
  deliver([result](ZUdorarControllerDelegate& d) { d.onEncryptDataCompleted(result); });
}

// Status byte 1 means accepted. Missing bytes read as 0, so an empty acknowledgement counts as a
// failure. For the master-key commands the result is delivered either way and the controller goes
// idle without a full stop.
void ZUdorarController::decodeAcknowledgement(const std::string& sent, const Bytes& data) {
  const uint8_t status = data.size() > 0 ? data[0] : 0;
  const uint8_t detail = data.size() > 1 ? data[1] : 0;
  if (isOneOf(sent, {kCmdSet_ZUdorar_SetMasterKey_0x1F, kCmdSet_ZUdorar_SetKey_0x23, kCmdSet_SetMasterKey_0x22})) {
    Timer_StopTimer();
    updateControllerState(kIdle);
    const bool ok = status == 1;
    return deliver([ok](ZUdorarControllerDelegate& d) { d.onSetMasterKeyCompleted(ok); });
  }
  if (status != 1) {
    // A failed PIN key location acknowledgement clears the waiting flag and reports an error,
    // without stopping the driver.
    if (sent == kCmdSet_CPin_SendPINKeyLocation_0x20) {
      isWaitingKeyPinAck = false;
      return triggerCallback_onError(-1, "Ack error");
    }
    stopZUdorarBySystem();
    if (sent == kCmdSet_CPin_PinEntryMode_0x10) return triggerCallback_onError(-9, "ERROR_FAIL_TO_START_PIN_ENTRY");
    if (isOneOf(sent, {kCmdSet_ZUdorar_SwipeMode_Cmd_WithRandomNumber_0x1C, kCmdSet_ZUdorar_SwipeMode_Freq}))
      return triggerCallback_onError(-13, "ERROR_FAIL_TO_START_CARD_SWIPE");
    if (sent == kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07)
      return triggerCallback_onError(-6, "ERROR_INVALID_WORKING_KEYS");
    if (isOneOf(sent, {kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A, kCmdSet_ZUdorar_EncryptDataWithWK_0x1A,
                       kCmdSet_EncryptData_0x22})) {
      char text[64];
      // Status and detail follow as hex: status 02 with detail 05 gives
      // "ERROR_FAIL_TO_ENCRYPT_DATA - 0205".
      std::snprintf(text, sizeof text, "ERROR_FAIL_TO_ENCRYPT_DATA - %02X%02X", status, detail);
      return triggerCallback_onError(-15, text);
    }
    if (isOneOf(sent, {kCmdSet_ZUdorar_ExchangeAPDU_0x1B, kCmdSet_ZUdorar_BatchExchangeAPDU_0x21}))
      return triggerCallback_onError(-14, "ERROR_FAIL_TO_RECEIVE_APDU_RESPONSE");
    return triggerCallback_onError(-13, "ERROR_FAIL_TO_START_CARD_SWIPE");
  }
  if (sent == kCmdSet_CPin_PinEntryMode_0x10) {
    // PIN entry accepted: the timer restarts with 0 and 40.5, and the driver waits for keys in the
    // recording state.
    Timer_StartTimerWithMaxResendCount(0, 40.5f);
    updateControllerState(kRecording);
    return deliver([](ZUdorarControllerDelegate& d) { d.onWaitingForPinEntry(); });
  }
  if (isOneOf(sent, {kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07,
                     kCmdSet_ZUdorar_SwipeMode_Cmd_WithRandomNumber_0x1C,
                     kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D})) {
    Timer_StartTimerWithMaxResendCount(0, 17.5f);
    updateControllerState(kRecording);
    return deliver([](ZUdorarControllerDelegate& d) { d.onWaitingForCardSwipe(); });
  }
  if (sent == kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1E_WithAmount) {
    Timer_StartTimerWithMaxResendCount(0, 30.5f);
    updateControllerState(kRecording);
    return deliver([](ZUdorarControllerDelegate& d) { d.onWaitingForCardSwipe(); });
  }
  // Any other accepted command is logged and the timer restarts with 0 and 17.5.
  logReplyLine("ZUdorar_ACK_ELS");
  Timer_StartTimerWithMaxResendCount(0, 17.5f);
}

void ZUdorarController::decodePinKey(const std::string& sent, const Bytes& data) {
  // The recording state is set before the command check, so a key reply that is then ignored still
  // changes the state.
  updateControllerState(kRecording);
  if (!isOneOf(sent, {kCmdSet_CPin_PinEntryMode_0x10, kCmdSet_CPin_PinEntryMode_Freq,
                      kCmdSet_CPin_SendPINKeyLocation_0x20}))
    return;
  // Empty data reads as 255, which falls into the default decode error. Keys 0 to 10 are event 0,
  // and keys 11 to 17 map as in the switch.
  const int key = data.empty() ? 255 : data[0];
  auto detected = [this](int32_t event) {
    deliver([event](ZUdorarControllerDelegate& d) { d.onPinEntryDetected(event); });
  };
  if (key <= 10) return detected(0);
  switch (key) {
    case 11: return detected(1);
    case 12:
      stopZUdorarBySystem();
      return detected(2);
    case 13:
      Timer_StartTimerWithMaxResendCount(0, 2.0f);
      return detected(4);
    case 14:
      stopZUdorarBySystem();
      return deliver([](ZUdorarControllerDelegate& d) { d.onTimeout(); });
    case 15: return detected(3);
    case 16: {
      stopZUdorarBySystem();
      detected(5);
      // Card data is delivered with event 5 only when the command in flight was not plain PIN
      // entry 0x10.
      if (sent != kCmdSet_CPin_PinEntryMode_0x10) {
        const Dictionary card = cardDataDictForPinEntry_;
        // Cleared so that a later reply does not deliver the same card data again.
        cardDataDictForPinEntry_.clear();  // reported once
        deliver([card](ZUdorarControllerDelegate& d) { d.onDecodeCompleted(card); });
      }
      return;
    }
    case 17:
      stopZUdorarBySystem();
      return detected(6);
    default:
      logReplyLine("ZUdorarLog_COM_4");
      stopZUdorarBySystem();
      return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(2); });
  }
}

void ZUdorarController::decodePinBlock(const Bytes& data) {
  Timer_StopTimer();
  const Bytes frame = transport().receivedAudioData();
  // The frame's length byte picks the form. 18 gives a 10-byte KSN and an 8-byte EPB. 27 adds an
  // 8-byte random number and a PIN length at byte 26. 0xFF is the flagged form.
  const int form = frame.size() > 1 ? frame[1] : -1;
  std::string ksn, epb, random, key;
  std::optional<int64_t> pinLength;
  if (form == 18 && data.size() >= 18) {
    ksn = hexSpan(data, 0, 10);
    epb = hexSpan(data, 10, 18);
  } else if (form == 27 && data.size() >= 27) {
    ksn = hexSpan(data, 0, 10);
    epb = hexSpan(data, 10, 18);
    random = hexSpan(data, 18, 26);
    pinLength = data[26];
  } else if (form == 0xFF) {
    // The flagged form; every part is bounded by the data, a cut one is invalid.
    const size_t n = data.size();
    bool bad = n == 0;
    size_t at = 1;
    const uint8_t flags = n > 0 ? data[0] : 0;
    // Flags: 0x80 is a KSN with its own length byte; 0x40 is an 8-byte EPB; 0x20 is a type byte, a
    // length and a value; 0x10 is a one-byte PIN length. Example: 90 03 AA BB CC 04 gives ksn
    // "aabbcc" and pinLength 4.
    if (!bad && (flags & 0x80)) {
      if (at >= n) {
        bad = true;
      } else {
        const size_t k = data[at++];
        if (at + k > n)
          bad = true;
        else
          ksn = hexSpan(data, at, at + k), at += k;
      }
    }
    if (!bad && (flags & 0x40)) {
      if (at + 8 > n)
        bad = true;
      else
        epb = hexSpan(data, at, at + 8), at += 8;
    }
    if (!bad && (flags & 0x20)) {
      if (at + 2 > n) {
        bad = true;
      } else {
        const uint8_t type = data[at];
        const size_t m = data[at + 1];
        at += 2;
        if (at + m > n) {
          bad = true;
        } else {
          // Type 0 is the random number and type 1 the encrypted working key; other types are
          // skipped over.
          if (type == 0) random = hexSpan(data, at, at + m);
          if (type == 1) key = hexSpan(data, at, at + m);
          at += m;
        }
      }
    }
    if (!bad && (flags & 0x10)) {
      if (at >= n)
        bad = true;
      else
        pinLength = data[at++];
    }
    if (bad) return triggerCallback_onError(-1, "ERROR - Invalid Data 99");
  }
  ksn = lower(ksn);
  epb = lower(epb);
  random = lower(random);
  key = lower(key);
  Dictionary result;
  // Each field goes both into result and into the card data held for PIN entry. That held
  // dictionary may already carry card data from earlier replies, and it is what non-variant-3
  // clients receive.
  auto both = [&](const char* k, platform::Value v) {
    cardDataDictForPinEntry_.set(k, v);
    result.set(k, std::move(v));
  };
  both("ksnForEPB", ksn);
  both("epb", epb);
  if (!random.empty()) both("randomNumber", isClientVariant3 ? upperCased(random) : random);
  if (!key.empty()) both("encWorkingKeyForEPB", key);
  if (pinLength) both("pinLength", *pinLength);
  stopZUdorarBySystem();
  deliver([](ZUdorarControllerDelegate& d) { d.onEPBDetected(); });
  if (isClientVariant3) {
    deliver([result](ZUdorarControllerDelegate& d) { d.onPinInputCompleted(result); });
  } else {
    const Dictionary card = cardDataDictForPinEntry_;
    deliver([card](ZUdorarControllerDelegate& d) { d.onDecodeCompleted(card); });
  }
  // Cleared after both deliveries, so the next card starts empty.
  cardDataDictForPinEntry_.clear();  // reported once
}
