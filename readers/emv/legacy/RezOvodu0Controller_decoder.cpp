// RezOvodu0Controller: the reply decoder (naming, acknowledgement, stray and
// repeated replies, the reader's acknowledgements, pieced records, the
// transaction dialogue and the result decoders), the delayed callbacks that
// hand results to the delegate, and the FF61 and FID 61 records.
//
// Every read of a reply byte is bounded by the reply: a reply too short for a
// byte that its rule reads is malformed (full reset, error 55 "DataLengthNotMatch
// <reply id>", nothing delivered).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/operation_queue.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"

using enum LegacyCmd;

using platform::Array;
using platform::Bytes;
using platform::Dictionary;

namespace {

constexpr const char* kResultAgain = "sendOnlineProcessResultAgain";
constexpr const char* kWaiting = "performSelector_onWaitingForCard";
constexpr const char* kStopQuietly = "stopAudioAfterPressedHome_WithoutBackgroundError";
constexpr const char* kInvalid61 = "Invalid FID 61 checksum";

std::string hexOf(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}
std::string hexOf(const Bytes& b) { return hexOf(b.data(), b.size()); }
// Bytes [from, to) as hex, clipped to the reply.
std::string hexRange(const Bytes& b, size_t from, size_t to) {
  to = std::min(to, b.size());
  return from < to ? hexOf(b.data() + from, to - from) : std::string();
}
std::string hexFrom(const Bytes& b, size_t from) { return hexRange(b, from, b.size()); }

std::string twoHex(uint8_t v) {
  char t[3];
  std::snprintf(t, sizeof t, "%02X", v);
  return t;
}

// The PIN key serial number as the reader reports it when it is a placeholder:
// "888888..." stands for the EMV key's first four digits, "01" and the rest.
std::string pinKsnOf(const std::string& pinKsn, const std::string& emvKsn) {
  if (pinKsn.rfind("888888", 0) != 0) return pinKsn;
  return emvKsn.substr(0, 4) + "01" + pinKsn.substr(6);
}

bool contains(const Array& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const platform::Value& v) { return v.asString() == name; });
}

int32_t displayTextFor(uint8_t code) {
  switch (code) {
    case 2: return 99;   case 3: return 100;  case 4: return 101;  case 5: return 102;  case 6: return 103;
    case 7: return 104;  case 10: return 107; case 11: return 108; case 12: return 109; case 13: return 110;
    case 14: return 111; case 15: return 112; case 16: return 113; case 17: return 114; case 18: return 115;
    case 19: return 116; case 20: return 117; case 21: return 118; case 22: return 119; case 23: return 120;
    case 24: return 121; case 25: return 122; case 26: return 123; case 27: return 125; case 31: return 124;
    default: return -1;
  }
}

int32_t transactionResultFor(uint8_t code) {
  static constexpr int32_t kTable[] = {72, 73, 74, 75, 76, 77, 82, 83, 84, 81, 85, 86, 87, 80};
  if (code < 14) return kTable[code];
  if (code == 20) return 88;
  return -1;
}

}  // namespace

// ---- entry ----

