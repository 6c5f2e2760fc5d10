/*
 * GA_CommandFormatBuilder turns a command byte and its data into the byte frame of the reader
 * family chosen by the client code. getWholeCommandData switches on clientCode_, and sometimes on
 * the command or format, to one of the C-format builders. Most of these builders wrap the data in
 * zero padding, a 0x01 start byte, the command, a length, a CRC-8 and trailing zeros. Most
 * builders end in finishFrame, which stores a readable hex text and the playing time in fields
 * that other threads read. setDefaultSettingByClientCode copies the settings for clientCode_ from
 * a table, so the client code must be set before it is called.
 */
#include "readers/emv/transport/command_format_builder.h"

#include <cstdio>

#include "platform/foundation/log.h"
#include "readers/emv/transport/check_values.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;
using platform::Dictionary;

namespace {

using TB = GA_TransportToolbox;

// One row of per-client defaults, applied field by field by setDefaultSettingByClientCode.
struct ClientDefaults {
  int32_t callbackCode;
  double outputHz;
  double inputHz;
  double volume;
  bool hidePopup, history, audio, btv2, btv4;
};

// Client codes 0..13; code 2 keeps the current settings. Volumes 0.85 and 0.8 are
// single-precision values widened, as the readers were tuned with them.
constexpr float k085 = 0.85f;
constexpr float k080 = 0.8f;
// Indexed directly by client code, so the array must keep exactly 14 entries in code order; the
// nullopt entry means code 2 leaves every setting as it is.
const std::optional<ClientDefaults> kDefaults[14] = {
    ClientDefaults{4, 4000, 2000, k085, true, false, true, false, false},      // 0 ZUdorar
    ClientDefaults{3, 11025, 7350, 1.0, true, false, true, false, false},      // 1
    std::nullopt,                                                              // 2 initial code
    ClientDefaults{1, 3100, 2000, k080, true, false, true, false, false},      // 3
    ClientDefaults{3, 3000, 4000, k085, true, true, true, false, false},       // 4 RezOvodu0
    ClientDefaults{6, 3150, 2000, k085, true, true, true, true, false},        // 5
    ClientDefaults{4, 4000, 2000, k085, true, false, true, false, false},      // 6
    ClientDefaults{3, 11025, 7350, k085, true, true, true, true, true},        // 7 ZiriZav0
    ClientDefaults{4, 4009, 2000, k085, true, false, true, false, false},      // 8
    ClientDefaults{4, 4000, 2000, k085, true, false, true, false, false},      // 9
    ClientDefaults{5, 3000, 4000, 1.0, false, true, false, false, true},       // 10
    ClientDefaults{4, 4009, 2000, k085, true, false, false, false, true},      // 11
    ClientDefaults{4, 4009, 2000, k085, true, false, false, false, true},      // 12
    ClientDefaults{4, 11025, 7350, k085, true, false, true, true, true},       // 13 EMV device controller
};

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Zero or negative counts add nothing, so callers can pass 0 to mean no padding.
void appendZeros(Bytes& out, int32_t count) {
  if (count > 0) out.insert(out.end(), static_cast<size_t>(count), 0x00);
}
uint8_t crcOf(const Bytes& b, size_t from, size_t to) {  // over b[from, to)
  return GA_Crc8(b.data() + from, static_cast<int64_t>(to - from));
}
std::string hex(const Bytes& b) { return TB::nsDataToHexString(b); }
std::string hexByte(uint8_t b) { return TB::nsDataToHexString({b}); }

// A missing key gives the fallback, and the same fallback is passed to asBool for a value that
// does not convert.
bool flag(const Dictionary& d, std::string_view key, bool fallback = false) {
  const auto* v = d.find(key);
  return v ? v->asBool(fallback) : fallback;
}
// Keeps only the low 8 bits, so 0x1FF becomes 0xFF.
uint8_t byteOf(const Dictionary& d, std::string_view key) {
  return static_cast<uint8_t>(d.get(key).asInt() & 0xFF);
}
// A value that holds no bytes gives an empty payload instead of failing.
Bytes bytesOf(const Dictionary& d, std::string_view key) {
  const Bytes* b = d.get(key).bytes();
  return b ? *b : Bytes{};
}

}  // namespace

