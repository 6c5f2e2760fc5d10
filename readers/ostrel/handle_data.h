#pragma once
// Command packets for the Ostrel reader. A packet is
//   00, class, code, reader time-out (seconds), data length N (big-endian, 2 bytes), N data bytes
// and travels inside the stack as lower-case hex text (OstrelHex) until the
// manager turns it into bytes for the link.
//
// Inside the data a length-prefixed string is one length byte and its bytes
// (an empty string is the single byte 00); one-byte arguments are written as
// they are. A string holds at most 255 bytes and a whole packet at most 508
// bytes: a builder whose packet would not fit makes no packet and returns
// nullopt, which the sender reports instead of sending. The length written
// into the header is always the number of data bytes the packet carries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

using OstrelField = std::span<const uint8_t>;

class HandleData {
 public:
  static constexpr size_t kMaxPacket = 508;
  static constexpr size_t kMaxString = 255;

  static std::shared_ptr<HandleData> getInstance();
  static void resetForTesting();

  // Packets without arguments, and the short ones the manager makes itself.
  std::string Request_GetKsn() const;
  std::string Request_GetExtKsn() const;
  std::string Request_GetRandom(uint8_t count) const;
  std::string Request_VT() const;
  std::string Request_GetCardNo(uint8_t timeout) const;
  std::string Request_GetTrackPlaintext(uint8_t timeout) const;
  std::string Request_Exit() const;
  std::string Request_BatLevel() const;
  std::string Request_ReTrans() const;
  std::string getTerminalType() const;
  std::string Request_PrtState() const;

  std::optional<std::string> Request_ReNewVT(OstrelField vendor, OstrelField terid) const;
  // Only keys with bytes are sent, tagged 01 PIN, 02 MAC, 03 DES, after their count.
  std::optional<std::string> Request_ReNewKey(uint8_t first, OstrelField pinKey, OstrelField macKey,
                                              OstrelField desKey) const;
  std::optional<std::string> Request_GetDes(uint8_t first, uint8_t keyIndex, OstrelField random,
                                            uint8_t time) const;
  // panData goes out only when it is exactly 8 bytes; otherwise eight zero bytes.
  std::optional<std::string> Request_GetPin(uint8_t first, uint8_t keyIndex, OstrelField cash,
                                            OstrelField random, OstrelField panData, uint8_t time) const;
  // The MAC family sends the data folded into one 8-byte block (zero-padded
  // to whole blocks, blocks XORed together), never the data itself.
  std::optional<std::string> Request_GetMac(uint8_t first, uint8_t keyIndex, OstrelField random,
                                            OstrelField data) const;
  // From 12 data bytes on, the last 8 are the MAC to verify: left out of the fold and not sent.
  std::optional<std::string> Request_CheckMac(uint8_t first, uint8_t keyIndex, OstrelField random,
                                              OstrelField data) const;
  // mac must hold at least 8 bytes; the first 8 go out after the fold.
  std::optional<std::string> Request_CheckMac2(uint8_t first, uint8_t keyIndex, OstrelField random,
                                               OstrelField data, OstrelField mac) const;
  std::optional<std::string> Request_CheckMacEx(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                OstrelField data, OstrelField mac) const;
  std::optional<std::string> Get_Userinput(uint8_t first, uint8_t timeout, uint8_t min, uint8_t max,
                                           uint8_t keyindex, OstrelField random, OstrelField title) const;
  std::optional<std::string> Request_ConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash,
                                             OstrelField appendData, uint8_t time) const;
  std::optional<std::string> Request_ExtConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash,
                                                OstrelField appendData, uint8_t time) const;
  // The reply's layout depends on the mode: the sender hands it to the decoder state.
  std::optional<std::string> Request_ExtCtrlConOper(uint8_t mode, uint8_t pinKeyIndex, uint8_t desKeyIndex,
                                                    uint8_t macKeyIndex, uint8_t ctrlMode,
                                                    OstrelField parameterRandom, OstrelField cash,
                                                    OstrelField appendData, uint8_t time) const;
  std::optional<std::string> Request_DataEnc(uint8_t first, uint8_t timeout, uint8_t mode,
                                             OstrelField parameterRandom, OstrelField data) const;
  std::optional<std::string> Request_ThroughOrders(uint8_t first, uint8_t ordersIndex, OstrelField ordersData,
                                                   uint8_t timeout) const;
  std::optional<std::string> UpdateTerminalParameters(uint8_t first, uint8_t pageNum, OstrelField data,
                                                      uint8_t time) const;
  std::optional<std::string> secondIssuance(std::array<uint8_t, 2> prefix, OstrelField data, uint8_t time) const;
  // One print package: (package << 4 | total & 0x0F), copy count, the package bytes.
  std::optional<std::string> Request_PrtData(uint8_t package, uint8_t totalPackage, uint8_t count,
                                             OstrelField data) const;
  // The text in GB18030; nullopt as well when the text has no GB18030 form.
  std::optional<std::string> display(std::string_view utf8Text, uint8_t timer) const;

  // The data of a PIN reply frame (counted from 'm': data length at 7-8, data
  // from 9) into pin. 0 for a frame without a header; -1, copying nothing,
  // when the stated length runs past the frame or does not fit pin.
  static int GetEnPinData(std::span<const uint8_t> frame, std::span<uint8_t> pin);
};