void RezOvodu0Controller::RezOvodu0DecodeCommandData(const Bytes& data) {
  // The received id, resend byte and in-flight command name are copied together under one lock, so
  // every later step of this decode works from one consistent snapshot even if another thread
  // changes the scratch state meanwhile. The cast to uint8_t keeps only the low byte of the stored
  // id.
  uint8_t id;
  uint8_t flag;
  std::string inFlight;
  {
    platform::MutexLock lock(mutex_);
    id = static_cast<uint8_t>(scratch_->currReceivedCmdID);
    flag = static_cast<uint8_t>(scratch_->currReceivedResendByte);
    inFlight = scratch_->currCmdName;
  }
  // The name lookup runs outside the lock. The result is stored back at once, so the duplicate
  // check and the later decoders see the name of this reply.
  const std::string name = getCmdNameByCmdID(id);
  {
    platform::MutexLock lock(mutex_);
    scratch_->currReceivedCmdName = name;
  }
  const size_t n = data.size();
  // The shared pointer is captured by every queued or delayed operation below, so the controller
  // outlives them however late they run.
  auto self = shared_from_this();
  // Malformed replies end with a full reset before the error is delivered, so no partial state
  // from this reply survives. For id 0x3B the message ends in "3B".
  auto malformed = [this, id] {
    ResetTimerAndResetTempData();
    deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch " + twoHex(id));
  };

  // 1. A reply the command set does not know ends the legacy session.
  if (name.empty()) {
    // The timer and temporary data are reset on the calling thread. The session reset and the
    // error 56 are then queued on the main queue, where the delegate is reached.
    ResetTimerAndResetTempData();
    platform::OperationQueue::main()->addOperation([self] {
      self->resetRezOvodu0Controller();
      if (auto d = self->delegate())
        d->onRezOvodu0Error(56, "GlobalEmvEnum_ErrorType_CommandNotAvailable - API do not recognize this command "
                                "(RezOvodu0)");
    });
    return;
  }
  // 2. Any sign of life but power-down keeps the background stop away.
  if (id != 0x4E) performSelector_stopAudioAfterPressedHome(10.0);
  // 3. Acknowledge.
  const bool newFormatQuiet = isSupportNewCommandFormat() && (n == 0 || data[0] <= 0x0F);
  // No acknowledgement is sent for the reader's own acknowledgement (0xF1), Felica data (0x3D),
  // power-down (0x4E), or while the fast NFC exchange is in flight. The ack is the reply id
  // followed by 0x00. It is kept in tempAckData before it is sent from a new thread.
  if (id != 0xF1 && id != 0x3D && id != 0x4E && inFlight != kCmdSet_NfcDataExchange_Fast_0x3E && !newFormatQuiet) {
    const Bytes ack{id, 0x00};
    {
      platform::MutexLock lock(mutex_);
      scratch_->tempAckData = ack;
    }
    GenerateAckWithDelay_NewThread(ack);
  }
  // 4. Stray messages outside a transaction.
  static constexpr uint8_t kDirect[] = {0x4E, 0xF1, 0x09, 0x27, 0x29, 0x79, 0x2B, 0x37, 0x39, 0x3B, 0x2D,
                                        0x07, 0x41, 0x43, 0x7E, 0x7B, 0x3D, 0x47, 0x49, 0x51, 0x77};
  // These ids are handled even before an EMV transaction starts, as are replies whose names
  // contain "_CAPK_", and 0x21 when getEmvCardData is in flight. Every other reply outside a
  // started transaction only stops the timers and returns to idle.
  bool direct = std::find(std::begin(kDirect), std::end(kDirect), id) != std::end(kDirect) ||
                name.find("_CAPK_") != std::string::npos ||
                (id == 0x21 && inFlight == kCmdSet_getEmvCardData_0x2C);
  if (!direct && !isAlreadyStartEMV()) {
    stopTimerInAllThread();
    updateControllerState(kIdle);
    // Card status checks and device-info requests that were in flight are issued again when an
    // unrelated reply arrives outside a transaction.
    if (inFlight == kCmdSet_CheckCardStatus_0x7A) checkCard();
    if (inFlight == kCmdSet_GetDeviceInfo_0x08) getDeviceInfo();
    return;
  }
  // 5. A repeat of a reply already handled.
  if (isReceivedDuplicatedCmd(name)) return;

  // 6. The reader's acknowledgement of a host command.
  if (id == 0xF1) {
    // Both the acknowledged id and the status byte are read below, so fewer than two bytes is
    // malformed.
    if (n < 2) return malformed();
    {
      platform::MutexLock lock(mutex_);
      // Receipt is recorded before the status is examined, so even a rejecting or unknown status
      // counts as a received acknowledgement.
      scratch_->isReceivedAck = true;
    }
    // The first byte names the host command being acknowledged and the second is the reader's
    // status for it.
    const uint8_t acked = data[0];
    const uint8_t status = data[1];
    switch (status) {
      case 0x00:
        break;
      // Low battery with code 31 still counts as accepted: the break falls through to the accepted
      // path below. 0xF6 instead resets and reports code 32 without continuing.
      case 0xF5:
        stopTimerInAllThread();
        deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0BatteryLow(31); });
        break;
      // A checksum error is only logged. The timers are left as they are and nothing reaches the
      // delegate.
      case 0xF0:
        printDebugMessage("RezOvoduLog_CSE_1: Checksum Error");
        return;
      // Status 0xF1 is a rejection, and what follows depends on which command was rejected and on
      // what is in flight.
      case 0xF1: {
        // A rejected 0x87 restarts EMV with the saved option. The auto-skip flag is set only after
        // startEmv returns. The flag lets the terminal-time (0x81) and connectivity (0x0D)
        // requests that follow be answered without asking the delegate.
        if (acked == 0x87) {
          Timer_StopTimer();
          updateControllerState(kIdle);
          int32_t option;
          {
            platform::MutexLock lock(mutex_);
            option = scratch_->tempEmvOption;
          }
          startEmv(option);
          platform::MutexLock lock(mutex_);
          scratch_->isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck = true;
          return;
        }
        if (acked == 0x12) return;
        // A rejection naming id 0x00 is an error only while some command is in flight. With
        // nothing in flight it is dropped silently.
        if (acked == 0x00) {
          if (!inFlight.empty()) {
            ResetTimerAndResetTempData();
            deliverError(55, "GlobalEmvEnum_ErrorType_CommError - Err00");
          }
          return;
        }
        // A rejected SetAmount just ends quietly in idle. A rejected cancel reports false after
        // clearing the preset amount. A rejected firmware-version check drops to command format 0
        // and sends again.
        if (inFlight == kCmdSet_SetAmount_0x04) {
          stopTimerInAllThread();
          updateControllerState(kIdle);
        } else if (inFlight == kCmdSet_CancelCheckCard_0x7E) {
          stopTimerInAllThread();
          updateControllerState(kIdle);
          deliver([self](RezOvodu0ControllerDelegate& d) {
            {
              platform::MutexLock lock(self->mutex_);
              self->scratch_->clearPresetAmountData();
            }
            d.onRezOvodu0ReturnCancelCheckCardResult(false);
          });
        } else if (inFlight == kCmdSet_CheckFirmwareVersion_0x50) {
          setCommandFormat(0);
          sendCommandAfterCheckedDeviceCommandFormat();
        } else {
          ResetTimerAndResetTempData();
          deliverError(56, "GlobalEmvEnum_ErrorType_CommandNotAvailable");
        }
        return;
      }
      // Statuses 0xF2 to 0xF4 are ignored, and the timers keep running.
      case 0xF2:
      case 0xF3:
      case 0xF4:
        return;
      case 0xF6:
        ResetTimerAndResetTempData();
        updateControllerState(kIdle);
        deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0BatteryLow(32); });
        return;
      // Any status not listed above resets everything and reports error 56.
      default:
        ResetTimerAndResetTempData();
        updateControllerState(kIdle);
        deliverError(56, "GlobalEmvEnum_ErrorType_CommandNotAvailable - Unknown command status 1");
        return;
    }
    // Accepted.
    stopTimerInAllThread();
    // An accepted getEmvCardData goes idle here but still continues through the checks below.
    if (inFlight == kCmdSet_getEmvCardData_0x2C) updateControllerState(kIdle);
    if (inFlight == kCmdSet_CancelCheckCard_0x7E) {
      updateControllerState(kIdle);
      deliver([self](RezOvodu0ControllerDelegate& d) {
        {
          platform::MutexLock lock(self->mutex_);
          self->scratch_->clearPresetAmountData();
        }
        d.onRezOvodu0ReturnCancelCheckCardResult(true);
      });
      return;
    }
    // Each acknowledged CAPK piece moves to the next index, and sending stops once the index
    // passes the array size. For example, with three inputs, the ack after piece 3 makes next 4,
    // which is greater than 3, so nothing more is sent.
    if (inFlight == kCmdSet_CAPK_updateCAPK_0x68) {
      int32_t next;
      bool more;
      {
        platform::MutexLock lock(mutex_);
        next = ++scratch_->currSendEncryptDataIndex;
        more = next <= static_cast<int32_t>(scratch_->tempEncryptDataInputArray.size());
      }
      if (more) sendCommand_updateCAPK(next);
    }
    if (LegacyCommandSet::readerGoesOnAfter(inFlight)) {
      // The reader takes the transaction's next step by itself: wait for it
      // (no resend), so a reader fallen silent ends in the time-out.
      int32_t cardTimeout;
      {
        platform::MutexLock lock(mutex_);
        cardTimeout = scratch_->tempCheckCardTimeout;
      }
      waitForMore(LegacyCommandSet::nextStepWait(cardTimeout));
      return;
    }
    // Only commands that expect a result reply after their acknowledgement go on. For all others
    // the accepted ack ends here.
    if (!isWaitingResultCmdAndReceivedAck()) return;
    // A card status check replaces any pending waiting-for-card call with one 0.2 s away and goes
    // idle without starting the reply timer.
    if (inFlight == kCmdSet_CheckCardStatus_0x7A) {
      auto loop = platform::RunLoop::current();
      loop->cancelPerforms(this, kWaiting);
      loop->performAfter(this, kWaiting, [self] { self->performSelector_onWaitingForCard(); },
                         platform::fromSeconds(0.2));
      updateControllerState(kIdle);
      return;
    }
    // The time to wait for the result reply depends on the command. It is 5 s by default, 10 s for
    // NFC power on or off, 20 s for an NFC data exchange and 6 s for a Felica read.
    double wait = 5.0;
    if (inFlight == kCmdSet_PowerOnNfc_0x36 || inFlight == kCmdSet_PowerOffNfc_0x38) wait = 10.0;
    if (inFlight == kCmdSet_NfcDataExchange_0x3A) wait = 20.0;
    if (inFlight == kCmdSet_ReadFelicaCardData_0x3C) wait = 6.0;
    waitForMore(wait);
    return;
  }

  // Other replies.
  if (id == 0x51) {
    // After a 0x51 reply, a reader not on the new format is set to format 0 before the pending
    // command is sent.
    if (!isSupportNewCommandFormat()) setCommandFormat(0);
    sendCommandAfterCheckedDeviceCommandFormat();
    return;
  }
  // Pieced records and the other ids listed keep their timers, because more pieces or steps are
  // expected. Every other reply stops the timers before it is decoded.
  static constexpr uint8_t kKeepTimers[] = {0x1B, 0x19, 0x15, 0x17, 0x0F, 0x95, 0x97, 0x93, 0x4D, 0x2D, 0x79, 0x43, 0x4E};
  if (std::find(std::begin(kKeepTimers), std::end(kKeepTimers), id) == std::end(kKeepTimers)) stopTimerInAllThread();
  {
    platform::MutexLock lock(mutex_);
    // The acknowledgement flag is cleared because a real reply has now arrived for the command.
    scratch_->isReceivedAck = false;
  }
  decodeReply(id, flag, name, inFlight, data);
}

// ---- the dialogue and the results, by reply ----