void GA_CommandFormatBuilder::setDefaultSettingByClientCode() {
  const int32_t code = clientCode_;
  // Out-of-range codes and code 2 return before any field changes, so the current settings stay as
  // they are.
  if (code < 0 || code > 13 || !kDefaults[code]) return;
  const ClientDefaults& d = *kDefaults[code];
  audioCallbackCode_ = d.callbackCode;
  outputFrequency_ = d.outputHz;
  inputFrequency_ = d.inputHz;
  audioVolume_ = d.volume;
  isHideSystemVolumePopup_ = d.hidePopup;
  isEnableCommandHistory_ = d.history;
  isEnableAudio_ = d.audio;
  isEnableBTv2_ = d.btv2;
  isEnableBTv4_ = d.btv4;
}

void GA_CommandFormatBuilder::updataSignalPlayingTime(int32_t byteCount) {
  const double hz = outputFrequency_;
  // Eight bits per byte at the output rate, so a 25-byte frame at 4000 Hz plays for 200 / 4000 =
  // 0.05 s.
  signalPlayingTime_ = hz > 0 ? byteCount * 8.0 / hz : 0.0;
}

// Called last by most builders, so the debug text and playing time describe the complete frame,
// including its padding and trailing zeros.
Bytes GA_CommandFormatBuilder::finishFrame(Bytes frame, std::string debugText) {
  setDebug_SendHexString(std::move(debugText));
  updataSignalPlayingTime(static_cast<int32_t>(frame.size()));
  return frame;
}

// ---- dispatch ----

std::optional<Bytes> GA_CommandFormatBuilder::getWholeCommandData(uint8_t cmd, bool isResend, const Bytes& data,
                                                                 bool pre, bool dummy, int32_t format) {
  switch (clientCode_) {
    case 0:
      // Formats 1 to 4 use the generic frame with command-set bytes {00, format}; any other format
      // falls back to C04.
      if (format >= 1 && format <= 4) {
        return getWholeCommandData_ZUdorarGenericCommand(cmd, {0x00, static_cast<uint8_t>(format)}, data);
      }
      return getWholeCommandData_C04(cmd, isResend, data);
    case 1:
    case 2:
      // Code 2 has no defaults entry but is framed like code 1.
      return getWholeCommandData_C03(cmd, isResend, data);
    case 3:
      return getWholeCommandData_C01(isResend, data);
    case 4:
      // Format 1 builds a C04 frame and always passes isResend false.
      if (format == 1) return getWholeCommandData_C04(cmd, false, data);
      return getWholeCommandData_C05(cmd, isResend, data, 16, 1, format);
    case 5:
      return getWholeCommandData_C06(cmd, isResend, data);
    case 6:
    case 9:
      return getWholeCommandData_C07(cmd, isResend, data);
    case 7:
      // Only codes 7 and 13 let the caller turn off the 16-byte preamble and the trailing dummy
      // byte.
      return getWholeCommandData_C05(cmd, isResend, data, pre ? 16 : 0, dummy ? 1 : 0, format);
    case 8:
      return getWholeCommandData_C08(cmd, isResend, data, 16, 1);
    case 10:
      return getWholeCommandData_C09(cmd, isResend, data, 0, 0);
    case 11:
      return getWholeCommandData_C08(cmd, isResend, data, 0, 0);
    case 12:
      return getWholeCommandData_C10(cmd, isResend, data, 0, 0);
    case 13:
      // Client code 13 frames only the Init command here; channel commands go through
      // getWholeCommandData_C11.
      if (cmd != 0x50) return std::nullopt;
      return getWholeCommandData_C05(cmd, isResend, data, pre ? 16 : 0, dummy ? 1 : 0, 0x50);
    default:
      return std::nullopt;
  }
}

std::optional<Bytes> GA_CommandFormatBuilder::getWholeCommandData(uint8_t cmd, bool isResend, const Bytes& data,
                                                                 bool pre, bool dummy) {
  // Leaves format 0, so code 0 falls back to C04 and code 13 keeps the 0x50 format.
  return getWholeCommandData(cmd, isResend, data, pre, dummy, 0);
}

