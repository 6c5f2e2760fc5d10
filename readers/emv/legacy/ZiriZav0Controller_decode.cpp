// ZiriZav0Controller's reply decoder: the entry every reply goes through
// (acknowledgement, repeats, dispatch), the replies that come in pieces, and
// the reader's own acknowledgement of a command.
//
// Card data, PIN blocks and key serial numbers pass through here; nothing in
// the decoder logs them.

#include "platform/foundation/clock.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/legacy/LegacyFormatProtocols.h"
#include "readers/emv/legacy/ZiriZav0Controller_decode.h"
#include "readers/emv/transport/transport_toolbox.h"

using enum LegacyCmd;

using platform::Bytes;
using platform::Dictionary;

namespace {

// Key of the delayed card-wait step. Scheduling under the same key cancels a pending one, so only
// one wait is pending at a time.
constexpr const char* kWaitingForCard = "performSelector_onWaitingForCard";

// Replies that carry a [count, index] header and are joined before their rule runs.
constexpr LegacyCmd kPieceGroup[] = {
    kCmdSet_RequestAdvice_0x1B,
    kCmdSet_ReversalData_0x19,
    kCmdSet_BatchDataCapture_0x15,
    kCmdSet_TransactionLog_0x17,
    kCmdSet_onRequestOnlineProcess_0x0F,
    kCmdSet_onRequestAuthorisation_0x95,
    kCmdSet_onRequestFinancialTransaction_0x97,
    kCmdSet_onReturnFinancialConfirmationMessage_0x93,
    kCmdSet_onReturnFailureMessage_0x4D,
    kCmdSet_CheckCardStatus_0x7B,
    kCmdSet_SelectApplicationList_0x07,
    kCmdSet_getEmvCardData_0x2D,
    kCmdSet_APDU_Receive_0x79,
};

// Whether a reply name is one of the pieced replies listed above.
bool inPieceGroup(const std::string& name) { return isAmong(name, kPieceGroup); }

// The id number that ends a name ("..._0x15" gives 0x15), negated: the marker
// of a completed multi-piece reply.
int32_t completedMarker(const std::string& name) {
  // "..._0x15" gives -0x15, that is -21. A name shorter than two characters gives 0. Being
  // negative, the marker never equals a real piece index.
  if (name.size() < 2) return 0;
  return -static_cast<int32_t>(GA_TransportToolbox::hexStringToInt(name.substr(name.size() - 2)));
}

}  // namespace

// ---- entry ----

void ZiriZav0Controller::ZiriZav0DecodeCommandData(const Bytes& data) {
  // The id and resend byte are read under the lock. The name lookup runs outside it, and the name
  // is then stored for the rest of the driver.
  Reply r;
  uint8_t resendByte;
  {
    platform::MutexLock lock(temp_->mutex);
    r.id = temp_->currReceivedCmdID;
    resendByte = temp_->currCmdResendByte;
  }
  r.name = getCmdNameByCmdID(r.id);
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->currReceivedCmdName = r.name;
  }
  // An empty name means the id has no known command.
  if (r.name.empty()) {
    // A reply this driver does not know: reported at once, on this thread.
    ResetTimerAndResetTempData();
    if (auto d = delegate()) d->onZiriZav0Error(55, "GlobalEmvEnum_ErrorType_CommError: Command not available, please update API.");
    return;
  }
  {
    platform::MutexLock lock(temp_->mutex);
    r.inFlight = temp_->currCmdName;
  }
  r.data = data;
  r.hex = GA_TransportToolbox::nsDataToHexString(data);

  // Acknowledged before the repeat check, so a repeat is acknowledged again;
  // the acknowledgement leaves after this run.
  if (r.name != kCmdSet_Ack_0xF1 && r.name != kCmdSet_PowerDown_0x4E) queueAckForReply(r.id);
  // A repeat is dropped here, after its acknowledgement was queued.
  if (isReceivedDuplicatedCmd(r.name, resendByte)) return;
  if (r.name == kCmdSet_Ack_0xF1) return decodeAck(r);

  // Pieced replies keep their own timer between pieces, and power-down leaves the timer alone.
  // Every other reply stops it on arrival.
  if (!isCmdSeparatedIntoPieces(r.name) && r.name != kCmdSet_PowerDown_0x4E) stopTimerInAllThread();
  {
    platform::MutexLock lock(temp_->mutex);
    // Cleared for each non-acknowledgement reply, so a later acknowledgement sets it afresh.
    temp_->isReceivedAck = false;
  }

  // Dispatch order matters: start-up first, then the firmware check or the bitmap command format
  // (which takes every reply), then device replies, pieced replies, power-down and card replies.
  // Anything left over ends in error 57.
  if (r.name == kCmdSet_StartUp_0x66) return decodeStartUp(r);
  if (r.name == kCmdSet_CheckFirmwareVersion_0x51 || isSupportBitMapCommandFormat())
    return decodeMappingByteCommandFormatData(r.name, r.data);
  if (decodeDeviceReply(r)) return;
  if (inPieceGroup(r.name)) return decodePiecedReply(r);
  if (r.name == kCmdSet_PowerDown_0x4E) return updateControllerState(kIdle);
  if (decodeCardReply(r)) return;
  resetWithError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 1000 WP1");
}

