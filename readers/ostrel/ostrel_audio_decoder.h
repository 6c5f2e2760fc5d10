#pragma once
// Decodes one reply frame of the audio-jack link (found and checked by a
// receiver) into an OstrelResultData, as vcom's ParseResult. It reads most
// replies as the Bluetooth LE decoder does and differs where the jack's
// reader does: the detector read (02/03), the KSN by send mode, the card read
// by communication mode (format A in mode 1, B in mode 2), the card number
// into `cardno`, the PAN block after plain tracks, the MAC compared with the
// saved value, and class 09 delivered through main-thread calls with
// outcomes of their own.
//
// Every read stays within the frame and every copy within its field; a
// reply that breaks either is a status-only record (outcome 0). The decoder
// makes no listener call itself: it answers what to deliver and on which
// thread, and vcom delivers it outside its lock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "readers/ostrel/ostrel_result_data.h"

// What the decoder reads of the transport and the commands, and changes.
struct OstrelAudioDecoderState {
  int sendMode = 0;
  bool f2f4k = false;
  long communicationMode = 0;
  int cardReadMode = 0;      // first argument of the last card read
  int randomLength = 0;      // its random's length
  int controlMode = 0;       // first argument of the last extended control operation
  uint8_t detectorFlags = 0;
  std::array<uint8_t, 8> savedMac{};
  bool getKsnPending = false;
  bool repairActive = false;
  int repairPage = 0;
  bool debug = false;
  std::vector<platform::Bytes> printList;
  int printCount = 0;
};

enum OstrelAudioOutcome : int {
  kOstrelAudioRecord = 0,
  kOstrelAudioPrintContinued = 1,
  kOstrelAudioTooShort = -1,
  kOstrelAudioReaderTimeout = -3,
  kOstrelAudioWaitingForCard = -4,
  kOstrelAudioCardReadDelivered = -5,
  kOstrelAudioDelivered = -8,
  kOstrelAudioIcFailed = -9,
  kOstrelAudioTrackUnreadable = -10,
  kOstrelAudioUnknownSubcommand = -11,
  kOstrelAudioCommandFailed = -12,
  kOstrelAudioEmvBusy = -18,
  kOstrelAudioKsnDelivered = -100,
  kOstrelAudioHandled = -200,
};

struct OstrelAudioDecodeResult {
  int outcome = kOstrelAudioRecord;
  bool stopRecording = false;
  // Main-thread deliveries.
  std::optional<std::string> ksn;                         // onGetKsnCompleted:, not waiting
  std::optional<std::vector<std::string>> ksnAndVersion;  // onGetKsnAndVersionCompleted:, not waiting
  std::optional<std::vector<std::string>> decodeCompleted;  // the 16 texts of onDecodeCompleted:…
  std::optional<std::string> deviceKind;                  // onDeviceKind: with its integer value
  std::optional<std::string> param;                       // onLoadParam: (or didfinishICUpdate in a repair)
  std::optional<std::vector<std::string>> icReturn;       // onICResponse:resScript:data:
  bool emvWaiting = false;                                // EmvOperationWaitiing
  bool repairNextPage = false;                            // publickeyRepair on a background thread
  bool repairFinished = false;                            // didfinishICUpdate on main, when the listener has it
  // Print continuation: send package `index` as number `package` of `total`.
  struct PrintNext {
    size_t index;
    int package, total;
  };
  std::optional<PrintNext> printNext;
};

struct OstrelAudioDecoder {
  static OstrelAudioDecodeResult ParseResult(std::span<const uint8_t> frame, OstrelResultData& res,
                                             OstrelAudioDecoderState& state);
};