void RezOvodu0Controller::decodeReply(uint8_t id, uint8_t flag, const std::string& name, const std::string& inFlight,
                                      const Bytes& data) {
  // Each case decodes one reply id. resetWith ends the session with an error, idle only returns
  // the state, and most results reach the delegate through deliver or through deliverLater's
  // delayed callbacks.
  const size_t n = data.size();
  auto self = shared_from_this();
  auto malformed = [this, id] {
    ResetTimerAndResetTempData();
    deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch " + twoHex(id));
  };
  auto idle = [this] { updateControllerState(kIdle); };
  auto resetWith = [this](int32_t type, std::string message) {
    ResetTimerAndResetTempData();
    deliverError(type, std::move(message));
  };

  switch (id) {
    // The first byte of a card check result is the status and the rest is card data. The result
    // counts only while CheckCardStatus is in flight.
    case 0x7B: {  // card check result
      stopTimerInAllThread();
      if (inFlight != kCmdSet_CheckCardStatus_0x7A) return idle();
      if (n == 0) return malformed();
      // A resend flag of 0x80 forces status 0xFF, which takes the unknown-status branch below.
      const uint8_t code = flag == 0x80 ? 0xFF : data[0];
      const Bytes card(data.begin() + 1, data.end());
      // The table is indexed by status 0 to 9. For example, status 5 gives 41 and status 6 gives
      // 40. Status 10 and anything above is handled before the table is read.
      static constexpr int32_t kResults[] = {35, 36, 37, 38, 39, 41, 40, 42, 43, 44};
      if (code == 10) {
        auto loop = platform::RunLoop::current();
        loop->cancelPerforms(this, kWaiting);
        idle();
        {
          platform::MutexLock lock(mutex_);
          scratch_->cardDataDict.clear();
        }
        loop->cancelPerforms(this, "performSelector_onReturnCheckCardResult");
        return resetWith(46, "GlobalEmvEnum_ErrorType_InvalidInput");
      }
      // Any status above 10, including the forced 0xFF, is reported as error 56 with the status in
      // hex, without a reset.
      if (code > 10) {
        idle();
        return deliverError(56, "GlobalEmvEnum_ErrorType_CommandNotAvailable - Unknown command status 2-" +
                                    twoHex(code));
      }
      const int32_t result = kResults[code];
      // Result 36 carries no card data. The card dictionary is cleared and the result is reported
      // later, like the others.
      if (result == 36) {
        idle();
        {
          platform::MutexLock lock(mutex_);
          scratch_->checkCardResult = 36;
          scratch_->cardDataDict.clear();
        }
        return deliverLater(1006, "performSelector_onReturnCheckCardResult",
                            [self] { self->performSelector_onReturnCheckCardResult(); });
      }
      {
        // From here on the current command names and the transport's history are cleared. Only
        // results 39, 42 and 43 decode track data, and they stay out of idle until the delayed
        // callback runs.
        platform::MutexLock lock(mutex_);
        scratch_->currCmdName.clear();
        scratch_->currReceivedCmdName.clear();
      }
      transport()->clearCommandHistory();
      // The decoded track packet loses the holder name and track lengths. A four-character service
      // code is cut to three, for example "2011" becomes "201".
      if (result == 39 || result == 42 || result == 43) {
        const auto decoded = GA_TransportToolbox::decodeTrackDataPacketFormat(card, kClientCode);
        if (!decoded) return malformed();
        if (decoded->contains("Error"))
          return resetWith(55, "GlobalEmvEnum_ErrorType_CommError - " + decoded->get("Error").asString());
        Dictionary cardData = *decoded;
        for (const char* key : {"cardHolderName", "track1length", "track2length", "track3length"}) cardData.erase(key);
        const std::string serviceCode = cardData.get("serviceCode").asString();
        if (cardData.contains("serviceCode") && serviceCode.size() == 4)
          cardData.set("serviceCode", serviceCode.substr(0, 3));
        {
          platform::MutexLock lock(mutex_);
          scratch_->checkCardResult = result;
          scratch_->cardDataDict = std::move(cardData);
        }
      } else {
        idle();
        platform::MutexLock lock(mutex_);
        scratch_->checkCardResult = result;
        scratch_->cardDataDict.clear();
      }
      // The result is handed over after a delay chosen by code 1006 and the reader's received
      // frequency.
      return deliverLater(1006, "performSelector_onReturnCheckCardResult",
                          [self] { self->performSelector_onReturnCheckCardResult(); });
    }

    case 0x07: {  // application list
      // An application list is accepted only during getEmvCardData or an application selection, or
      // once EMV has started. Otherwise the reply only sets the state to idle.
      if (inFlight != kCmdSet_getEmvCardData_0x2C && inFlight != kCmdSet_SelectApplicationList_0x06 &&
          !isAlreadyStartEMV())
        return idle();
      // Byte 0 is the piece count and byte 1 is this piece's number, so both must be present.
      if (n < 2) return resetWith(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 1");
      const int32_t total = data[0];
      const int32_t number = data[1];
      bool complete = false;
      {
        platform::MutexLock lock(mutex_);
        const int32_t last = scratch_->currCmdPieceNum;
        // A piece repeating the last number is dropped. While a sequence is running (last above
        // 0), only the next number is taken: with last 2, piece 4 is ignored silently.
        if (number == last || (last > 0 && number != last + 1)) return;
        scratch_->currCmdPieceNum = number;
        scratch_->numOfApplicationList = total;
        // Piece 1 only starts a new list and carries no name. With a total of 3, pieces 2 and 3
        // give two names.
        if (number == 1) {
          scratch_->selectApplicationArray.clear();
          return;
        }
        std::string app;
        // A name is read from byte 2 until a zero byte, the end of the reply, or byte 41, so it
        // has at most 40 characters.
        for (size_t i = 2; i < n && i < 42 && data[i] != 0; ++i) app.push_back(static_cast<char>(data[i]));
        scratch_->selectApplicationArray.emplace_back(app);
        if (number == total) {
          // A finished list sets the piece number to the negative id, so the next sequence may
          // start at any number.
          scratch_->currCmdPieceNum = -static_cast<int32_t>(id);
          complete = true;
        }
      }
      if (complete)
        return deliverLater(1006, "performSelector_onRequestSelectApplication",
                            [self] { self->performSelector_onRequestSelectApplication(); });
      // Between pieces the timer is restarted with 2 s.
      return waitForMore(2.0);
    }

    case 0x1B: case 0x19: case 0x15: case 0x17: case 0x0F: case 0x95: case 0x97: case 0x93: case 0x4D: case 0x2D:
    case 0x79:
      return decodePiecedRecord(id, name, data);

    // Felica data must pass its CRC. One exact reply means no card data (205). Any other reply is
    // passed on as hex without its last byte (203).
    case 0x3D: {  // Felica
      stopTimerInAllThread();
      if (!GA_TransportToolbox::validateSpCrc(data))
        return resetWith(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 3D");
      idle();
      const std::string hex = hexOf(data);
      if (hex == "000101C5")
        return deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnFelicaCardDataResult(205, ""); });
      const std::string body = hex.size() >= 2 ? hex.substr(0, hex.size() - 2) : std::string();
      return deliver([body](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnFelicaCardDataResult(203, body); });
    }

    case 0x1D: {  // referral
      idle();
      std::string hex = hexOf(data);
      // Every "FF" in the hex text is removed, for example "12FFFF34" becomes "1234".
      for (size_t at = hex.find("FF"); at != std::string::npos; at = hex.find("FF")) hex.erase(at, 2);
      return deliver([hex](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestReferProcess(hex); });
    }

    case 0x41: {  // encrypted PIN
      idle();
      // An encrypted PIN reply must be exactly 18 bytes: a 10-byte KSN followed by an 8-byte
      // block. A wrong length reports error 55 without a reset.
      if (n != 18) return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 41");
      const std::string ksn = hexRange(data, 0, 10);
      const std::string epb = hexRange(data, 10, 18);
      return deliver([epb, ksn](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnEncryptPinResult(epb, ksn); });
    }

    case 0x45: {  // ID check request
      {
        platform::MutexLock lock(mutex_);
        // The whole reply is kept as hex until the delayed ID-check callback reads it and clears
        // it.
        scratch_->tlvHexString = hexOf(data);
      }
      return deliverLater(1003, "performSelector_onRequestVerifyID", [self] { self->performSelector_onRequestVerifyID(); });
    }

    case 0x0B:
      return deliverLater(1003, "performSelector_onRequestPinEntry", [self] { self->performSelector_onRequestPinEntry(); });

    case 0x81: {  // terminal time
      bool autoSkip;
      std::string time;
      {
        platform::MutexLock lock(mutex_);
        autoSkip = scratch_->isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck;
        time = scratch_->tempTerminalTime;
      }
      // Without auto-skip the delegate is asked for the time. With it, the saved time is sent and
      // then cleared, so it is used once.
      if (!autoSkip)
        return deliverLater(1003, "performSelector_onRequestTerminalTime",
                            [self] { self->performSelector_onRequestTerminalTime(); });
      idle();
      sendTerminalTime(time);
      platform::MutexLock lock(mutex_);
      scratch_->tempTerminalTime.clear();
      return;
    }

    case 0x0D: {  // online connectivity
      bool autoSkip;
      {
        platform::MutexLock lock(mutex_);
        autoSkip = scratch_->isNewStartEmv_AutoSkipSetTerminalTimeAndOnlineConnectivityCheck;
      }
      // With auto-skip, connectivity is answered as available without asking the delegate.
      if (!autoSkip)
        return deliverLater(1003, "performSelector_onRequestCheckServerConnectivity",
                            [self] { self->performSelector_onRequestCheckServerConnectivity(); });
      idle();
      return sendServerConnectivity(true);
    }

    case 0x21: {  // display text
      idle();
      if (n == 0) return malformed();
      // Reader codes with no display text, such as 0, 1, 8 or anything above 31, deliver nothing.
      const int32_t text = displayTextFor(data[0]);
      if (text >= 0) deliver([text](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestDisplayText(text); });
      return;
    }

    case 0x23:
      idle();
      return deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestClearDisplay(); });

    case 0x11: {  // transaction result
      // A pending repeat of the online result is dropped, because the transaction result has
      // arrived.
      platform::RunLoop::current()->cancelPerforms(this, kResultAgain);
      if (n == 0) return malformed();
      const int32_t result = transactionResultFor(data[0]);
      // Status 14 is reported as invalid input before the unknown-result check, which would
      // otherwise also catch it.
      if (data[0] == 14) return resetWith(46, "GlobalEmvEnum_ErrorType_InvalidInput");
      if (result < 0)
        return resetWith(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown transaction result (" + twoHex(data[0]) + ")");
      {
        platform::MutexLock lock(mutex_);
        Dictionary& out = scratch_->tempTransactionResultData;
        // A one-byte result marks the old kernel. A longer one gives byte 1 as the receipt length
        // and the receipt from byte 2. For example, {0x00, 0x02, 0x12, 0x34} gives result 72 and
        // ReceiptData "1234". A length that overruns the reply leaves ReceiptData empty.
        if (n < 2) {
          out.set("IsNewEmvKernel", false);
        } else {
          out.set("IsNewEmvKernel", true);
          out.set("ReceiptData", "");
          const size_t length = data[1];
          if (length > 0 && n >= 2 + length) out.set("ReceiptData", hexRange(data, 2, 2 + length));
        }
        out.set("TransactionResult", result);
      }
      return deliverLater(1007, "performSelector_onReturnTransactionResult",
                          [self] { self->performSelector_onReturnTransactionResult(); });
    }

    case 0x09:
      return decodeDeviceInfo(data);

    case 0x05: {  // the reader asks for the amount
      Dictionary preset;
      {
        platform::MutexLock lock(mutex_);
        if (const Dictionary* p = scratch_->amountDataDict.get("kKey_AmountDataDict_PresetAmountDict").dictionary())
          preset = *p;
      }
      // With a preset amount stored, the amount is sent to the reader directly and the by-device
      // flag is dropped. Otherwise the flag is set and the delegate is asked for an amount later.
      // If no amount data is produced, nothing is sent.
      if (!preset.empty()) {
        auto amount = getAmountCommandData(preset);
        {
          platform::MutexLock lock(mutex_);
          scratch_->amountDataDict.erase("kKey_AmountDataDict_isRequestSetAmountByDevice");
        }
        if (amount) sendCommand(kCmdSet_SetAmount_0x04, std::move(*amount));
        return;
      }
      {
        platform::MutexLock lock(mutex_);
        scratch_->amountDataDict.set("kKey_AmountDataDict_isRequestSetAmountByDevice", true);
      }
      return deliverLater(1003, "performSelector_onRequestSetAmount",
                          [self] { self->performSelector_onRequestSetAmount(); });
    }

    case 0x4E:
      return;

    case 0x25:
      return deliverLater(1003, "performSelector_onRequestFinalConfirm",
                          [self] { self->performSelector_onRequestFinalConfirm(); });

    case 0x87:
      return idle();

    case 0x29: {
      idle();
      if (n == 0) return malformed();
      // Power off of the ICC succeeded only when the first byte is zero.
      const bool ok = data[0] == 0;
      return deliver([ok](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnPowerOffIccResult(ok); });
    }

    case 0x27: {
      idle();
      // An empty power-on reply is a failure and also schedules the quiet stop.
      if (n == 0) {
        scheduleQuietStop();
        return deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnPowerOnIccResult(false, "", "", 0); });
      }
      if (n < 12) return resetWith(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 4");
      const std::string ksn = hexRange(data, 0, 10);
      // The 10-byte KSN is followed by a big-endian ATR length and then the ATR. For example,
      // bytes 10 and 11 of 0x00 and 0x13 give 19.
      const int32_t atrLength = data[10] * 256 + data[11];
      const std::string atr = hexFrom(data, 12);
      return deliver([ksn, atr, atrLength](RezOvodu0ControllerDelegate& d) {
        d.onRezOvodu0ReturnPowerOnIccResult(true, ksn, atr, atrLength);
      });
    }

    case 0x39: {
      idle();
      // Power off of NFC counts as successful whenever the reply has any byte at all.
      const bool ok = n > 0;
      return deliver([ok](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnPowerOffNfcResult(ok); });
    }

    case 0x37: {
      idle();
      // The reply is used only while NFC power-on is in flight, and it is always set to idle.
      if (inFlight != kCmdSet_PowerOnNfc_0x36) return;
      if (n == 0)
        return deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnPowerOnNfcResult(false, "", 0); });
      if (n == 1) return resetWith(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 5");
      // The first two bytes are a big-endian length and the response follows from byte 2. A single
      // byte cannot hold the length and is an error.
      const int32_t length = data[0] * 256 + data[1];
      const std::string response = hexFrom(data, 2);
      return deliver([response, length](RezOvodu0ControllerDelegate& d) {
        d.onRezOvodu0ReturnPowerOnNfcResult(true, response, length);
      });
    }

    case 0x3B: {
      idle();
      scheduleQuietStop();
      auto raise = [this](int32_t result, std::string text, int32_t length) {
        deliver([result, text = std::move(text), length](RezOvodu0ControllerDelegate& d) {
          d.onRezOvodu0ReturnNfcDataResult(result, text, length);
        });
      };
      // Empty, a lone zero and one exact three-byte reply all report 205, and another exact reply
      // reports 204. Otherwise bytes 0 and 1 are a big-endian length and the data follows: {0x00,
      // 0x02, 0xAB, 0xCD} gives 203, "ABCD" and 2.
      if (n == 0) {
        printDebugMessage("NFC Chip no response");
        return raise(205, "", 0);
      }
      if (n == 1) {
        if (data[0] != 0) return resetWith(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 3B");
        printDebugMessage("No card detected");
        return raise(205, "", 0);
      }
      if (data == Bytes{0x00, 0x01, 0x02}) return raise(204, "", 0);
      if (data == Bytes{0x00, 0x01, 0x01}) return raise(205, "", 0);
      return raise(203, hexFrom(data, 2), data[0] * 256 + data[1]);
    }

    case 0x49: {
      idle();
      if (n == 0) return malformed();
      // Status 0 gives 186, 1 gives 188 and any other value 187. The setting value is the hex from
      // byte 1 on.
      const int32_t status = data[0] == 0 ? 186 : data[0] == 1 ? 188 : 187;
      const std::string value = hexFrom(data, 1);
      return deliver([status, value](RezOvodu0ControllerDelegate& d) {
        d.onRezOvodu0ReturnReadTerminalSettingResult(status, value);
      });
    }

    case 0x47: {
      idle();
      if (n == 0) return malformed();
      // The status byte is read as signed, and only 0, 1 and 2 have their own results (186, 188,
      // 189). Every other value gives 187.
      const auto s = static_cast<int8_t>(data[0]);
      const int32_t status = s == 0 ? 186 : s == 1 ? 188 : s == 2 ? 189 : 187;
      return deliver([status](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnUpdateTerminalSettingResult(status); });
    }

    case 0x2B:
      return decodeKsn(data);

    case 0x43:
      return decodeEncryptDataBlock(data);

    case 0x77:
      return decodeZozov(data);

    case 0x61: case 0x65: case 0x6B: case 0x6D:
      return decodeCapkBlock(id, data);

    case 0x67: {
      idle();
      const std::string hex = hexOf(data);
      return deliver([hex](RezOvodu0ControllerDelegate& d) {
        d.onRezOvodu0ReturnCAPKLocation(VevErarizController::CAPKUtility_findCAPKLocationString(hex));
      });
    }

    case 0x69: {
      idle();
      // The CAPK update counts as successful only when the reply is exactly one zero byte.
      const bool ok = hexOf(data) == "00";
      return deliver([ok](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnUpdateCAPKResult(ok); });
    }

    default:
      return resetWith(55, "GlobalEmvEnum_ErrorType_CommError: ERCD_ELS");
  }
}

