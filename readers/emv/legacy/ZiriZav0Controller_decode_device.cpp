// ZiriZav0Controller's reply decoder: the replies that serve the reader
// itself — the Bluetooth start-up answer, device information, terminal
// settings, encryption on the reader, chip-card power and APDUs, key and
// firmware results, the phone number and the receipt printer.
#include <cstdio>

#include "platform/foundation/operation_queue.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/legacy/ZiriZav0Controller_decode.h"
#include "readers/emv/transport/transport_toolbox.h"

using enum LegacyCmd;

using platform::Bytes;
using platform::Dictionary;

namespace {

// Name passed with the half-second delayed call that reports device information; the encrypt-data
// constant below plays the same part for the joined encryption result.
constexpr const char* kReturnDeviceInfo = "performSelector_onReturnDeviceInfo";
constexpr const char* kEncryptData = "performSelector_onReturnEncryptDataResult";

// Major as plain decimal, minor padded to two digits: bytes 1 and 5 give "1.05".
std::string versionText(uint8_t major, uint8_t minor) {
  char b[16];
  std::snprintf(b, sizeof b, "%d.%02d", major, minor);
  return b;
}

// Hex text of bytes [from, from + count); nothing here checks the range, so callers check the
// reply length first.
std::string hexOfCount(const Bytes& data, size_t from, size_t count) {
  return GA_TransportToolbox::nsDataToHexString(Bytes(data.begin() + static_cast<long>(from),
                                                      data.begin() + static_cast<long>(from + count)));
}

// Maps a terminal-setting status to a result code. Update knows statuses 0 to 4 and read knows 0
// to 3; anything else gives 187, including a status byte of 0x80 or above, which arrives negative
// through int8_t. Status 2 gives 189 on update but 187 on read.
int32_t terminalSettingValue(int8_t status, bool update) {
  if (update) {
    static const int32_t kUpdate[] = {186, 188, 189, 187, 190};
    return status >= 0 && status <= 4 ? kUpdate[status] : 187;
  }
  static const int32_t kRead[] = {186, 188, 187, 190};
  return status >= 0 && status <= 3 ? kRead[status] : 187;
}

}  // namespace

// ---- start-up answer ----

void ZiriZav0Controller::decodeStartUp(const Reply&) {
  {
    // The connect flags are cleared in their own block so the mutex is released before timers are
    // stopped and callbacks run.
    platform::MutexLock lock(temp_->mutex);
    temp_->isConnectingBTv4Device = false;
    temp_->isRetryingConnectionBTv4 = false;
    temp_->connectRetryCountBTv4 = 0;
    temp_->currCmdName.clear();
    temp_->tempConnectingPeripheral.clear();
  }
  stopTimerInAllThread();
  auto t = transport();
  // A BTv2 link is checked before a BTv4 one; with neither connected the start-up answer is
  // reported as an unknown status.
  if (t->isConnectedBTv2Device()) return triggerCallback_onZiriZav0BTv2Connected();
  if (t->isBTv4DeviceConnected()) return triggerCallback_onZiriZav0BTv4Connected();
  resetWithError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 1000 WP1");
}

// ---- single device replies ----

