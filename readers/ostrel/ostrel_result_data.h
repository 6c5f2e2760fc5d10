#pragma once
// The Ostrel reader's reply record: one fixed layout that every reply is
// decoded into. Byte fields are raw arrays (not terminated text), each
// described by its own length field; field order and widths are the reader
// stack's contract with the payment screens and must not change. A record is
// zeroed before each decode (value-initialise it: OstrelResultData{}).

#include <cstdint>

struct OstrelResultData {
  uint8_t rawFrame[1024];   // the reply frame from 'm' through the check byte (at most 1024 bytes)
  int32_t rawFrameLen;
  int32_t status;           // reply status 0..255; 0 after a successful card read
  uint8_t command[2];       // class, code
  uint8_t psamno[100];
  int32_t psamnoLen;
  uint8_t pan[20];          // 8-byte PAN block
  int32_t panLen;           // 8 or 0
  uint8_t hardSerialNo[40];
  int32_t hardSerialNoLen;
  uint8_t cardPlaintext[50];
  int8_t cardPlaintextLen;
  uint8_t encCardno[50];
  int8_t encCardnoLen;
  uint8_t trackEncryption[200];
  int32_t trackEncryptionLen;
  uint8_t trackPlaintext[200];
  int32_t trackPlaintextLen;
  uint8_t TrackA[100];
  int32_t TrackALen;
  uint8_t TrackB[100];
  int32_t TrackBLen;
  uint8_t pin[50];          // PIN block
  int32_t pinLen;
  uint8_t reserved1[100];
  int32_t reserved1Len;
  bool macOk;               // the MAC reply carried status 0
  uint8_t vendor[200];
  int32_t vendorLen;
  uint8_t terid[100];
  int32_t teridLen;
  uint8_t userInput[100];
  int32_t userInputLen;
  uint8_t reserved2[100];
  uint8_t reserved3[200];
  uint8_t reserved4[200];
  uint8_t rand[20];
  uint8_t reserved5[20];
  uint8_t cardno[40];
  uint8_t cdmw[500];
  int32_t track1Length;
  int32_t track2Length;
  int32_t track3Length;
  int32_t randLen;
  int32_t reserved6;
  int32_t cardnoLen;
  int32_t cdmwLen;
  uint8_t ksn[40];
  int32_t ksnLen;
  uint8_t ver[20];          // ASCII
  int32_t verLen;
  uint8_t mac[50];
  int32_t macLen;
  int32_t carddateLen;      // 4 or 0
  uint8_t carddate[4];
  int32_t data55Len;
  uint8_t data55[300];      // the card's EMV data as TLV
  int32_t xulieDataLen;
  uint8_t xulieData[16];    // card sequence number
  int32_t cvmDataLen;
  uint8_t cvmData[3];
  uint8_t encData[100];
  int32_t encDataLen;
  int32_t ordersDataLen;
  int32_t ordersIndex;
  uint8_t ordersData[500];
  int32_t icResult;
  int32_t resScriptLen;
  uint8_t resScript[20];
  int32_t icDataLen;
  uint8_t icData[255];
  int32_t paramDataLen;
  uint8_t paramData[500];
  int32_t deviceKindLen;
  uint8_t deviceKind[2];
  int32_t cardTypeLen;
  uint8_t cardType[2];      // 0x00 magnetic stripe, 0x01 chip
  int32_t bleNameLen;
  uint8_t bleName[100];     // ASCII
  int32_t bleMacLen;
  uint8_t bleMac[100];
  int32_t bleVerLen;
  uint8_t bleVer[100];
  int32_t verDateLen;
  uint8_t verDate[100];
};