// ---- pieced TLV records ----

void RezOvodu0Controller::decodePiecedRecord(uint8_t id, const std::string& name, const Bytes& data) {
  // Pieced records join the hex of their pieces into one record and hand it on once the last piece
  // arrives. An empty reply is still meaningful for APDU (0x79) and card data (0x2D). For the
  // other ids it only resets.
  const size_t n = data.size();
  auto self = shared_from_this();
  if (n == 0) {
    if (id == 0x79) {
      updateControllerState(kIdle);
      return raiseApduFailure();
    }
    if (id == 0x2D) {
      updateControllerState(kIdle);
      scheduleQuietStop();
      {
        platform::MutexLock lock(mutex_);
        // -10000 marks the exchange as finished, so piece ordering starts afresh on the next
        // record.
        scratch_->currCmdPieceNum = -10000;
      }
      return reportEmvCardData("");
    }
    return ResetTimerAndResetTempData();
  }
  // One byte has no piece header: the record would be the stale text of an
  // earlier one.
  if (n < 2) {
    ResetTimerAndResetTempData();
    return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch " + twoHex(id));
  }
  const int32_t total = data[0];
  const int32_t number = data[1];
  std::string record;
  bool repeatAnswered = false;
  {
    platform::MutexLock lock(mutex_);
    const int32_t last = scratch_->currCmdPieceNum;
    // The same ordering rule as the application list applies: repeats and gaps drop the piece
    // silently.
    if (number == last || (last > 0 && number != last + 1)) return;
    scratch_->currCmdPieceNum = number;
    // Piece 1 clears the text and every piece appends its hex from byte 2. For example, "AABB"
    // then "CC" with a total of 2 gives "AABBCC".
    if (number == 1) scratch_->tlvHexString.clear();
    scratch_->tlvHexString += hexFrom(data, 2);
    if (number != total) {
      // wait for the next piece (below, outside the lock)
    } else {
      record = scratch_->tlvHexString;
      scratch_->currCmdPieceNum = -static_cast<int32_t>(id);
      // An online request (0x0F, 0x95 or 0x97) already remembered by name, after the host has
      // called sendOnlineProcessResult, means the reader is asking again.
      repeatAnswered = (id == 0x0F || id == 0x95 || id == 0x97) && contains(scratch_->ignoreCmdArray, name) &&
                       scratch_->isCalledSendOnlineProcessResult;
    }
  }
  // Between pieces the timer is restarted with 4 s.
  if (number != total) return waitForMore(4.0);
  stopTimerInAllThread();
  if (repeatAnswered) {
    // The reader asks again for what the host already answered: answer again.
    auto loop = platform::RunLoop::current();
    loop->cancelPerforms(this, kResultAgain);
    loop->performAfter(this, kResultAgain, [self] { self->sendOnlineProcessResultAgain(); }, platform::fromSeconds(0.3));
    return;
  }
  // The remembered name is what marks a later online request as a repeat.
  auto remember = [this, &name] {
    platform::MutexLock lock(mutex_);
    scratch_->ignoreCmdArray.emplace_back(name);
  };
  // A FF61 record that fails its check value is an error, never data.
  auto checked = [this](const std::string& text) -> std::optional<std::string> {
    std::string value = validateFormat61(text);
    if (value == kInvalid61) {
      updateControllerState(kIdle);
      deliverError(55, std::string("GlobalEmvEnum_ErrorType_CommError - ") + kInvalid61);
      return std::nullopt;
    }
    return value;
  };
  switch (id) {
    case 0x1B:
      updateControllerState(kIdle);
      remember();
      return deliver([record](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestAdviceProcess(record); });
    case 0x19: {
      updateControllerState(kIdle);
      remember();
      const auto value = checked(record);
      if (value) deliver([v = *value](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnReversalData(v); });
      return;
    }
    case 0x15: case 0x93: case 0x4D: {
      updateControllerState(kIdle);
      remember();
      const auto value = checked(record);
      if (value) deliver([v = *value](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnBatchData(v); });
      return;
    }
    case 0x17:
      updateControllerState(kIdle);
      remember();
      return deliver([record](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnTransactionLog(record); });
    // An online request does not go idle here. The joined text stays in tlvHexString until the
    // delayed callback checks it and clears it.
    case 0x0F: case 0x95: case 0x97:
      remember();
      performSelector_stopAudioAfterPressedHome(10.0);
      return deliverLater(1006, "performSelector_onRequestOnlineProcess",
                          [self] { self->performSelector_onRequestOnlineProcess(); });
    case 0x2D:
      updateControllerState(kIdle);
      remember();
      scheduleQuietStop();
      {
        platform::MutexLock lock(mutex_);
        scratch_->currCmdPieceNum = -10000;
      }
      return reportEmvCardData(record);
    case 0x79:
      updateControllerState(kIdle);
      remember();
      return decodeApduRecord(record);
    default:
      return;
  }
}

