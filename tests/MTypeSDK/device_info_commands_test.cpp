/*
 * Tests how NLMEPayloadSerializer turns device-info commands into request bodies and turns reply
 * bytes back into typed responses. It covers the F101, F102, F104 and 1101 commands and the
 * NLDeviceInfo views built over the F101 and VU11 replies. Replies are written as hex text,
 * decoded through loadDeviceResponse and checked with a dynamic cast to the expected response
 * type. Global state, including the shared error stack, is reset before and after every test, so
 * each test reads only the errors it causes.
 */
#include <gtest/gtest.h>

#include <array>

#include "MTypeSDK/command_test_support.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLDeviceInfoCommands.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/lifecycle.h"

using platform::Bytes;

namespace {

using cmdtest::hexBytes;
using cmdtest::hexOf;

// The hex text of `text`'s bytes.
std::string asciiHex(std::string_view text) {
  // Reinterprets the string's chars as unsigned bytes, so "NL" becomes the hex of its two ASCII
  // bytes.
  return NLISOUtils::hexStringWithData(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// An F101 reply body: the fixed texts filled to their widths, the state and
// capability bytes, CSN and KSN as packed digits, then the rest.
std::string deviceInfoBody(uint8_t state, uint8_t capabilities, std::string_view pid = "0081") {
  // The fixed fields are SN (12 bytes), state (1), app version (16), UDID (10), capabilities (1)
  // and firmware (16), 56 bytes in all. Each variable field is preceded by a two-byte length that
  // reads as decimal digits, for example 0010 before the ten KSN bytes and 0003 before "C42". The
  // PID and "NL" are the two fixed-width fields in between.
  return asciiHex("SN0000000042") + NLISOUtils::hexStringWithByte(state) + asciiHex("APP-1.2.3       ") +
         asciiHex("UDID000001") + NLISOUtils::hexStringWithByte(capabilities) + asciiHex("FW-4.5          ") +
         "0004" "12345678" "0010" "00112233445566778899" + std::string(pid) + asciiHex("NL") + "0003" + asciiHex("C42") +
         "0004" + asciiHex("B1.0");
}

class NLDeviceInfoCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }

  // Decodes `hex` as the reply to `cmd` and casts it to R. A wrong type or a failed decode yields
  // null and a failure that quotes the hex.
  template <typename R>
  std::shared_ptr<R> decode(const NLDeviceCommand& cmd, const std::string& hex) {
    auto typed = std::dynamic_pointer_cast<R>(serializer.loadDeviceResponse(cmd, hexBytes(hex)));
    EXPECT_NE(typed, nullptr) << hex;
    return typed;
  }
  // Returns the view of an F101 reply with the given state and capability bytes, or null if the
  // reply did not decode.
  std::shared_ptr<NLDeviceInfo> f101(uint8_t state, uint8_t capabilities, std::string_view pid = "0081") {
    auto reply = decode<NLCmdGetDeviceInfoResponse>(NLCmdGetDeviceInfo(), deviceInfoBody(state, capabilities, pid));
    return reply ? reply->deviceInfo() : nullptr;
  }

  NLMEPayloadSerializer serializer;
};

TEST_F(NLDeviceInfoCommandsTest, RequestBodies) {
  auto csn = NLCmdSetCSN::initWithCsn("ABC");
  auto reserve = NLME11CmdGetDeviceInfo::initWithReserve(0);
  ASSERT_TRUE(csn && reserve);
  // Each case holds a reference to its command, which is safe here because the temporaries live
  // until the end of the full declaration and the named commands outlive the loop.
  struct Case {
    const NLDeviceCommand& cmd;
    std::string code, body;
  } cases[] = {
      {NLCmdGetDeviceInfo(), "F101", ""},
      {NLCmdGetRandomNumber(), "F102", ""},
      {*csn, "F104", "0003414243"},
      {*reserve, "1101", "00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexOf(serializer.toRequestPayload(c.cmd)), c.body) << c.code;
    EXPECT_EQ(hexOf(serializer.cmdDescription(c.cmd)->cmdCode()), c.code);
  }

  // A CSN over 1024 bytes is not sent; one GB18030 cannot carry is not made.
  NLErrorPtr error;
  // Serialising fails and returns nullopt; the error is given to the caller through the
  // out-parameter and also recorded on the error stack.
  EXPECT_EQ(serializer.toRequestPayload(*NLCmdSetCSN::initWithCsn(std::string(1025, 'A')), &error), std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -106);
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(),
            "[客户序列号CSN]len bigger than maxmium(1024):1025");
  EXPECT_EQ(NLCmdSetCSN::initWithCsn("\xFF"), nullptr);
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->code, -106);
}

