#pragma once
// Decodes one complete Ostrel reply frame into an OstrelResultData.
//
// A frame counts from the 'm' byte: 1-2 payload length, 3 zero, 4 class,
// 5 code, 6 status, 7-8 data length N (big-endian), N data bytes from 9, then
// the check byte. The decoder decides by class, code and status what the reply
// means, fills the record and answers an outcome that tells the manager which
// delegate call to make. Replies that call the delegate themselves (device
// kind, IC response, parameter loading, the KSN and card read of device kind 5,
// key-repair progress) are handed back as events; the manager makes those
// calls on the threads they belong on.
//
// Every read stays within the data the frame carries and every copy within
// its field. A reply that breaks either is delivered as a status-only record:
// status, command and the raw frame (at most 1024 bytes), outcome 0, no events.
//
// Nothing here locks: the decoder state belongs to the manager, which holds
// its lock across a decode.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "readers/ostrel/ostrel_result_data.h"

// What the decoder needs to remember between replies.
struct OstrelDecoderState {
  int deviceKind = -1;     // 5 selects the alternative card-read and KSN layouts
  int cardReadMode = 0;    // first argument of the last card read with PIN
  int controlMode = 0;     // mode of the last control operation (class 02, code 93)
  bool repairActive = false;  // a public-key repair is loading its pages
  int repairPage = 0;
  bool debug = false;      // diagnostic lines: class, code, status and lengths only
};

enum OstrelOutcome : int {
  kOstrelRecord = 0,            // dataArrive: record, 0
  kOstrelPrintContinued = 1,
  kOstrelTooShort = -1,
  kOstrelReaderTimeout = -3,    // onTimeout
  kOstrelWaitingForCard = -4,   // onWaitingForCardSwipe
  kOstrelKind5CardRead = -5,
  kOstrelEmvBusy = -8,          // EmvOperationWaitiing
  kOstrelIcDelivered = -9,
  kOstrelKind5Status81 = -10,
  kOstrelKind5StatusF2 = -11,
  kOstrelKind5Ksn = -100,
  kOstrelParamHandled = -200,
};

// The card read of device kind 5, as onDecodeCompleted:… takes it.
struct OstrelDecodeCompleted {
  std::string ksn;           // hex, upper case
  std::string encTracks;     // hex, upper case
  int track1Length = 0;
  int track2Length = 0;
  int track3Length = 0;
  std::string randomNumber;  // hex, upper case; empty without one
  std::string cardNumber;    // as the reader sent it
  std::string pan;           // hex, upper case; empty without a PAN block
  std::string expiryDate;    // the four date characters
  std::string cardHolderName;
  std::string mac;           // hex; empty without one
  std::string readBuf;       // the raw frame as hex
  int cardType = 0;
  std::string cardSerial;    // hex; empty for a stripe card
  std::string emvDataInfo;   // field 55 as hex; empty for a stripe card
  std::string cvmData;       // hex
};

struct OstrelIcResponse {
  int result = 0;
  std::string script;  // hex of the script bytes
  std::string data;    // hex
};

struct OstrelDecodeResult {
  int outcome = kOstrelRecord;
  std::optional<int> deviceKind;                 // onDeviceKind:
  std::optional<OstrelIcResponse> icResponse;    // onICResponse:resScript:data:
  std::optional<std::string> loadParam;          // onLoadParam:
  std::optional<std::vector<std::string>> ksnAndVersion;  // device kind 5: onGetKsnCompleted: [0], onGetKsnAndVersionCompleted:
  std::optional<OstrelDecodeCompleted> decodeCompleted;   // device kind 5 card read, on main
  bool repairNextPage = false;  // send the next public-key page
  bool repairFinished = false;  // didfinishICUpdate, on main
};

struct OstrelReplyDecoder {
  static OstrelDecodeResult ParseResult(std::span<const uint8_t> frame, OstrelResultData& res,
                                        OstrelDecoderState& state);
};