bool ZiriZav0Controller::decodeDeviceReply(const Reply& r) {
  // Returns true when the reply name was one of these, even after a length error, and false so the
  // caller can try another decoder.
  const std::string& n = r.name;
  const size_t L = r.size();
  // Held by the delayed calls so the controller outlives them.
  auto self = shared_from_this();

  // Encryption results come in numbered pieces: byte 0 is the piece count and byte 1 this piece's
  // number. A piece is used only when its number is the one expected. Piece 1 carries a 20-digit
  // KSN after the four header digits, then the start of the result; later pieces add their digits
  // after the header.
  if (n == kCmdSet_encryptData_0x43) {
    if (L < 2) {
      lengthError(r.idText());
      return true;
    }
    const int32_t total = r.at(0), index = r.at(1);
    int32_t next = 0;
    {
      platform::MutexLock lock(temp_->mutex);
      if (index == temp_->currSendEncryptDataIndex) {
        next = ++temp_->currSendEncryptDataIndex;
        if (index == 1) {
          if (r.hex.size() >= 24) temp_->tempEncryptDataKsn = r.hex.substr(4, 20);
          if (r.hex.size() > 24) temp_->tempEncryptDataResult = r.hex.substr(24);
        } else {
          temp_->tempEncryptDataResult += zz0decode::digitsFrom(r.hex, 4);
        }
      }
    }
    // next stays 0 for an out-of-order piece, so no further piece is requested for it; the request
    // goes out after the lock is dropped.
    if (next) sendCommand_encryptData(next);
    // The last piece schedules delivery of the gathered KSN and result half a second later.
    if (index == total)
      performAfterOnDecoder(kEncryptData, 0.5, [self] { self->performSelector_onReturnEncryptDataResult(); });
  } else if (n == kCmdSet_PowerOffIcc_0x29) {
    if (L < 1) {
      lengthError(r.idText());
      return true;
    }
    updateControllerState(kIdle);
    // A zero status byte means the card was powered off.
    const bool off = r.at(0) == 0;
    deliver([off](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPowerOffIccResult(off); });
  } else if (n == kCmdSet_PowerOnIcc_0x27) {
    updateControllerState(kIdle);
    // An empty reply means power-on failed, and a reply of 1 to 11 bytes is a length error.
    // Otherwise bytes 0-9 are the KSN, bytes 10-11 a big-endian length (0x00, 0x13 gives 19), and
    // the ATR runs from byte 12.
    if (L == 0) {
      deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPowerOnIccResult(false, "", "", 0); });
    } else if (L >= 12) {
      const std::string ksn = r.hex.substr(0, 20);
      const std::string atr = zz0decode::digitsFrom(r.hex, 24);
      const int32_t length = r.at(10) << 8 | r.at(11);
      deliver([ksn, atr, length](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPowerOnIccResult(true, ksn, atr, length); });
    } else {
      lengthError("4");
    }
  } else if (r.id == 0x91) {
    // Reply 0x91 is read by the command in flight when the run began rather than by its name; an
    // in-flight command not listed here still counts as handled.
    const std::string& cmd = r.inFlight;
    if (cmd == kCmdSet_OTA_0x90) {
      updateControllerState(kIdle);
      deliver([data = r.data](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnOtaResult(data); });
    } else if (cmd == kCmdSet_KeyInjection_0x90) {
      updateControllerState(kIdle);
    } else if (cmd == kCmdSet_InjectSessionKey_0x90) {
      updateControllerState(kIdle);
      // Success needs at least six bytes, 0xA8 as the first and zero as the sixth.
      const bool ok = L >= 6 && r.at(0) == 0xA8 && r.at(5) == 0;
      deliver([ok](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnInjectSessionKeyResult(ok); });
    }
  } else if (n == kCmdSet_GetPhoneNumber_0x73) {
    if (L == 0) {
      lengthError("73-1");
      return true;
    }
    int32_t value = 194;
    std::string number;
    // Status 0 carries the number as ASCII after the status byte; 0xE1, 0xE2 and 0xE4 have their
    // own codes, and any other status gives 194.
    switch (r.at(0)) {
      case 0x00:
        value = 191;
        number = GA_TransportToolbox::hexStringToAscii(zz0decode::digitsFrom(r.hex, 2));
        break;
      case 0xE1: value = 192; break;
      case 0xE2: value = 193; break;
      case 0xE4: value = 195; break;
      default: break;
    }
    updateControllerState(kIdle);
    deliver([value, number](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPhoneNumber(value, number); });
  } else if (n == kCmdSet_GetDeviceInfo_0x09) {
    decodeDeviceInfo(r);
  } else if (n == kCmdSet_ReadTerminalSetting_0x49 || n == kCmdSet_UpdateTerminalSetting_0x47) {
    if (L < 1) {
      lengthError(r.idText());
      return true;
    }
    // The timer is stopped on its own thread.
    platform::performOn(temp_->timerThread(), [self] { self->Timer_StopTimer(); }, false);
    updateControllerState(kIdle);
    const bool update = n == kCmdSet_UpdateTerminalSetting_0x47;
    // The status is cast to int8_t, so high status bytes fall to the default code; a read also
    // passes on the hex after the status byte.
    const int32_t value = terminalSettingValue(static_cast<int8_t>(r.at(0)), update);
    if (update) {
      deliver([value](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnUpdateTerminalSettingResult(value); });
    } else {
      const std::string tag = zz0decode::digitsFrom(r.hex, 2);
      deliver([value, tag](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnReadTerminalSettingResult(value, tag); });
    }
  } else if (n == kCmdSet_EndPrinterOperation_0x5B) {
    ResetTimerAndResetTempData();
    deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0PrintDataEnd(); });
  } else if (n == kCmdSet_RequestReceipt_0x59) {
    if (L < 2) {
      deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 59");
      return true;
    }
    // Byte 0 is the receipt index and byte 1 the reprint flag, which must be 0 or 1.
    const int32_t index = r.at(0);
    const uint8_t reprint = r.at(1);
    if (reprint <= 1)
      deliver([index, reprint](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestPrintData(index, reprint == 1); });
    else
      deliverError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 59-" + Reply::twoHex(reprint));
  } else if (n == kCmdSet_PrintCommand_0x5F) {
    if (L < 3) {
      lengthError(r.idText());
      return true;
    }
    // Print data goes out in blocks: byte 0 is the block count, byte 1 this block's number and
    // byte 2 its status. Status 0 reports 181 and status 1 reports 182; status 2 ends printing
    // with 183, and anything else is an error.
    const int32_t total = r.at(0), index = r.at(1), status = r.at(2);
    if (status == 0 || status == 1) {
      const int32_t value = status == 0 ? 181 : 182;
      // Set once status 1 has been reported, so the last-block check does not report it a second
      // time.
      bool raised = false;
      int32_t next = 0;
      {
        platform::MutexLock lock(temp_->mutex);
        if (index == temp_->currSendPrinterSplittedDataIndex) {
          next = ++temp_->currSendPrinterSplittedDataIndex;
          // Status 1 sets the block counter back to 1 for the next print.
          if (status == 1) temp_->currSendPrinterSplittedDataIndex = 1;
        }
      }
      if (next && status == 1) {
        stopTimerInAllThread();
        deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPrintResult(182); });
        raised = true;
      } else if (next) {
        sendCommand_sendPrintData(next);
      }
      // The last block ends printing; a failure already reported is not reported again.
      if (index == total) {
        stopTimerInAllThread();
        if (!raised) deliver([value](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPrintResult(value); });
      }
    } else if (status == 2) {
      ResetTimerAndResetTempData();
      deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPrintResult(183); });
    } else {
      deliverError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 51-" + Reply::twoHex(status));
    }
  } else {
    return false;
  }
  return true;
}