TEST_F(NLDeviceInfoCommandsTest, DeviceInfoReplyAndItsView) {
  auto reply = decode<NLCmdGetDeviceInfoResponse>(NLCmdGetDeviceInfo(), deviceInfoBody(0x05, 0x90));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->sn, "SN0000000042");
  EXPECT_EQ(reply->appVersion, "APP-1.2.3       ");  // no padding declared: the filler stays
  EXPECT_EQ(reply->bootVersion, "B1.0");
  auto info = reply->deviceInfo();
  EXPECT_EQ(info->SN(), "SN0000000042");
  // deviceId() returns the same text as SN().
  EXPECT_EQ(info->deviceId(), "SN0000000042");
  EXPECT_EQ(info->udid(), "UDID000001");
  EXPECT_EQ(info->CSN(), "12345678");
  EXPECT_EQ(info->KSN(), "00112233445566778899");
  EXPECT_EQ(info->VID(), "NL");
  EXPECT_EQ(info->customSN(), "C42");
  // PID() maps the two-byte code to a number, and the test pins 0081 to 3 and 0099 to 8. PIDNums()
  // returns the code as text, even a code such as ABCD.
  EXPECT_EQ(info->PID(), 3);
  EXPECT_EQ(info->PIDNums(), "0081");
  // Every call to deviceInfo() builds a new view, but each view points back to the same reply.
  EXPECT_EQ(info->resp(), reply);  // the view reads the reply itself
  EXPECT_NE(reply->deviceInfo(), info);

  EXPECT_EQ(f101(0, 0, "0099")->PID(), 8);
  EXPECT_EQ(f101(0, 0, "ABCD")->PIDNums(), "ABCD");

  // A reply of the first six fields only: no CSN, no KSN.
  const std::string full = deviceInfoBody(0, 0);
  // The reply is cut after the 56 fixed bytes (112 hex characters), so the length-prefixed fields
  // are absent and read as nullopt rather than failing the decode.
  auto cut = decode<NLCmdGetDeviceInfoResponse>(NLCmdGetDeviceInfo(), full.substr(0, 2 * (12 + 1 + 16 + 10 + 1 + 16)));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->deviceInfo()->CSN(), std::nullopt);
  EXPECT_EQ(cut->deviceInfo()->KSN(), std::nullopt);
  EXPECT_EQ(cut->deviceInfo()->firmwareVer(), "FW-4.5          ");
}

