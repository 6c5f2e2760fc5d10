#pragma once
// One card read, as a reader path reports it and the sale requests read it.
// Texts carrying bytes are hexadecimal in whatever case the reader path wrote.
// A failed read carries `error` (domain "QVErrorDomain", the user-facing text
// as its localized description).
//
// It holds tracks, the PIN block and card numbers: never log or print it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/error.h"

class QVSwipeResult {
 public:
  uint64_t cardType = 0;  // 0 magnetic stripe, 1 chip
  std::string accountHash;
  std::string cardNo;
  std::string maskedPAN;
  std::string ksn;
  std::string firstTrackString;
  std::string secondTrackString;
  std::string thirdTrackString;
  std::string f55;
  std::string f23;
  std::string merchantNo;
  std::string mbsSeqNo;
  std::string cardPwd;
  std::string trackMsg;
  std::string amount;  // yuan, two decimals
  std::string mac;
  std::string PAN;
  std::string encTrack1;
  std::string encTrack2;
  std::string encTrack3;
  std::string encTracks;
  std::string partialTrack;
  std::string finalMessage;
  std::string macName;
  std::string expiryDate;
  std::string formatID;
  std::string iccNo;
  std::string serviceCode;
  std::string terminalNo;
  std::string track2Length;
  std::string track3Length;
  std::string cardholderName;
  std::string randomNumber;
  std::string epb;
  std::string randomNumberBack;
  std::string psamNo;
  std::string onlinePinKsn;
  std::string onlineMessageKsn;
  std::string encTrack2EqRandomNumber;
  std::string encOnlineMessage;
  std::string encTrack2Eq;
  std::string encBatchMessage;
  std::string batchKsn;
  std::string divNo;
  std::string CA;
  std::string C8;
  std::string C4;
  std::string C2;
  std::string C1;
  std::string C0;
  std::string IC_9F27;
  std::string IC_9F26;
  std::string IC_9F1C;
  std::string IC_9F1A;
  std::string IC_9F12;
  std::string IC_9F02;
  std::string IC_9C;
  std::string IC_9B;
  std::string IC_9A;
  std::string IC_95;
  std::string IC_5F34;
  std::string IC_5F30;
  std::string IC_5F24;
  std::string IC_4F;
  std::string pinRandom;
  std::string sn;
  std::string trackRandom;
  std::optional<platform::Error> error;
};