// Number-only mode is a one-shot flag that is cleared on every report. In that mode the C4 tag is
// pulled from the record and a trailing 'F' is dropped, so "123456F" becomes "123456", while a
// lone "F" is kept.
void RezOvodu0Controller::reportEmvCardData(const std::string& record) {
  bool numberOnly;
  {
    platform::MutexLock lock(mutex_);
    numberOnly = isUsingGetEmvCardNumber_;
    isUsingGetEmvCardNumber_ = false;
  }
  if (!numberOnly)
    return deliver([record](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnEmvCardDataResult(record); });
  std::string number;
  if (!record.empty()) {
    const Dictionary tags = GA_TransportToolbox::convertTlvHexStringToDict(record);
    number = tags.get("C4").asString();
    if (number.size() > 1 && number.back() == 'F') number.pop_back();
  }
  deliver([number](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnEmvCardNumber(number); });
}

// A failed APDU is reported on whichever of the two callbacks matches the PKCS#7 setting, and the
// piece counter is reset.
void RezOvodu0Controller::raiseApduFailure() {
  bool pkcs7;
  {
    platform::MutexLock lock(mutex_);
    pkcs7 = scratch_->isSendApduWithPkcs7;
    scratch_->currCmdPieceNum = -10000;
  }
  if (pkcs7)
    deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnApduResultWithPkcs7Padding(false, ""); });
  else
    deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnApduResult(false, "", 0); });
}

// The record is hex made of a big-endian status word, the APDU data and one check byte, and it
// must pass its CRC. For example, bytes {0x00, 0x02, 0xAB, 0xCD, check} give value 2 and APDU
// "ABCD", while a value from 0x8000 to 0xBFFF always goes to the PKCS#7 callback.
void RezOvodu0Controller::decodeApduRecord(const std::string& record) {
  if (record.empty()) return raiseApduFailure();
  const Bytes bytes = GA_TransportToolbox::hexStringToBytes(record);
  // Two length bytes and the check byte at least.
  if (bytes.size() < 3) {
    ResetTimerAndResetTempData();
    return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 79");
  }
  if (!GA_TransportToolbox::validateSpCrc(bytes)) {
    ResetTimerAndResetTempData();
    return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 7");
  }
  const int32_t value = bytes[0] * 256 + bytes[1];
  const std::string apdu = record.substr(4, record.size() - 6);
  bool pkcs7;
  {
    platform::MutexLock lock(mutex_);
    pkcs7 = scratch_->isSendApduWithPkcs7;
    scratch_->currCmdPieceNum = -10000;
  }
  if ((value >= 0x8000 && value <= 0xBFFF) || pkcs7)
    return deliver([apdu](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnApduResultWithPkcs7Padding(true, apdu); });
  deliver([apdu, value](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnApduResult(true, apdu, value); });
}