// ---- device information ----

void ZiriZav0Controller::decodeDeviceInfo(const Reply& r) {
  // Layout: byte 1 is track support, bytes 2-3 hardware, 4-5 boot loader, 6-7 main processor
  // version, 8 USB, 9 charging, 10-11 a big-endian battery reading, 12-13 product ID and 14-16
  // coprocessor version, followed by length-prefixed fields.
  const Bytes& b = r.data;
  const size_t L = b.size();
  if (L < 12) return lengthError("09-1");
  try {
    Dictionary tracks;
    // An unknown track code leaves all three track keys out of the dictionary.
    switch (b[1]) {
      case 0x0C: tracks = {{"isSupportedTrack1", true}, {"isSupportedTrack2", true}, {"isSupportedTrack3", false}}; break;
      case 0x7B: tracks = {{"isSupportedTrack1", true}, {"isSupportedTrack2", true}, {"isSupportedTrack3", true}}; break;
      case 0x17: tracks = {{"isSupportedTrack1", false}, {"isSupportedTrack2", true}, {"isSupportedTrack3", true}}; break;
      default: break;
    }
    const std::string hardware = versionText(b[2], b[3]);
    const std::string bootLoader = versionText(b[4], b[5]);
    const std::string mainProcessor = versionText(b[6], b[7]);
    const bool usb = b[8] != 0, charging = b[9] != 0;
    const unsigned raw = static_cast<unsigned>(b[10] << 8 | b[11]);
    char battery[32];
    // Raw reading to volts: raw 2560 gives 2560 / 5 × 3.3 / 4096 × 69 / 47 ≈ "0.606".
    std::snprintf(battery, sizeof battery, "%.3f", raw / 5.0 * 3.3 / 4096.0 * 69.0 / 47.0);
    const std::string productId = L >= 14 ? hexOfCount(b, 12, 2) : "";
    const std::string coprocessor = L >= 17 ? hexOfCount(b, 14, 3) : "";

    // Length-prefixed fields from byte 17 on; each starts after the one
    // before, whether or not that one's bytes were all there.
    std::string fields[5];
    // Example: with 20 bytes and a length byte of 5 at 17, the field would end at 23, so it stays
    // empty; at becomes 23 and the loop ends.
    size_t at = 17;
    for (auto& field : fields) {
      if (at >= L) break;
      const size_t n = b[at];
      if (n && at + 1 + n <= L) field = hexOfCount(b, at + 1, n);
      at += 1 + n;
    }
    // The fifth field is TLV; its decoded entries are written last, after every fixed key.
    const std::string& tlv = fields[4];
    Dictionary fromTlv;
    if (!tlv.empty()) fromTlv = VevErarizController::Utility_getDeviceInfoDict(GA_TransportToolbox::decodeTlv(tlv));

    Dictionary info;
    // With a coprocessor version, the firmware version is the main version, a dot and that hex
    // text.
    info.set("firmwareVersion", coprocessor.empty() ? mainProcessor : mainProcessor + "." + coprocessor);
    info.set("mainProcessorVersion", mainProcessor);
    info.set("coprocessorVersion", coprocessor);
    info.set("hardwareVersion", hardware);
    info.set("bootLoaderVersion", bootLoader);
    info.set("isUsbConnected", usb);
    info.set("isCharging", charging);
    info.set("batteryLevel", std::string(battery));
    // No percentage is given while charging.
    info.set("batteryPercentage", charging ? std::string() : batteryVoltageToPercentage(battery));
    for (const auto& [key, value] : tracks) info.set(key, value);
    info.set("productID", productId);
    // These four keys are set empty here; the TLV entries are written after them.
    for (const char* key : {"vendorID", "uid", "deviceSettingVersion", "terminalSettingVersion"}) info.set(key, "");
    info.set("pinKsn", fields[0]);
    info.set("emvKsn", fields[1]);
    info.set("trackKsn", fields[2]);
    for (const auto& [key, value] : fromTlv) info.set(key, value);
    {
      platform::MutexLock lock(temp_->mutex);
      // Stored under the lock; the device-info callback is scheduled half a second later.
      temp_->deviceInfo = info;
    }
  } catch (const std::exception&) {
    // Any std::exception while building the dictionary becomes length error "09-2", and no
    // callback is scheduled.
    return lengthError("09-2");
  }
  auto self = shared_from_this();
  performAfterOnDecoder(kReturnDeviceInfo, 0.5, [self] { self->performSelector_onReturnDeviceInfo(); });
}