// ---- replies in pieces ----

void ZiriZav0Controller::decodePiecedReply(const Reply& r) {
  // An empty reply has no header. APDU and EMV card data still answer their caller with empty
  // text, and any other pieced reply just resets.
  if (r.size() == 0) {
    if (r.name == kCmdSet_APDU_Receive_0x79) return decodeApdu(r, "");
    if (r.name == kCmdSet_getEmvCardData_0x2D) {
      updateControllerState(kIdle);
      {
        platform::MutexLock lock(temp_->mutex);
        temp_->currCmdPieceNum = -10000;
      }
      return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnEmvCardDataResult(""); });
    }
    return ResetTimerAndResetTempData();
  }
  // One byte cannot hold the header: without this check it would complete
  // at once and hand on whatever an earlier reply left.
  if (r.size() < 2) return lengthError(r.idText());

  // Byte 0 is the total number of pieces and byte 1 this piece's number.
  const int32_t total = r.at(0);
  const int32_t index = r.at(1);
  std::string assembled;
  std::shared_ptr<platform::Thread> timer;
  {
    platform::MutexLock lock(temp_->mutex);
    const int32_t last = temp_->currCmdPieceNum;
    // A repeat of the last piece, or a piece that skips ahead of the count, is dropped. When
    // nothing has been counted yet (zero or a completion marker), any index is taken.
    if (index == last || (last > 0 && index != last + 1)) return;
    // Once a command's reply is complete, another copy of it is dropped. The application list is
    // exempt and may come again.
    if (r.name != kCmdSet_SelectApplicationList_0x07 && last == completedMarker(r.name)) return;
    temp_->currCmdPieceNum = index;
    // Piece 1 starts a new buffer. Each piece adds its hex after the four header digits.
    if (index == 1) temp_->tlvHexString.clear();
    temp_->tlvHexString += r.hex.substr(4);
    // Before the last piece, a new 4-second wait is armed on the timer thread and the reply stays
    // open.
    if (index != total) {
      temp_->timerInfoDict = LegacyTimerInfo{true, platform::Clock::current().ticks(), 0, 4.0f};
      timer = temp_->timerThread();
    }
  }
  if (timer) {
    auto self = shared_from_this();
    platform::performOn(timer, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
    return;
  }
  stopTimerInAllThread();
  {
    platform::MutexLock lock(temp_->mutex);
    assembled = temp_->tlvHexString;
    // The completion marker replaces the count, so late repeats of this command are recognised and
    // dropped.
    temp_->currCmdPieceNum = completedMarker(r.name);
  }
  updateControllerState(kIdle);
  completePiecedReply(r, assembled);
}