std::optional<Bytes> GA_CommandFormatBuilder::getWholeCommandData(uint8_t cmd, bool isResend, const Bytes& data) {
  // Turns on both preamble and dummy.
  return getWholeCommandData(cmd, isResend, data, true, true, 0);
}

// ---- C05 ----

Bytes GA_CommandFormatBuilder::getWholeCommandData_C05(uint8_t cmd, bool isResend, const Bytes& data,
                                                       int32_t numOfPreamble, int32_t numOfDummy,
                                                       int32_t commandFormat) {
  if (data.empty()) return {};
  // Command 0x55 returns its data unframed and skips finishFrame, so the playing time keeps its
  // last value.
  if (cmd == 0x55) {
    setDebug_SendHexString(hex(data));
    return data;
  }
  Bytes frame;
  appendZeros(frame, numOfPreamble);
  std::string text;
  // The 0x01 start byte is written only when a preamble is present.
  if (numOfPreamble > 0) {
    frame.push_back(0x01);
    text = "01 ";
  }
  // The CRC starts at the command byte, so the preamble and start byte are never covered.
  const size_t start = frame.size();
  frame.push_back(cmd);
  text += "(" + hexByte(cmd) + ")";
  // Command 0xF1 has no flag byte and no length field: command, data and CRC only.
  if (cmd != 0xF1) {
    const uint8_t flagByte =
        commandFormat == 0x50 ? static_cast<uint8_t>(0x80 | (isResend ? 1 : 0)) : static_cast<uint8_t>(isResend ? 1 : 0);
    frame.push_back(flagByte);
    append(frame, TB::convertIntTo2ByteData(static_cast<int64_t>(data.size())));
    text += " [" + hexByte(flagByte) + (isResend ? "🔂" : "") + "] (" +
            TB::convertIntTo2ByteString(static_cast<int64_t>(data.size())) + ")";
  }
  append(frame, data);
  const uint8_t crc = crcOf(frame, start, frame.size());
  frame.push_back(crc);
  // Example with 16 preamble bytes, 1 dummy byte and 2 data bytes: 16 + 1 + cmd + flag + 2 length
  // + 2 data + CRC + 1 = 25 bytes.
  appendZeros(frame, numOfDummy);
  text += " " + hex(data) + " (" + hexByte(crc) + ")";
  if (numOfDummy > 0) text += " " + hex(Bytes(static_cast<size_t>(numOfDummy), 0x00));
  return finishFrame(std::move(frame), std::move(text));
}

// ---- C11 ----