// ---- APDU exchange ----

void ZiriZav0Controller::decodeApdu(const Reply&, const std::string& assembled) {
  updateControllerState(kIdle);
  // Copied under the lock so the checks below work on one value.
  bool pkcs7;
  {
    platform::MutexLock lock(temp_->mutex);
    pkcs7 = temp_->isSendApduWithPkcs7;
  }
  // An empty assembled reply reports failure with no APDU.
  if (assembled.empty()) return deliverApduResult(false, pkcs7, "", 0);
  // The word W and the check byte at least.
  if (assembled.size() < 6) return lengthError("79");
  // The check runs over every byte of the assembled text, check byte included; a mismatch is error
  // "7".
  if (!GA_TransportToolbox::validateSpCrc(GA_TransportToolbox::hexStringToBytes(assembled))) return lengthError("7");
  // The first four digits are the word W and the last two the check byte; the APDU lies between
  // them. "9000ABCD12" gives W 0x9000 and APDU "ABCD", and since 0x9000 & 0xC000 is 0x8000, that
  // reply goes to the PKCS7 callback even when PKCS7 was not asked for.
  const int32_t word = static_cast<int32_t>(GA_TransportToolbox::hexStringToInt(assembled.substr(0, 4)));
  std::string apdu = assembled.substr(4, assembled.size() - 6);
  deliverApduResult(true, (word & 0xC000) == 0x8000 || pkcs7, std::move(apdu), word);
}

// Runs on the main queue: the piece number is reset first, then the result goes to the PKCS7 or
// the plain callback. With no delegate, only the reset happens. length is W, and only the plain
// callback receives it.
void ZiriZav0Controller::deliverApduResult(bool isSuccess, bool pkcs7, std::string apdu, int32_t length) {
  // The next APDU reply starts a new piece sequence once this event has run.
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self, isSuccess, pkcs7, apdu, length] {
    {
      platform::MutexLock lock(self->temp_->mutex);
      self->temp_->currCmdPieceNum = -10000;
    }
    auto d = self->delegate();
    if (!d) return;
    if (pkcs7) d->onZiriZav0ReturnApduResultWithPkcs7Padding(isSuccess, apdu);
    else d->onZiriZav0ReturnApduResult(isSuccess, apdu, length);
  });
}