// ---- result decoders ----

void RezOvodu0Controller::decodeDeviceInfo(const Bytes& data) {
  // Device info in this layout is decoded only for readers on the old command format, and nothing
  // is delivered otherwise.
  if (isSupportNewCommandFormat()) return;
  const size_t n = data.size();
  // Bytes up to index 11 are read below, so at least 12 bytes are needed.
  if (n <= 11) {
    ResetTimerAndResetTempData();
    return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 2");
  }
  Dictionary info;
  const int major = data[6];
  const int minor = data[7];
  info.set("hardwareVersion", std::to_string(data[2]) + "." + std::to_string(data[3]));
  char boot[16];
  // The boot loader minor number is padded to two digits: bytes 1 and 5 give "1.05".
  std::snprintf(boot, sizeof boot, "%d.%02d", data[4], data[5]);
  info.set("bootLoaderVersion", std::string(boot));

  // The CSN block starts at byte 64 when the reply is long enough to carry the key serial numbers,
  // and at byte 22 otherwise. p is the byte just after it. For n 74 and d 64, p is 74 and no extra
  // suffix follows. For n 80 with byte 74 equal to 4, p is 79.
  const size_t d = n >= 56 ? 64 : 22;
  size_t p = 0;
  if (n == d + 10) {
    p = d + 10;
  } else if (n > d + 10) {
    const size_t length = data[d + 10];
    p = n >= d + 11 + length ? d + 11 + length : d + 11;
  }
  std::string firmware = std::to_string(major) + "." + std::to_string(minor);
  const bool above82 = major > 8 || (major == 8 && minor > 2);
  const bool above83 = major > 8 || (major == 8 && minor > 3);
  // The suffix character is joined with a dot only above version 8.2: 8.4 with 'A' gives "8.4.A",
  // while 8.2 gives "8.2A".
  if (n >= 13) {
    if (above82) firmware += ".";
    firmware.push_back(static_cast<char>(data[12]));
  }
  // The suffix byte's two hex digits read as a decimal number (as far as they are digits).
  const bool suffixAbove5 = n >= 13 && std::strtol(twoHex(data[12]).c_str(), nullptr, 10) > 5;
  if (n >= p + 1 && (above83 || (major == 8 && minor == 3 && suffixAbove5))) firmware += "." + twoHex(data[p]);
  info.set("firmwareVersion", firmware);
  const bool charging = data[9] != 0;
  info.set("isUsbConnected", data[8] != 0);
  info.set("isCharging", charging);
  const int reading = data[10] * 256 + data[11];
  // For example, a reading of 2048 gives 2048 / 5 × 3 / 4096 × 69 / 47, about 0.440, reported as
  // "0.440".
  const double voltage = reading / 5.0 * 3.0 / 4096.0 * 69.0 / 47.0;
  char level[32];
  std::snprintf(level, sizeof level, "%.3f", voltage);
  info.set("batteryLevel", std::string(level));
  // The percentage is left empty while charging.
  info.set("batteryPercentage", charging ? std::string() : batteryVoltageToPercentage(level));
  // Only these three values of byte 1 set the track flags. Any other value leaves all three keys
  // unset.
  switch (data[1]) {
    case 0x0C:
      info.set("isSupportedTrack1", true);
      info.set("isSupportedTrack2", true);
      info.set("isSupportedTrack3", false);
      break;
    case 0x7B:
      info.set("isSupportedTrack1", true);
      info.set("isSupportedTrack2", true);
      info.set("isSupportedTrack3", true);
      break;
    case 0x17:
      info.set("isSupportedTrack1", false);
      info.set("isSupportedTrack2", true);
      info.set("isSupportedTrack3", true);
      break;
    default:
      break;
  }
  if (n >= 14) info.set("isSupportedNfc", (data[13] & 0x10) != 0);
  // The 56-byte layout holds the PIN KSN in bytes 14 to 23, the track KSN in 24 to 33, the EMV KSN
  // in 34 to 43 and the uid in 44 to 55.
  if (n >= 56) {
    const std::string emvKsn = hexRange(data, 34, 44);
    info.set("pinKsn", pinKsnOf(hexRange(data, 14, 24), emvKsn));
    info.set("trackKsn", hexRange(data, 24, 34));
    info.set("emvKsn", emvKsn);
    info.set("uid", hexRange(data, 44, 56));
  }
  std::string csn;
  // A 10-byte CSN at d is replaced by a length-prefixed one at d + 11 whenever that one is
  // non-empty and fits in the reply.
  if (n >= d + 10) csn = hexRange(data, d, d + 10);
  if (n >= d + 11) {
    const size_t length = data[d + 10];
    if (length > 0 && n >= d + 11 + length) csn = hexRange(data, d + 11, d + 11 + length);
  }
  if (!csn.empty()) info.set("csn", csn);

  bool probing;
  {
    platform::MutexLock lock(mutex_);
    scratch_->tempCmdResultDict = info;
    // The product-info flag is one-shot. It decides whether this reply answers a presence probe or
    // a device-info request.
    probing = scratch_->isGettingProductInfo;
    scratch_->isGettingProductInfo = false;
  }
  auto self = shared_from_this();
  if (probing)
    deliverLater(1004, "performSelector_onDeviceHere", [self] { self->performSelector_onDeviceHere(); });
  else
    deliverLater(1004, "performSelector_onReturnDeviceInfo", [self] { self->performSelector_onReturnDeviceInfo(); });
}

// Replies of 42 bytes or more hold the PIN, track and EMV KSNs at 0, 10 and 20, and the uid at 30
// to 41. The CSN is 10 bytes at 42, or length-prefixed at 52. Shorter replies deliver an empty
// dictionary.
void RezOvodu0Controller::decodeKsn(const Bytes& data) {
  updateControllerState(kIdle);
  const size_t n = data.size();
  Dictionary ksn;
  if (n > 41) {
    const std::string emvKsn = hexRange(data, 20, 30);
    ksn.set("pinKsn", pinKsnOf(hexRange(data, 0, 10), emvKsn));
    ksn.set("trackKsn", hexRange(data, 10, 20));
    ksn.set("emvKsn", emvKsn);
    ksn.set("uid", hexRange(data, 30, 42));
    std::string csn;
    if (n >= 52) csn = hexRange(data, 42, 52);
    if (n >= 53) {
      const size_t length = data[52];
      if (n >= 53 + length) csn = hexRange(data, 53, 53 + length);
    }
    ksn.set("csn", csn);
  }
  {
    platform::MutexLock lock(mutex_);
    scratch_->tempCmdResultDict = ksn;
  }
  auto self = shared_from_this();
  deliverLater(1004, "performSelector_onReturnKsn", [self] { self->performSelector_onReturnKsn(); });
}

void RezOvodu0Controller::decodeEncryptDataBlock(const Bytes& data) {
  const size_t n = data.size();
  if (n < 2) {
    ResetTimerAndResetTempData();
    return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 43");
  }
  const int32_t total = data[0];
  const int32_t number = data[1];
  int32_t next = -1;
  {
    platform::MutexLock lock(mutex_);
    // Only the piece matching the current index is kept. Piece 1 carries the KSN in bytes 2 to 11
    // with data from byte 12, and later pieces append from byte 2. Each kept piece asks for the
    // next one.
    if (number == scratch_->currSendEncryptDataIndex) {
      next = ++scratch_->currSendEncryptDataIndex;
      if (number == 1) {
        if (n >= 12) scratch_->tempEncryptDataKsn = hexRange(data, 2, 12);
        if (n > 12) scratch_->tempEncryptDataResult = hexFrom(data, 12);
      } else if (n > 2) {
        scratch_->tempEncryptDataResult += hexFrom(data, 2);
      }
    }
  }
  if (next > 0) sendCommand_encryptData(next);
  // The result is handed over once the piece numbered as the total arrives, whether or not that
  // piece was kept.
  if (number == total) {
    auto self = shared_from_this();
    deliverLater(1003, "performSelector_onReturnEncryptDataResult",
                 [self] { self->performSelector_onReturnEncryptDataResult(); });
  }
}