Bytes GA_CommandFormatBuilder::getChannelData_C11(const Dictionary& input) {
  const std::string commandId = input.get("apiCommandID").asString();
  // An empty command ID gives an empty frame.
  if (commandId.empty()) return {};
  // An encryption request stops the build; the caller receives an empty frame and treats it as a
  // failure.
  if (flag(input, "isRequireChannelEncryption")) {
    platform::log::warning(kGALogTag, "C11 channel encryption is not supported; nothing is built");
    return {};
  }
  const Bytes data = bytesOf(input, "apiCommandData");
  // The API frame is the command ID bytes, the status byte, a 2-byte length, the data and a CRC-8
  // over all of them.
  Bytes out = TB::hexStringToBytes(commandId);
  out.push_back(byteOf(input, "cCommandStatus"));
  append(out, TB::convertIntTo2ByteData(static_cast<int64_t>(data.size())));
  append(out, data);
  out.push_back(GA_Crc8(out));
  return out;
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C11(const Dictionary& input) {
  const std::string commandId = input.get("apiCommandID").asString();
  const bool isResend = flag(input, "isResend");
  const Bytes data = bytesOf(input, "apiCommandData");
  // ID "50" always gets a C05 Init frame with preamble and dummy, whatever the other keys say.
  if (commandId == "50") return getWholeCommandData_C05(0x50, isResend, data, 16, 1, 0x50);

  const bool isAudio = flag(input, "isAudioCommand");
  const bool encrypt = flag(input, "isRequireChannelEncryption");
  const uint8_t status = byteOf(input, "intChannelStatus");
  const int64_t maxBlock = input.get("maxBlockIndex").asInt();
  const int64_t currentBlock = input.get("currentBlockIndex").asInt();
  // Bit 0x80 marks encryption and bit 0x40 marks a resend; the channel status is ORed into the
  // remaining bits.
  const uint8_t header1 = static_cast<uint8_t>((encrypt ? 0x80 : 0) | (isResend ? 0x40 : 0) | status);
  // The block count takes the high nibble and the current index the low nibble, so block 1 of 2
  // gives 0x21.
  const uint8_t header2 = static_cast<uint8_t>(((maxBlock << 4) | currentBlock) & 0xFF);

  Bytes payload;
  std::string kind;
  std::string payloadText;
  // A block transfer carries the data exactly as given, without building an API frame.
  if (maxBlock > 0 && !data.empty()) {
    payload = data;
    kind = "BLOCK";
    payloadText = hex(payload) + "(block " + std::to_string(currentBlock) + ")";
  } else if (!commandId.empty()) {
    Dictionary plain = input;
    // Builds the inner API frame with encryption turned off, so the encryption request only sets
    // bit 0x80 of header1.
    plain.set("isRequireChannelEncryption", false);
    payload = getChannelData_C11(plain);
    const Bytes code = TB::hexStringToBytes(commandId);
    payloadText = hex(code) + "(CmdID)" + hexByte(byteOf(input, "cCommandStatus")) + "(Status)" +
                  TB::convertIntTo2ByteString(static_cast<int64_t>(data.size())) + "(Length)" + hex(data) +
                  "(Data)" + hexByte(payload.empty() ? 0 : payload.back()) + "(CRC)";
  } else {
    // With no block and no command ID, the payload is empty and the frame is a bare channel
    // acknowledgement.
    kind = status == 0 ? "Ch.ACK" : "Ch.NAck";
  }

  Bytes channel;
  // The audio marker 0x10 is part of the channel bytes, so the CRC covers it.
  if (isAudio) channel.push_back(0x10);
  channel.push_back(header1);
  channel.push_back(header2);
  append(channel, TB::convertIntTo2ByteData(static_cast<int64_t>(payload.size())));
  append(channel, payload);
  // The CRC covers every channel byte from the marker or header1 up to the end of the payload.
  const uint8_t crc = GA_Crc8(channel);
  channel.push_back(crc);

  Bytes frame;
  // Only audio frames get the 16 zero bytes and 0x01 before the channel bytes and the 0x00 after
  // them.
  if (isAudio) {
    appendZeros(frame, 16);
    frame.push_back(0x01);
  }
  append(frame, channel);
  if (isAudio) frame.push_back(0x00);

  std::string frameText = isAudio ? "10(Vol)" : "";
  frameText += "[" + hexByte(header1) + hexByte(header2) + "(Header)]" +
               TB::convertIntTo2ByteString(static_cast<int64_t>(payload.size())) + "(Length)" + payloadText +
               hexByte(crc) + "(CRC)";
  char text[512];
  // A missing key counts as true, so the full header text is used unless logging is turned off and
  // a payload is present.
  if (!flag(input, "kKey_deviceProductDict_IsLogChannelCommand", true) && !payload.empty()) {
    std::snprintf(text, sizeof text, "Sent %s >>>:%s [BlockIdx %d/%d]", kind.c_str(), payloadText.c_str(),
                  static_cast<int>(currentBlock), static_cast<int>(maxBlock));
  } else {
    std::snprintf(text, sizeof text, "Sent %s >>>:%s (Ch.Status: %d) [BlockIdx %d/%d]", kind.c_str(),
                  frameText.c_str(), status, static_cast<int>(currentBlock), static_cast<int>(maxBlock));
  }
  return finishFrame(std::move(frame), text);
}

// ---- older formats ----

bool GA_CommandFormatBuilder::isRequireAppendEscapeChar(uint8_t byte) {
  // The bytes C01 treats as special, so a payload can contain its start and end values.
  return byte == 0x9B || byte == 0xB9 || byte == 0xD6;
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C01(bool, const Bytes& data) {
  // The CRC covers the leading 0x00 and the data; the escaping below adds bytes to the frame but
  // does not change the CRC.
  Bytes section{0x00};
  append(section, data);
  section.push_back(GA_Crc8(section));
  Bytes frame(16, 0x00);
  frame.push_back(0x01);
  frame.push_back(0x9B);
  std::string text = "01 9B ";
  int escapes = 0;
  for (uint8_t b : section) {
    // A 0xD6 goes before each special byte; for example a data byte 0x9B is written as D6 9B and
    // counts one escape.
    if (isRequireAppendEscapeChar(b)) {
      frame.push_back(0xD6);
      text += "[D6]";
      ++escapes;
    }
    frame.push_back(b);
    text += hexByte(b);
  }
  // The 0xB9 end marker and 5 trailing zeros come after the escaped section.
  frame.push_back(0xB9);
  appendZeros(frame, 5);
  text += " B9 0000000000";
  return finishFrame(std::move(frame), "[EscChar: " + std::to_string(escapes) + "]: " + text);
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C03(uint8_t cmd, bool, const Bytes& data) {
  // The length is written low byte first, so 300 bytes gives 2C 01.
  Bytes frame{0x00, 0x01, cmd, static_cast<uint8_t>(data.size() & 0xFF), static_cast<uint8_t>((data.size() >> 8) & 0xFF)};
  append(frame, data);
  // The CRC starts at index 2, after the 00 01 lead-in, and covers the command, the length and the
  // data.
  const uint8_t crc = crcOf(frame, 2, frame.size());
  frame.push_back(crc);
  frame.push_back(0x00);
  frame.push_back(0x00);
  return finishFrame(frame, "01 (" + hexByte(cmd) + ") (" + hex(Bytes(frame.begin() + 3, frame.begin() + 5)) + ") " +
                                hex(data) + " (" + hexByte(crc) + ") 0000");
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C04(uint8_t cmd, bool, const Bytes& data) {
  // Commands 0x1B and 0x21 always send 0xFF as the length; other commands send only the low byte
  // of the data size.
  const uint8_t lengthByte = (cmd == 0x1B || cmd == 0x21) ? 0xFF : static_cast<uint8_t>(data.size() & 0xFF);
  // 80 zero bytes of padding come before the 0x01 start byte.
  Bytes frame(80, 0x00);
  frame.push_back(0x01);
  const size_t start = frame.size();
  frame.push_back(cmd);
  frame.push_back(lengthByte);
  append(frame, data);
  const uint8_t crc = crcOf(frame, start, frame.size());
  frame.push_back(crc);
  frame.push_back(0x00);
  return finishFrame(std::move(frame), "01 (" + hexByte(cmd) + ") (" + hexByte(lengthByte) + ") " + hex(data) +
                                           " (" + hexByte(crc) + ") 00");
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C06(uint8_t cmd, bool isResend, const Bytes& data) {
  Bytes body;
  std::string text;
  if (cmd == 0xF1) {
    // Command 0xF1 sends at most its first two data bytes, with no command, flag or length fields.
    body.assign(data.begin(), data.begin() + static_cast<long>(std::min<size_t>(2, data.size())));
    text = " Data(" + hex(body) + ")";
  } else {
    body = {cmd, static_cast<uint8_t>(isResend ? 1 : 0)};
    append(body, TB::convertIntTo2ByteData(static_cast<int64_t>(data.size())));
    append(body, data);
    text = " Cmd(" + hexByte(cmd) + ") Resend(" + hexByte(body[1]) + ") Len(" +
           TB::convertIntTo2ByteString(static_cast<int64_t>(data.size())) + ") Data(" + hex(data) + ")";
  }
  // The CRC covers only the body, not the 01 02 lead-in or the 03 00 tail.
  const uint8_t crc = GA_Crc8(body);
  body.push_back(crc);
  Bytes frame(8, 0x00);
  frame.push_back(0x01);
  frame.push_back(0x02);
  append(frame, body);
  frame.push_back(0x03);
  frame.push_back(0x00);
  return finishFrame(std::move(frame), "01 02" + text + " CRC(" + hexByte(crc) + ") 03 00");
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C07(uint8_t cmd, bool isResend, const Bytes& data) {
  // Each command listed here uses C05 with a preamble and a dummy byte, 0x22 uses the generic
  // frame with set {00, 00}, and all other commands use C04.
  switch (cmd) {
    case 0x08:
    case 0x26:
    case 0x28:
    case 0x78:
    case 0x7A:
      return getWholeCommandData_C05(cmd, isResend, data, 16, 1, 0);
    case 0x22:
      return getWholeCommandData_ZUdorarGenericCommand(cmd, {0x00, 0x00}, data);
    default:
      return getWholeCommandData_C04(cmd, isResend, data);
  }
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C08(uint8_t cmd, bool, const Bytes& data, int32_t numOfPreamble,
                                                       int32_t numOfDummy) {
  Bytes frame;
  appendZeros(frame, numOfPreamble);
  frame.push_back(0x01);
  const size_t start = frame.size();
  frame.push_back(cmd);
  // On sub-protocol 1, commands 0xD0 and 0xD1 get 00 plus a 2-byte length; all other commands get
  // one length byte holding the low 8 bits.
  if (subProtocolVersion_ == 1 && (cmd == 0xD0 || cmd == 0xD1)) {
    frame.push_back(0x00);
    append(frame, TB::convertIntTo2ByteData(static_cast<int64_t>(data.size())));
  } else {
    frame.push_back(static_cast<uint8_t>(data.size() & 0xFF));
  }
  // Copies the length field, one or three bytes, just for the debug text.
  const Bytes lengthField(frame.begin() + static_cast<long>(start) + 1, frame.end());
  append(frame, data);
  const uint8_t crc = crcOf(frame, start, frame.size());
  frame.push_back(crc);
  appendZeros(frame, numOfDummy);
  return finishFrame(std::move(frame), "01 (" + hexByte(cmd) + ") (" + hex(lengthField) + ") " + hex(data) + " (" +
                                           hexByte(crc) + ")");
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C09(uint8_t, bool, const Bytes& data, int32_t, int32_t) {
  // The data goes out exactly as given, and the playing time is not updated.
  setDebug_SendHexString(hex(data));
  return data;
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_C10(uint8_t cmd, bool, const Bytes& data, int32_t, int32_t) {
  // This format has no preamble, no start byte and no CRC: 00, the command, a 2-byte length and
  // the data.
  Bytes frame{0x00, cmd};
  append(frame, TB::convertIntTo2ByteData(static_cast<int64_t>(data.size())));
  append(frame, data);
  return finishFrame(frame, "(00" + hexByte(cmd) + ") (" + hex(Bytes(frame.begin() + 2, frame.begin() + 4)) + ") " +
                                hex(data));
}

Bytes GA_CommandFormatBuilder::getWholeCommandData_ZUdorarGenericCommand(uint8_t, const Bytes& cmdSetID,
                                                                        const Bytes& data) {
  // Missing command-set bytes become 0x00, so the set is always two bytes.
  const Bytes set{cmdSetID.size() > 0 ? cmdSetID[0] : uint8_t{0}, cmdSetID.size() > 1 ? cmdSetID[1] : uint8_t{0}};
  Bytes section{0x22, 0xFF, 0x00, 0x00};
  // The length counts the two command-set bytes, so 3 data bytes give a length of 5.
  append(section, TB::convertIntTo2ByteData(static_cast<int64_t>(data.size()) + 2));
  append(section, set);
  append(section, data);
  // The CRC covers the whole section from 0x22 through the data, but not the padding or the 0x01
  // start byte.
  const uint8_t crc = GA_Crc8(section);
  Bytes frame(16, 0x00);
  frame.push_back(0x01);
  append(frame, section);
  frame.push_back(crc);
  frame.push_back(0x00);
  return finishFrame(std::move(frame), "01 " + hex(Bytes(section.begin(), section.begin() + 6)) + " [" + hex(set) +
                                           "] " + hex(data) + " (" + hexByte(crc) + ") 00");
}