TEST_F(NLDeviceInfoCommandsTest, KeyStateAndCapabilities) {
  // Read across the table, bit 0 of the state marks the main key, bit 1 the working key and bit 2
  // the DUKPT key, while 255 is the factory state. At 255 a standard reader reports no keys, but
  // the VU11 view reports all three.
  struct Keys {
    uint8_t state;
    bool factory, main, working, dukpt;       // standard reader
    bool vu11Main, vu11Working, vu11Dukpt;    // the VU11 ignores the factory state
  } keys[] = {
      {255, true, false, false, false, true, true, true},
      {0x05, false, true, false, true, true, false, true},
      {0x03, false, true, true, false, true, true, false},
      {0x00, false, false, false, false, false, false, false},
  };
  for (const auto& k : keys) {
    auto info = f101(k.state, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->isFactoryModel(), k.factory) << int{k.state};
    EXPECT_EQ(info->isMainkeyLoaded(), k.main) << int{k.state};
    EXPECT_EQ(info->isWorkingkeyLoaded(), k.working) << int{k.state};
    EXPECT_EQ(info->isDUKPTkeyLoaded(), k.dukpt) << int{k.state};

    NLME11CmdGetDeviceInfoResponse vu11;
    vu11.personalizationState = k.state;
    auto view = vu11.deviceInfo();
    EXPECT_EQ(view->isFactoryModel(), k.factory);
    EXPECT_EQ(view->isMainkeyLoaded(), k.vu11Main) << int{k.state};
    EXPECT_EQ(view->isWorkingkeyLoaded(), k.vu11Working) << int{k.state};
    EXPECT_EQ(view->isDUKPTkeyLoaded(), k.vu11Dukpt) << int{k.state};
  }

  // audio, BT, USB/offline, magnetic, IC, contactless, printer, display
  using Caps = std::array<bool, 8>;
  // The capability bits run from high to low in the same order as the array: 0x90 sets bits 7 and
  // 4, which are audio and magnetic.
  struct Cap {
    uint8_t bits;
    Caps f101;
  } caps[] = {
      {0x90, {true, false, false, true, false, false, false, false}},
      {0x48, {false, true, false, false, true, false, false, false}},
      {0x27, {false, false, true, false, false, true, true, true}},
  };
  for (const auto& c : caps) {
    auto info = f101(0, c.bits);
    Caps got{info->isSupportAudio(),   info->isSupportBlueTooth(), info->isSupportUSB(),   info->isSupportMagCard(),
             info->isSupportICCard(),  info->isSupportQuickPass(), info->isSupportPrint(), info->isSupportLCD()};
    EXPECT_EQ(got, c.f101) << int{c.bits};

    NLME11CmdGetDeviceInfoResponse vu11;
    // The VU11 view reads capabilities from deviceState. It always reports USB, and its offline
    // flag follows the bit that means USB on F101.
    vu11.deviceState = c.bits;
    auto view = vu11.deviceInfo();
    EXPECT_TRUE(view->isSupportUSB());
    EXPECT_EQ(view->isSupportOffLine(), c.f101[2]) << int{c.bits};
    EXPECT_EQ(view->isSupportMagCard(), c.f101[3]);
    EXPECT_EQ(view->isSupportBlueTooth(), c.f101[1]);
  }
}

TEST_F(NLDeviceInfoCommandsTest, Vu11ReplyAndItsView) {
  NLME11CmdGetDeviceInfo cmd;
  // The fields in order: state 03, app version 0A, capabilities 48, CSN ABCD behind 0002, a
  // 10-byte KSN behind 0010, PID code 0130, and one extension byte EE behind 0001.
  auto reply = decode<NLME11CmdGetDeviceInfoResponse>(cmd, "03" "0A" "48" "0002ABCD" "001000112233445566778899"
                                                           "0130" "0001EE");
  ASSERT_NE(reply, nullptr);
  auto info = reply->deviceInfo();
  EXPECT_EQ(info->appVer(), "0A");
  EXPECT_EQ(info->CSN(), "ABCD");
  EXPECT_EQ(info->KSN(), "00112233445566778899");
  EXPECT_EQ(info->PID(), 4);
  EXPECT_EQ(reply->extInfo, hexBytes("EE"));
  for (auto absent : {info->SN(), info->udid(), info->VID(), info->customSN(), info->firmwareVer()})
    EXPECT_EQ(absent, std::nullopt);

  // The description prints each absent field as "(null)" and prints flags as 0 or 1. Key state 03
  // therefore shows isMainkeyLoaded:1, and capabilities 0x48 show Bluetooth.
  const std::string text = info->description();
  EXPECT_TRUE(text.starts_with("deviceInfo:[\nsn:(null)\nisFactoryModel:0\nisMainkeyLoaded:1\n"));
  EXPECT_NE(text.find("\nappVer:0A\nfirmwareVer:(null)\nisSupportAudio:0\nisSupportBlueTooth:1\nisSupportUSB:1\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("isSupportLCD:0\n]\n"));
}

TEST_F(NLDeviceInfoCommandsTest, RandomNumberReply) {
  NLCmdGetRandomNumber cmd;
  auto reply = decode<NLCmdGetRandomNumberResponse>(cmd, "0102030405060708");
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->randomNumber, hexBytes("0102030405060708"));
  // An empty body still decodes, into an empty random number rather than a failure.
  auto empty = decode<NLCmdGetRandomNumberResponse>(cmd, "");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->randomNumber.empty());
}

}  // namespace