void RezOvodu0Controller::decodeZozov(const Bytes& data) {
  // Every reply here must pass its CRC. A first byte of 0x1B is a single exchange whose result
  // runs from byte 2 up to the last byte.
  if (data.empty() || !GA_TransportToolbox::validateSpCrc(data)) {
    ResetTimerAndResetTempData();
    return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 77");
  }
  updateControllerState(kIdle);
  const size_t n = data.size();
  if (data[0] == 0x1B) {
    if (n < 3) {
      ResetTimerAndResetTempData();
      return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 77");
    }
    const std::string result = hexRange(data, 2, n - 1);
    return deliver([result](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnZozovExchangeApduResult(result); });
  }
  // A first byte of 0x21 is one reply of a batch. Any other first byte is dropped after going
  // idle.
  if (data[0] != 0x21) return;
  // A batch response runs from byte 2 and leaves out the last two bytes, and it is filed under the
  // key of the command just sent. When the count reaches the total, for example the third of
  // three, all responses are delivered and the batch state is cleared. Otherwise the next command
  // of the batch is sent.
  const std::string response = n < 5 ? std::string() : hexRange(data, 2, n - 2);
  Dictionary results;
  bool done;
  {
    platform::MutexLock lock(mutex_);
    ++scratch_->currNumOfReceicedBatch;
    scratch_->batchResponseResultDict.set(scratch_->currKeyOfSentBatchName, response);
    done = scratch_->currNumOfReceicedBatch == scratch_->totalNumberOfBatch;
    if (done) {
      results = scratch_->batchResponseResultDict;
      scratch_->clearBatchDataTempValue();
      scratch_->currKeyOfSentBatchName.clear();
    }
  }
  if (done)
    return deliver([results](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnZozovBatchExchangeApduResult(results); });
  sendOneCommandFromBatch(kCmdSet_ExchangeApdu_0x76);
}

void RezOvodu0Controller::decodeCapkBlock(uint8_t id, const Bytes& data) {
  // Each block restarts the 5 s timer before anything is checked.
  waitForMore(5.0);
  const size_t n = data.size();
  if (n < 2) {
    ResetTimerAndResetTempData();
    return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch " + twoHex(id));
  }
  const int32_t total = data[0];
  const int32_t number = data[1];
  std::string joined;
  bool missing = false;
  {
    platform::MutexLock lock(mutex_);
    // Blocks are stored by number, and piece 1 clears earlier ones. When the final numbered block
    // arrives, blocks 1 to the total are joined in order. A gap, such as block 2 missing out of 3,
    // gives error 55.
    if (number == 1) scratch_->tempCAPKResult.clear();
    if (n > 2) scratch_->tempCAPKResult.set("CAPKBlock_" + std::to_string(number), hexFrom(data, 2));
    if (number != total) return;
    for (int32_t b = 1; b <= total; ++b) {
      const platform::Value* v = scratch_->tempCAPKResult.find("CAPKBlock_" + std::to_string(b));
      if (!v) {
        missing = true;
        break;
      }
      joined += v->asString();
    }
  }
  stopTimerInAllThread();
  updateControllerState(kIdle);
  if (missing) return deliverError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch " + twoHex(id));
  // 0x61 gives the CAPK list, 0x65 a CAPK detail and 0x6B the report list. 0x6D passes the joined
  // hex on unchanged.
  switch (id) {
    case 0x61:
      return deliver([joined](RezOvodu0ControllerDelegate& d) {
        Array list;
        for (auto& capk : VevErarizController::CAPKUtility_getCAPKListArray(joined)) list.emplace_back(capk);
        d.onRezOvodu0ReturnCAPKList(list);
      });
    case 0x65:
      return deliver([joined](RezOvodu0ControllerDelegate& d) {
        d.onRezOvodu0ReturnCAPKDetail(VevErarizController::CAPKUtility_getCAPKListDetailObject(joined));
      });
    case 0x6B:
      return deliver([joined](RezOvodu0ControllerDelegate& d) {
        d.onRezOvodu0ReturnEmvReportList(VevErarizController::EmvReportUtility_getEmvReportDict(joined));
      });
    default:
      return deliver([joined](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0ReturnEmvReport(joined); });
  }
}

// ---- waiting and delayed delivery ----

void RezOvodu0Controller::waitForMore(double seconds) {
  {
    platform::MutexLock lock(mutex_);
    // The timer state is stamped with the current clock ticks and the timeout in seconds, and the
    // timer thread then reads it to start the resend timer.
    scratch_->timerInfoDict = LegacyTimerInfo{true, platform::Clock::current().ticks(), 0, static_cast<float>(seconds)};
  }
  auto self = shared_from_this();
  platform::performOn(timerThread_, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
}

void RezOvodu0Controller::deliverLater(int32_t delayCode, const char* callback, std::function<void()> fn) {
  // A pending call of the same callback is cancelled first, so only the latest is delivered. The
  // delay comes from getDelayByReceivedFrequency for the transport's received frequency and the
  // given code.
  auto loop = platform::RunLoop::current();
  loop->cancelPerforms(this, callback);
  loop->performAfter(this, callback, std::move(fn),
                     platform::fromSeconds(getDelayByReceivedFrequency(transport()->receivedFrequency(), delayCode)));
}

void RezOvodu0Controller::scheduleQuietStop() {
  // Each call pushes the stop one second further away, so a burst of results leads to a single
  // stop.
  auto self = shared_from_this();
  auto loop = platform::RunLoop::current();
  loop->cancelPerforms(this, kStopQuietly);
  // The app's state belongs to the main thread: the stop looks at it there.
  loop->performAfter(
      this, kStopQuietly,
      [self] {
        platform::OperationQueue::main()->addOperation([self] { self->stopAudioAfterPressedHome_WithoutBackgroundError(); });
      },
      platform::fromSeconds(1.0));
}

// ---- delayed callbacks ----

void RezOvodu0Controller::performSelector_onDeviceHere() {
  // The delayed callbacks below read their scratch value under the lock on the main queue, call
  // the delegate with the lock released, and then clear the value.
  scheduleQuietStop();
  updateControllerState(kIdle);
  deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0DeviceHere(true); });
}

void RezOvodu0Controller::performSelector_onReturnKsn() {
  scheduleQuietStop();
  updateControllerState(kIdle);
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self] {
    Dictionary ksn;
    {
      platform::MutexLock lock(self->mutex_);
      ksn = self->scratch_->tempCmdResultDict;
    }
    if (auto d = self->delegate()) d->onRezOvodu0ReturnKsn(ksn);
    platform::MutexLock lock(self->mutex_);
    self->scratch_->tempCmdResultDict.clear();
  });
}

void RezOvodu0Controller::performSelector_onReturnDeviceInfo() {
  scheduleQuietStop();
  updateControllerState(kIdle);
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self] {
    Dictionary info;
    {
      platform::MutexLock lock(self->mutex_);
      info = self->scratch_->tempCmdResultDict;
    }
    if (auto d = self->delegate()) d->onRezOvodu0ReturnDeviceInfo(info);
    platform::MutexLock lock(self->mutex_);
    self->scratch_->tempCmdResultDict.clear();
  });
}

void RezOvodu0Controller::performSelector_onRequestSetAmount() {
  updateControllerState(kIdle);
  deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestSetAmount(); });
}

void RezOvodu0Controller::performSelector_onRequestTerminalTime() {
  updateControllerState(kIdle);
  deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestTerminalTime(); });
}

void RezOvodu0Controller::performSelector_onRequestSelectApplication() {
  updateControllerState(kIdle);
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self] {
    Array apps;
    {
      platform::MutexLock lock(self->mutex_);
      apps = self->scratch_->selectApplicationArray;
    }
    if (auto d = self->delegate()) d->onRezOvodu0RequestSelectApplication(apps);
    platform::MutexLock lock(self->mutex_);
    self->scratch_->selectApplicationArray.clear();
  });
}