// Hands the joined hex to the rule of its command. Batch data, financial confirmations and failure
// messages also trigger the paper-signature check.
void ZiriZav0Controller::completePiecedReply(const Reply& r, const std::string& assembled) {
  const std::string& n = r.name;
  if (n == kCmdSet_ReversalData_0x19) {
    deliver([assembled](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnReversalData(assembled); });
  } else if (n == kCmdSet_BatchDataCapture_0x15 || n == kCmdSet_onReturnFinancialConfirmationMessage_0x93 ||
             n == kCmdSet_onReturnFailureMessage_0x4D) {
    deliver([assembled](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnBatchData(assembled); });
    checkPaperSignatureRequired(assembled);
  } else if (n == kCmdSet_onRequestOnlineProcess_0x0F || n == kCmdSet_onRequestAuthorisation_0x95 ||
             n == kCmdSet_onRequestFinancialTransaction_0x97) {
    deliver([assembled](ZiriZav0ControllerDelegate& d) { d.onZiriZav0RequestOnlineProcess(assembled); });
  } else if (n == kCmdSet_getEmvCardData_0x2D) {
    deliver([assembled](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnEmvCardDataResult(assembled); });
  } else if (n == kCmdSet_CheckCardStatus_0x7B) {
    decodeCheckCard(assembled);
  } else if (n == kCmdSet_SelectApplicationList_0x07) {
    decodeApplicationList(assembled);
  } else if (n == kCmdSet_APDU_Receive_0x79) {
    decodeApdu(r, assembled);
  }
  // Advice and transaction-log replies end with the reassembly.
}

// ---- the reader's acknowledgement ----

void ZiriZav0Controller::decodeAck(const Reply& r) {
  {
    // The flags are set before the length check, so even a short acknowledgement counts as
    // received.
    platform::MutexLock lock(temp_->mutex);
    temp_->isReceivedAck = true;
    temp_->isReceivedAckAndThisFwRequireAck = true;
  }
  // An acknowledgement without its two bytes says nothing: the command stays
  // in flight and its resends go on as if none had come.
  if (r.size() < 2) return;
  // Byte 0 is a detail code and byte 1 the status. Every outcome is decided by the command in
  // flight.
  const uint8_t detail = r.at(0);
  const uint8_t status = r.at(1);
  const std::string& cmd = r.inFlight;

  switch (status) {
    // 0x00 and 0xF5 accept the command. 0xF5 also reports a low battery with code 31.
    case 0x00:
    case 0xF5: {
      stopTimerInAllThread();
      if (status == 0xF5) deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0BatteryLow(31); });
      if (cmd == kCmdSet_PowerOff_0x34) {
        // The reader is switching off: nothing more is sent to it.
        return ResetTimerAndResetTempData();
      }
      if (cmd == kCmdSet_CancelCheckCard_0x7E) {
        updateControllerState(kIdle);
        return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnCancelCheckCardResult(true); });
      }
      if (cmd == kCmdSet_EnableInputAmount_0x5C) {
        updateControllerState(kIdle);
        return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnEnableInputAmountResult(true); });
      }
      if (cmd == kCmdSet_DisableInputAmount_0x5C) {
        updateControllerState(kIdle);
        return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnDisableInputAmountResult(true); });
      }
      if (cmd == kCmdSet_SelectApplicationList_0x06 || cmd == kCmdSet_CancelGetPhoneNumber_0x74)
        updateControllerState(kIdle);
      if (!isWaitingResultCmdAndReceivedAck()) {
        // The reader goes on with the sale by itself: wait for its next step
        // (no resend), so a reader fallen silent ends in the time-out. The
        // application choice is Idle already and serves again anyway.
        if (cmd != kCmdSet_SelectApplicationList_0x06 && LegacyCommandSet::readerGoesOnAfter(cmd)) {
          int32_t cardTimeout;
          {
            platform::MutexLock lock(temp_->mutex);
            cardTimeout = temp_->tempCheckCardTimeout;
          }
          armResultWait(LegacyCommandSet::nextStepWait(cardTimeout));
        }
        return;
      }
      // After the card-status request, the wait-for-card step runs 0.2 s later.
      if (cmd == kCmdSet_CheckCardStatus_0x7A) {
        auto self = shared_from_this();
        return performAfterOnDecoder(kWaitingForCard, 0.2, [self] { self->performSelector_onWaitingForCard(); });
      }
      if (cmd == kCmdSet_StartSwipe_0xFA) return;
      // The wait for the reader's result depends on the command: 190 s for amount entry and phone
      // number, 20 s for printing and PIN entry, 5 s for the rest. Start-swipe arms none.
      if (cmd == kCmdSet_SetAmount_0x04 || cmd == kCmdSet_ActiveSetAmount_0x7C) return armResultWait(190.0);
      if (cmd == kCmdSet_PrintCommand_0x5E || cmd == kCmdSet_EnteringPin_0x0A) return armResultWait(20.0);
      if (cmd == kCmdSet_GetPhoneNumber_0x72) {
        updateControllerState(kIdle);
        return armResultWait(190.0);
      }
      if (cmd == kCmdSet_getEmvCardData_0x2C) return updateControllerState(kIdle);
      return armResultWait(5.0);
    }
    // 0xF1 refuses the command. Detail 0 is a communication error that resets everything.
    case 0xF1: {
      updateControllerState(kIdle);
      if (detail == 0) return resetWithError(55, "GlobalEmvEnum_ErrorType_CommError - Err00");
      // A refused firmware check is taken to mean command format 0. The connection is then
      // announced for whichever link is up.
      if (cmd == kCmdSet_CheckFirmwareVersion_0x50) {
        {
          platform::MutexLock lock(temp_->mutex);
          temp_->unifiedDeviceInfoDict.set("commandFormat", "0");
          temp_->unifiedDeviceInfoDict.set("productName", "ZiriZav0");
        }
        auto t = transport();
        if (t->isConnectedBTv2Device()) triggerCallback_onZiriZav0BTv2Connected();
        if (t->isBTv4DeviceConnected()) triggerCallback_onZiriZav0BTv4Connected();
        return;
      }
      if (cmd == kCmdSet_PowerOff_0x34 || cmd == kCmdSet_StartEMV_0x86) return;
      if (cmd == kCmdSet_SetAmount_0x04 || cmd == kCmdSet_ForceDisconnectBT_0x60) return stopTimerInAllThread();
      if (cmd == kCmdSet_CancelCheckCard_0x7E) {
        stopTimerInAllThread();
        return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnCancelCheckCardResult(false); });
      }
      if (cmd == kCmdSet_CancelGetPhoneNumber_0x74) {
        stopTimerInAllThread();
        return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnPhoneNumber(194, ""); });
      }
      bool lastTry;
      {
        platform::MutexLock lock(temp_->mutex);
        // A refusal is final only when the resend count has reached its maximum.
        lastTry = temp_->timerInfoDict.maxResendCount == temp_->resentCmdCount;
      }
      // Earlier refusals leave the resend timer to try again.
      if (!lastTry) return;
      stopTimerInAllThread();
      updateControllerState(kIdle);
      // The detail code appears in the message as two hex digits.
      return deliverError(56, "GlobalEmvEnum_ErrorType_CommandNotAvailable " + Reply::twoHex(detail));
    }
    case 0xF4:
      stopTimerInAllThread();
      return updateControllerState(kIdle);
    case 0xF6:
      stopTimerInAllThread();
      updateControllerState(kIdle);
      return deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0BatteryLow(32); });
    // These statuses change nothing, so the command's timer keeps running.
    case 0xF0:
    case 0xF2:
    case 0xF3:
    case 0xF7:
      return;
    default:
      updateControllerState(kIdle);
      return deliverError(57, "GlobalEmvEnum_ErrorType_Unknown - Unknown command status 1");
  }
}

// ---- shared endings and timers ----

void ZiriZav0Controller::resetWithError(int32_t type, std::string message) {
  // Temporary state is reset before the error reaches the delegate.
  ResetTimerAndResetTempData();
  deliverError(type, std::move(message));
}

void ZiriZav0Controller::lengthError(const std::string& what) {
  resetWithError(55, "GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch " + what);
}

void ZiriZav0Controller::performAfterOnDecoder(const char* key, double seconds, std::function<void()> fn) {
  auto loop = platform::RunLoop::current();
  // Runs on the current run loop. A pending call under the same key for this controller is
  // cancelled first, so only the newest one fires.
  loop->cancelPerforms(this, key);
  loop->performAfter(this, key, std::move(fn), platform::fromSeconds(seconds));
}

void ZiriZav0Controller::armResultWait(double seconds) {
  std::shared_ptr<platform::Thread> timer;
  {
    platform::MutexLock lock(temp_->mutex);
    // A new timer record replaces the old one with the current tick and the given seconds. The
    // timer is then started on the timer thread, outside the lock.
    temp_->timerInfoDict =
        LegacyTimerInfo{true, platform::Clock::current().ticks(), 0, static_cast<float>(seconds)};
    timer = temp_->timerThread();
  }
  auto self = shared_from_this();
  platform::performOn(timer, [self] { self->Timer_StartTimerWithMaxResendCount(); }, false);
}