void RezOvodu0Controller::performSelector_onRequestPinEntry() {
  updateControllerState(kIdle);
  deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestPinEntry(); });
}

void RezOvodu0Controller::performSelector_onRequestCheckServerConnectivity() {
  updateControllerState(kIdle);
  deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestCheckServerConnectivity(); });
}

void RezOvodu0Controller::performSelector_onRequestOnlineProcess() {
  updateControllerState(kIdle);
  std::string record;
  {
    platform::MutexLock lock(mutex_);
    // The FF61 check runs here on the stored record. The record is cleared on the main queue only
    // after the delegate has been called.
    record = scratch_->tlvHexString;
  }
  const std::string text = validateFormat61(record);
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self, text] {
    if (auto d = self->delegate()) {
      // A request whose FF61 record fails its check value is an error, never data.
      if (text == kInvalid61)
        d->onRezOvodu0Error(55, std::string("GlobalEmvEnum_ErrorType_CommError - ") + kInvalid61);
      else
        d->onRezOvodu0RequestOnlineProcess(text);
    }
    platform::MutexLock lock(self->mutex_);
    self->scratch_->tlvHexString.clear();
  });
}

void RezOvodu0Controller::performSelector_onRequestFinalConfirm() {
  updateControllerState(kIdle);
  deliver([](RezOvodu0ControllerDelegate& d) { d.onRezOvodu0RequestFinalConfirm(); });
}

void RezOvodu0Controller::performSelector_onRequestVerifyID() {
  updateControllerState(kIdle);
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self] {
    std::string text;
    {
      platform::MutexLock lock(self->mutex_);
      text = self->scratch_->tlvHexString;
    }
    if (auto d = self->delegate()) d->onRezOvodu0RequestVerifyID(text);
    platform::MutexLock lock(self->mutex_);
    self->scratch_->tlvHexString.clear();
  });
}

void RezOvodu0Controller::performSelector_onReturnCheckCardResult() {
  int32_t result;
  {
    platform::MutexLock lock(mutex_);
    result = scratch_->checkCardResult;
  }
  // A card check result of 35 gets the quiet stop. Any other result re-arms the 10 s background
  // stop instead.
  if (result == 35)
    scheduleQuietStop();
  else
    performSelector_stopAudioAfterPressedHome(10.0);
  updateControllerState(kIdle);
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self] {
    int32_t code;
    Dictionary card;
    {
      platform::MutexLock lock(self->mutex_);
      code = self->scratch_->checkCardResult;
      card = self->scratch_->cardDataDict;
    }
    if (auto d = self->delegate()) d->onRezOvodu0ReturnCheckCardResult(code, card);
    platform::MutexLock lock(self->mutex_);
    self->scratch_->cardDataDict.clear();
  });
}

void RezOvodu0Controller::performSelector_onReturnTransactionResult() {
  // A transaction result ends the session: everything is reset and the preset amount is cleared.
  // Only the result code is passed on, with an empty dictionary.
  ResetTimerAndResetTempData();
  {
    platform::MutexLock lock(mutex_);
    scratch_->clearPresetAmountData();
  }
  scheduleQuietStop();
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self] {
    int32_t result;
    {
      platform::MutexLock lock(self->mutex_);
      result = static_cast<int32_t>(self->scratch_->tempTransactionResultData.get("TransactionResult").asInt());
    }
    if (auto d = self->delegate()) d->onRezOvodu0ReturnTransactionResult(result, Dictionary{});
  });
}

void RezOvodu0Controller::performSelector_onReturnEncryptDataResult() {
  updateControllerState(kIdle);
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self] {
    std::string result;
    std::string ksn;
    {
      platform::MutexLock lock(self->mutex_);
      result = self->scratch_->tempEncryptDataResult;
      ksn = self->scratch_->tempEncryptDataKsn;
    }
    if (auto d = self->delegate()) d->onRezOvodu0ReturnEncryptDataResult(result, ksn);
  });
}

// ---- records and values ----

std::string RezOvodu0Controller::validateFormat61(const std::string& text) {
  // Text of 9 characters or fewer, or text not starting with "FF61", comes back unchanged. For
  // example, "FF61" + "0003" + "AABBCC" + check gives value "AABBCC" when the CRC-8 over 61 00 03
  // AA BB CC matches the check byte.
  if (text.size() <= 9 || text.rfind("FF61", 0) != 0) return text;
  const std::string r = text.substr(2);
  const size_t v = 2 * static_cast<size_t>(GA_TransportToolbox::hexStringToInt(r.substr(2, 4)));
  // A value length that runs past the text fails in the same way as a bad check byte.
  if (r.size() < v + 8) return kInvalid61;
  const std::string value = r.substr(6, v);
  const uint8_t check = GA_TransportToolbox::hexStringToUnsignedChar(r.substr(v + 6, 2));
  const Bytes covered = GA_TransportToolbox::hexStringToBytes(r.substr(0, r.size() - 2));
  return GA_TransportToolbox::isChecksumValid_Crc8(covered, check) ? value : kInvalid61;
}

namespace {
// Fields of a FID 61 record from byte 9 on, each cut short at the end.
struct Cutter {
  // Fields are taken in turn from byte 9 on. Each call moves on by the full length even when the
  // field is clipped, so fields past the end come out empty.
  const Bytes& b;
  size_t at = 9;
  std::string hex(size_t length) {
    const std::string s = hexRange(b, at, at + length);
    at += length;
    return s;
  }
  std::string ascii(size_t length) { return GA_TransportToolbox::hexStringToAscii(hex(length)); }
};
}  // namespace

// The header gives a big-endian card-data length in bytes 3 to 4, then lengths for the card random
// number (5), PAN random number (6), KSN (7) and PAN (8). The fields are read in the order card
// data, card random, KSN, PAN, PAN random. Fewer than 10 bytes gives no result.
std::optional<Dictionary> RezOvodu0Controller::decodeFID61_EMV(const std::string& hex) {
  const Bytes b = GA_TransportToolbox::hexStringToBytes(hex);
  if (b.size() < 10) return std::nullopt;
  Cutter c{b};
  Dictionary out;
  out.set("formatID", "61");
  out.set("encCardData", c.hex(static_cast<size_t>(b[3] * 256 + b[4])));
  out.set("encCardRandomNumber", c.hex(b[5]));
  out.set("ksn", c.hex(b[7]));
  out.set("encPan", c.hex(b[8]));
  out.set("encPanRandomNumber", c.hex(b[6]));
  out.set("panSequenceNumber", c.ascii(3));
  out.set("expiryDate", c.ascii(4));
  out.set("macData", c.hex(4));
  out.set("macRandomNumber", c.hex(4));
  out.set("finalMessage", hex);
  return out;
}

// Bytes 3 to 8 give the lengths of track 1, 2 and 3, the random number, the KSN and the ASCII PAN,
// read in that order from byte 9. For example, byte 3 equal to 0x10 gives a 16-byte track 1 of 32
// hex characters.
std::optional<Dictionary> RezOvodu0Controller::decodeFID61_Track(const std::string& hex) {
  const Bytes b = GA_TransportToolbox::hexStringToBytes(hex);
  if (b.size() < 9) return std::nullopt;
  Cutter c{b};
  Dictionary out;
  out.set("formatID", "61");
  out.set("encTrack1", c.hex(b[3]));
  out.set("encTrack2", c.hex(b[4]));
  out.set("encTrack3", c.hex(b[5]));
  out.set("randomNumber", c.hex(b[6]));
  out.set("ksn", c.hex(b[7]));
  out.set("PAN", c.ascii(b[8]));
  out.set("expiryDate", c.ascii(4));
  out.set("macData", c.hex(4));
  out.set("macRandomNumber", c.hex(4));
  out.set("finalMessage", hex);
  return out;
}

std::string RezOvodu0Controller::batteryVoltageToPercentage(const std::string& voltage) {
  return VevErarizController::batteryVoltageToPercentage(voltage);
}
