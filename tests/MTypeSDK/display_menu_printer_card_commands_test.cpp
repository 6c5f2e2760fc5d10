// Display, menu, printer, contact and contactless card commands: their exact
// bodies, what makes no command or stops one, and how their replies decode.

#include <gtest/gtest.h>

#include <functional>

#include "MTypeSDK/command_test_support.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLDisplayCommands.h"
#include "MTypeSDK/RIRUD/NLICCardCommands.h"
#include "MTypeSDK/RIRUD/NLMenuCommands.h"
#include "MTypeSDK/RIRUD/NLPrinterCommands.h"
#include "MTypeSDK/RIRUD/NLQPCardCommands.h"
#include "MTypeSDK/link_test_support.h"
#include "platform/foundation/lifecycle.h"
#include "platform/graphics/codec.h"

using platform::Bytes;

namespace {

using cmdtest::hexBytes;
using cmdtest::hexOf;
using cmdtest::rep;


// Builds a command with its default constructor and lets the lambda set its fields directly, so
// none of the factory's checks run; this is how a ShowMenu with a 1025-byte menuPayload is made,
// which no factory would produce.
template <typename C>
std::shared_ptr<C> made(std::function<void(C&)> fill) {
  auto cmd = std::make_shared<C>();
  fill(*cmd);
  return cmd;
}

// Takes raw RGBA pixels, four bytes per pixel in R, G, B, A order, so "000000FF" is one opaque
// black pixel; a scale below 1 makes the image's size in points larger than its pixel grid, as the
// sparse case in PrintImageConversions shows.
std::shared_ptr<NLImage> rgbaImage(int w, int h, Bytes rgba, double scale = 1) {
  return NLImage::imageWithPixels(platform::graphics::Image::fromRGBA(w, h, std::move(rgba), scale));
}

// The example menu: A (leaf 查询, 00001), B (sub-list 设置, 00002) holding C
// (leaf 音量, 00021).
struct ExampleMenu {
  std::shared_ptr<NLMenuRoot> root = NLMenuRoot::newInstance();
  std::shared_ptr<NLMenuObj> a = NLMenuObj::createButtonMenu(root, "00001", "查询");
  std::shared_ptr<NLMenuObj> b = NLMenuObj::createSubListMenu(root, "00002", "设置");
  // C hangs under B, so flattening visits A, B and C in that order and gives them the levels "1",
  // "2" and "21".
  std::shared_ptr<NLMenuObj> c = NLMenuObj::createButtonMenu(b, "00021", "音量");
};
// Holds three 14-byte entries in the order A, B, C, which is why the flattened payload is 42
// bytes. Each entry ends with the node's five-character code in ASCII, e.g. "3030303031" for
// "00001". The sub-list B carries 01 in its third byte where the two leaves carry 00.
const std::string kExamplePayload =
    "1000000004B2E9D1AF3030303031"
    "2000010004C9E8D6C33030303032"
    "2100000004D2F4C1BF3030303231";

// A chain of sub-lists `depth` levels below the top.
std::shared_ptr<NLMenuRoot> chain(int depth) {
  // A fresh root counts as depth zero, and each pass hangs a new sub-list under the previous one,
  // so chain(4) is accepted while chain(5) is refused as deeper than 4 levels.
  auto root = NLMenuRoot::newInstance();
  std::shared_ptr<NLMenu> parent = root;
  for (int i = 0; i < depth; ++i) parent = NLMenuObj::createSubListMenu(parent, "0000" + std::to_string(i), "L");
  return root;
}

class CmdcCommandsTest : public ::testing::Test {
 protected:
  // Resetting the platform both before and after each test keeps one test's platform state out of
  // the next.
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }

  // Returns the command code as hex from the serializer's description, e.g. "A101"; it gives
  // "none" when the serializer has no description for the command class.
  std::string code(const NLDeviceCommand& cmd) {
    auto d = serializer.cmdDescription(cmd);
    return d ? NLISOUtils::hexStringWithData(d->cmdCode()) : "none";
  }
  std::string lastReason() {
    // Gives the reason of the newest entry on the shared error stack, or an empty string when
    // nothing was pushed; factories that refuse their arguments report this way instead of
    // returning an error.
    auto last = NLExceptionErrorStack::sharedInstance().lastError();
    return last ? last->reason() : "";
  }

  // The reply body decoded as the command's response class R.
  template <typename R>
  std::shared_ptr<R> decode(const NLDeviceCommand& cmd, std::string_view hex) {
    // A wrong or missing response class still fails through EXPECT_NE, but a default-constructed R
    // is returned, so the caller's expectations read defaults instead of dereferencing null.
    auto response = std::dynamic_pointer_cast<R>(serializer.loadDeviceResponse(cmd, hexBytes(hex)));
    EXPECT_NE(response, nullptr) << cmd.classInfo().name() << " " << hex;
    return response ? response : std::make_shared<R>();
  }

  NLMEPayloadSerializer serializer;
};

// Coordinates, timeouts and colours go out as big-endian binary: the cursor point (10,300) becomes
// "000A012C" and a timeout of 500 becomes "01F4". Length fields are written as decimal digits: the
// 48 by 24 picture holds 48*24/8 = 144 bytes and gets "0144", and 2048 characters get "2048".
TEST_F(CmdcCommandsTest, GoldenBodies) {
  const Bytes snr = hexBytes("A1B2C3D4");
  ExampleMenu menu;
  auto keyed = NLPrintContext::initWithMacType(1, NLWorkingKey::initWithIndex(3, Bytes(16, 0x11)), Bytes(8, 0x22));
  auto picture = std::make_shared<NLImage>(NLBitmapSerializer::fixedPicture());
  auto red = NLColor::colorWithValue(0xF800);
  auto at = [](int x, int y) { return std::make_shared<NLPoint>(x, y); };

  // Some values are mapped rather than copied. Rectangle mode 0 is sent as 01 and mode 1 as 00.
  // DrawString without a font sends 00. Contactless poll type 0 goes out as 0A. A menu header is
  // timeout, node count and length, so "3C030042" means 60, three nodes and 42 bytes. Print data
  // starts with 5A for text, 4A for script and 4D for bitmap, and without a context it sends index
  // FF and eight FF MAC bytes.
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string code;
    std::string body;
  } cases[] = {
      // Display.
      {std::make_shared<NLCmdClearScreen>(), "A101", ""},
      {NLCmdSetDisplayType::initWithDisplayType(1), "A102", "01"},
      {NLCmdSetFlushType::initWithFlushType(0), "A103", "00"},
      {NLCmdSetCursorPosition::initWithCursorPosition(at(10, 300)), "A104", "000A012C"},
      {std::make_shared<NLCmdGetCursorPosition>(), "A105", ""},
      {std::make_shared<NLCmdGetLCDClass>(), "A106", ""},
      {NLCmdDrawBitmap::initWithBitmap(std::make_shared<NLPicBitmap>(at(1, 2), 48, 24, picture)), "A107",
       "0001000200300018" "0144" + NLISOUtils::hexStringWithData(NLBitmapSerializer::fixedPicture())},
      {NLCmdDrawBitmap::initWithBitmap(std::make_shared<NLPicBitmap>(at(0, 0), 8, 1,
                                                                     std::make_shared<NLImage>(hexBytes("FF")))),
       "A107", "0000000000080001" "0001FF"},
      {NLCmdDrawLine::initWithLine(std::make_shared<NLPicLine>(at(1, 2), at(300, 4), red)), "A108",
       "00010002012C0004F800"},
      {NLCmdDrawRectangle::initWithRectangle(std::make_shared<NLPicRectangle>(at(1, 2), 3, 4, red, 0)), "A109",
       "000100020003000401F800"},
      {NLCmdDrawRectangle::initWithRectangle(std::make_shared<NLPicRectangle>(at(1, 2), 3, 4, red, 1)), "A109",
       "000100020003000400F800"},
      {std::make_shared<NLCmdFlush>(), "A10A", ""},
      {NLCmdSetBackgroundLight::initWithBackgroundLight(true), "A10B", "01"},
      {NLCmdSetBackgroundLight::initWithBackgroundLight(false), "A10B", "00"},
      {std::make_shared<NLCmdGetFontSize>(), "A10C", ""},
      {NLCmdSetFontColor::initWithColor(red, 2), "A10D", "F80002"},
      {NLCmdDrawString::initWithWords("ABC", 5), "A10E", "000341424305"},
      {NLCmdDrawString::initWithWords("中文", 5), "A10E", "0004D6D0CEC405"},
      {NLCmdDrawString::initWithWords("A"), "A10E", "00014100"},
      {NLCmdDrawString::initWithWords(std::string(2048, 'x'), 5), "A10E", "2048" + rep("78", 2048) + "05"},
      // Menus.
      {NLCmdShowMenu::initWithMenu(menu.root, 60000), "A10F", "3C030042" + kExamplePayload},
      {NLCmdLoadMenu::initWithMenu(menu.root, 30), "A110", "1E030042" + kExamplePayload},
      {NLCmdLoadMenuWithMac::initWithMenu(menu.root, 2, hexBytes("0102"), Bytes(8, 0xAB), 30), "A110",
       "1E030042" + kExamplePayload + "02" "00020102" "0008" + rep("AB", 8)},
      {NLCmdShowMenu::initWithMenu(NLMenuRoot::newInstance(), 10), "A10F", "0A000000"},
      {NLCmdLaunchMenu::initWithTimeout(30), "A111", "1E"},
      // Printer.
      {NLCmdPaperThrow::initWithThrowType(0, 5), "1B46", "4C05"},
      {NLCmdPaperThrow::initWithThrowType(1, 10), "1B46", "530A"},
      {std::make_shared<NLCmdGetStatus>(), "1B47", "53"},
      {std::make_shared<NLCmdPrinterInit>(), "1B49", "30"},
      {NLCmdPrintData::initWithInput("AB"), "1B50", "5AFF000000" + rep("FF", 8) + "00024142"},
      {NLCmdPrintData::initWithInput(""), "1B50", "5AFF000000" + rep("FF", 8) + "0000"},
      {NLCmdPrintData::initWithContext(nullptr, hexBytes("41")), "1B50", "5AFF000000" + rep("FF", 8) + "000141"},
      {NLCmdPrintData::initWithContext(keyed, hexBytes("4142")), "1B50",
       "5A000300" "16" + rep("11", 16) + rep("22", 8) + "00024142"},
      {NLCmdPrintData::initWithContext(keyed, NLCmdPrintData::kTypeScript, hexBytes("41")), "1B50",
       "4A000300" "16" + rep("11", 16) + rep("22", 8) + "000141"},
      {NLCmdPrintData::initWithBitmap(hexBytes("F00F")), "1B50", "4DFF000000" + rep("FF", 8) + "0002F00F"},
      {NLCmdSetDensity::initWithDensity(8), "1B53", "4208"},
      {NLCmdSetDensity::initWithDensity(15), "1B53", "420F"},
      {NLCmdSetFontType::initWithLiteralType(0, 0, 0), "1B53", "43574E"},
      {NLCmdSetFontType::initWithLiteralType(1, 1, 1), "1B53", "414844"},
      {NLCmdSetLineSpace::initWithLineSpace(24), "1B53", "4518"},
      {NLCmdSetWordStock::initWithWordStockType(0), "1B53", "4431"},
      {NLCmdSetWordStock::initWithWordStockType(1), "1B53", "4432"},
      // Contact cards.
      {std::make_shared<NLCmdICCardTest>(), "E101", ""},
      {std::make_shared<NLCmdCheckCardReader>(), "E101", ""},
      {NLCmdSetICCardType::initWithSlot(5, 6), "E102", "050B"},
      {NLCmdICCardEnable::initWithSlot(1, 1), "E103", "0106"},
      {NLCmdICCardDisable::initWithSlot(2, 0), "E104", "0200"},
      {NLCmdICCardCall::initWithSlot(0, 0, hexBytes("00A4040000")), "E105", "00000005" "00A4040000"},
      {NLCmdComCardReader::initWithCardType(0, "00C00000"), "E105", "000004" "00C00000"},
      // Contactless cards.
      {NLCmdQPCardEnable::initWithCardType(0, 30), "E201", "0A001E"},
      {NLCmdQPCardDisable::initWithTimeout(500), "E202", "01F4"},
      {NLCmdQPCardCall::initWithReq(hexBytes("00C0000008")), "E203", "0005" "00C0000008"},
      {NLCmdQPCardStoreKey::initWithKeyMode(0, 3, Bytes(6, 0xFF)), "E205", "6003" + rep("FF", 6)},
      {NLCmdQPCardLoadKey::initWithKeyMode(3, 1), "E206", "0101"},
      {NLCmdQPAuthByLoadKey::initWithKeyMode(2, 8, snr), "E207", "61" "A1B2C3D4" "08"},
      {NLCmdQPAuthByExtendKey::initWithKeyMode(1, 9, snr, Bytes(6, 0x0F)), "E208",
       "00" "A1B2C3D4" "09" + rep("0F", 6)},
      {NLCmdQPCardReadData::initWithBlockNo(4), "E209", "04"},
      {NLCmdQPCardWriteData::initWithBlockNo(4, Bytes(16, 0x5A)), "E20A", "04" + rep("5A", 16)},
      {NLCmdQPCardIncrement::initWithBlockNo(5, hexBytes("00000064")), "E20B", "0500000064"},
      {NLCmdQPCardDecrement::initWithBlockNo(5, hexBytes("00000064")), "E20C", "0500000064"},
  };
  for (const auto& c : cases) {
    // A null command means its factory refused the arguments; the message shows the code and the
    // start of the body so the case can be found.
    ASSERT_NE(c.cmd, nullptr) << c.code << " " << c.body.substr(0, 40);
    EXPECT_EQ(code(*c.cmd), c.code) << c.cmd->classInfo().name();
    EXPECT_EQ(hexOf(serializer.toRequestPayload(*c.cmd)), c.body) << c.cmd->classInfo().name();
  }
  // Building every case must leave the error stack empty; if one pushed a reason, lastReason names
  // the newest.
  EXPECT_TRUE(NLExceptionErrorStack::sharedInstance().errors().empty()) << lastReason();
}

// A field that would go out empty, cut or padded is never sent: the command
// stops with -106 and the field's label.
TEST_F(CmdcCommandsTest, FieldsThatCannotBeSentStopTheCommand) {
  auto start = std::make_shared<NLPoint>(0, 0);
  // An encoded PNG is a file-format image and the bitmap field takes only raw bytes, so it fails
  // as not encodable. The 1x1 RGBA pixel image below fails the same way, while a 1025-byte raw
  // image fails on the 1024-byte maximum.
  auto png = NLImage::imageWithData(platform::graphics::encodePNG(platform::graphics::Image(8, 8)));
  ASSERT_NE(png, nullptr);
  // MAC type 2 and a context without a working key both leave the eight-byte MAC empty, so both
  // stop with "fixLen(8):0".
  auto unsupported = NLPrintContext::initWithMacType(2, NLWorkingKey::initWithIndex(1, Bytes(8, 1)), Bytes(8, 2));
  auto keyless = NLPrintContext::initWithMacType(1, nullptr, Bytes(8, 2));

  // Each expected text is the field's label in brackets, then the length or encoding failure. For
  // fixed-length fields the number after the colon is the length actually produced, so 0 marks an
  // out-of-range choice that mapped to nothing, e.g. throw type 2, slot type 6 or rectangle mode
  // 2.
  struct Case {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::string text;
  } cases[] = {
      {NLCmdDrawBitmap::initWithBitmap(std::make_shared<NLPicBitmap>(start, 8, 8, png)), "[图片]value cannot be encoded"},
      {NLCmdDrawBitmap::initWithBitmap(std::make_shared<NLPicBitmap>(
           start, 8, 8, rgbaImage(1, 1, hexBytes("000000FF")))), "[图片]value cannot be encoded"},
      {NLCmdDrawBitmap::initWithBitmap(std::make_shared<NLPicBitmap>(
           start, 8, 8, std::make_shared<NLImage>(Bytes(1025, 1)))), "[图片]len bigger than maxmium(1024):1025"},
      {NLCmdDrawLine::initWithLine(std::make_shared<NLPicLine>(start, start, nullptr)),
       "[颜色值]len bigger than fixLen(2):0"},
      {NLCmdDrawRectangle::initWithRectangle(
           std::make_shared<NLPicRectangle>(start, 1, 1, NLColor::initWithData(hexBytes("07")), 0)),
       "[颜色值]len bigger than fixLen(2):1"},
      {NLCmdDrawRectangle::initWithRectangle(std::make_shared<NLPicRectangle>(start, 1, 1, NLColor::colorWithValue(1), 2)),
       "[模式]len bigger than fixLen(1):0"},
      {NLCmdSetFontColor::initWithColor(nullptr, 0), "[颜色值]len bigger than fixLen(2):0"},
      {NLCmdDrawString::initWithWords(std::string(2049, 'x'), 5), "[字符内容]len bigger than maxmium(2048):2049"},
      {NLCmdDrawString::initWithWords("\xFF\xFE", 5), "[字符内容]value cannot be encoded"},
      {NLCmdPrintData::initWithContext(unsupported, hexBytes("41")), "[MAC DATA]len bigger than fixLen(8):0"},
      {NLCmdPrintData::initWithContext(keyless, hexBytes("41")), "[MAC DATA]len bigger than fixLen(8):0"},
      {NLCmdPrintData::initWithBitmap(Bytes(1025, 0)), "[Data]len bigger than maxmium(1024):1025"},
      {NLCmdPaperThrow::initWithThrowType(2, 1), "[走纸类型]len bigger than fixLen(1):0"},
      {NLCmdSetICCardType::initWithSlot(6, 0), "[卡槽类型]len bigger than fixLen(1):0"},
      {NLCmdICCardEnable::initWithSlot(0, 7), "[卡类型]len bigger than fixLen(1):0"},
      {NLCmdICCardCall::initWithSlot(0, 0, Bytes(1025, 0)), "[数据]len bigger than maxmium(1024):1025"},
      {NLCmdQPCardEnable::initWithCardType(8, 30), "[寻卡类型]len bigger than fixLen(1):0"},
      {NLCmdQPCardStoreKey::initWithKeyMode(4, 1, Bytes(6, 0)), "[KEY模式]len bigger than fixLen(1):0"},
      {NLCmdQPCardStoreKey::initWithKeyMode(0, 1, Bytes(5, 0)), "[密钥]len bigger than fixLen(6):5"},
      {NLCmdQPAuthByLoadKey::initWithKeyMode(0, 1, Bytes(3, 0)), "[SNR]len bigger than fixLen(4):3"},
      {NLCmdQPAuthByExtendKey::initWithKeyMode(0, 1, Bytes(4, 0), Bytes(7, 0)), "[密钥]len bigger than fixLen(6):7"},
      {NLCmdQPCardWriteData::initWithBlockNo(1, Bytes(15, 0)), "[Data]len bigger than fixLen(16):15"},
      {NLCmdQPCardDecrement::initWithBlockNo(1, Bytes(5, 0)), "[Data]len bigger than fixLen(4):5"},
      {made<NLCmdShowMenu>([](auto& c) { c.menuPayload = Bytes(1025, 0); }), "[菜单包]len bigger than maxmium(1024):1025"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.cmd, nullptr) << c.text;
    NLExceptionErrorStack::resetForTesting();
    NLErrorPtr error;
    // The serializer reports through its out-parameter and returns no payload at all, not a
    // partial one.
    EXPECT_EQ(serializer.toRequestPayload(*c.cmd, &error), std::nullopt) << c.text;
    auto rt = std::dynamic_pointer_cast<NLDeviceRTError>(error);
    ASSERT_NE(rt, nullptr) << c.text;
    EXPECT_EQ(rt->code, -106) << c.text;
    EXPECT_EQ(rt->reason(), c.text);
  }
}

// A picture in a file format never reaches the reader.
class CmdcWireTest : public linktest::PipeConnectionTest {};

// Through a live pipe connection, the conversion failure comes back as an unsuccessful reply
// carrying the -106 error. written() stays empty, so no frame reached the link.
TEST_F(CmdcWireTest, PngBitmapLeavesTheWireSilent) {
  auto png = NLImage::imageWithData(platform::graphics::encodePNG(platform::graphics::Image(4, 4)));
  auto cmd = NLCmdDrawBitmap::initWithBitmap(
      std::make_shared<NLPicBitmap>(std::make_shared<NLPoint>(0, 0), 4, 4, png));
  // The send is given 5.0 as its time-out, and blockingCall waits for its reply under the label
  // "the bitmap".
  auto reply = linktest::blockingCall("the bitmap", [&] { return conn->send(cmd, 5.0); });
  ASSERT_NE(reply, nullptr);
  EXPECT_FALSE(reply->isSuccess());
  ASSERT_NE(reply->exceptionError(), nullptr);
  auto rt = std::dynamic_pointer_cast<NLDeviceRTError>(reply->exceptionError());
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->code, -106);
  EXPECT_EQ(rt->reason(), "[图片]value cannot be encoded");
  EXPECT_TRUE(conn->written().empty());
}

// Factories that make no command push their reason.
TEST_F(CmdcCommandsTest, FactoriesRefuseWhatCannotBeSent) {
  // Puts ten button children under one root, one more than the nine a node may hold; the codes
  // "00000" to "00009" differ, so only the count is at fault.
  auto wide = NLMenuRoot::newInstance();
  for (int i = 0; i < 10; ++i) NLMenuObj::createButtonMenu(wide, "0000" + std::to_string(i % 10), "W");
  // The sub-list takes the root itself as a child, so the tree loops back through its top node;
  // selfLoop below instead makes a node its own child.
  auto cyclic = NLMenuRoot::newInstance();
  auto loop = NLMenuObj::createSubListMenu(cyclic, "00001", "环");
  loop->addSubMenu(cyclic);
  auto selfLoop = NLMenuRoot::newInstance();
  auto inner = NLMenuObj::createSubListMenu(selfLoop, "00001", "X");
  inner->addSubMenu(inner);
  // Builds a root holding one leaf with the given name and code, to test the name and code limits:
  // the name may take at most 20 bytes, and the code must fit in five.
  auto nameOf = [](std::string name, std::string code = "00001") {
    auto root = NLMenuRoot::newInstance();
    NLMenuObj::createButtonMenu(root, std::move(code), std::move(name));
    return root;
  };
  ExampleMenu example;

  // Unlike the serializer failures above, these factories return null and push their reason onto
  // the error stack, so each case clears the stack first and then reads the newest reason. The
  // reasons carry different prefixes, "-106 : " for print text and "0 : " for menu names.
  struct Case {
    std::string what;
    std::function<std::shared_ptr<NLDeviceCommand>()> make;
    std::string reason;
  } cases[] = {
      {"density 16", [] { return NLCmdSetDensity::initWithDensity(16); }, "density should below to 0x0F!"},
      {"print text not encodable", [] { return NLCmdPrintData::initWithInput("\xC3"); },
       "-106 : cann't convert string to data by GBK"},
      {"10 children", [&] { return NLCmdShowMenu::initWithMenu(wide, 30); }, "menu node has more than 9 children!"},
      {"5 levels", [] { return NLCmdShowMenu::initWithMenu(chain(5), 30); }, "menu deeper than 4 levels!"},
      {"a cycle through the top", [&] { return NLCmdLoadMenu::initWithMenu(cyclic, 30); },
       "menu node is its own descendant!"},
      {"a node in itself", [&] { return NLCmdShowMenu::initWithMenu(selfLoop, 30); },
       "menu node is its own descendant!"},
      {"not the top", [&] { return NLCmdShowMenu::initWithMenu(example.b, 30); },
       "menu must be handed over by its top node!"},
      {"no menu", [] { return NLCmdLoadMenuWithMac::initWithMenu(nullptr, 1, {}, {}, 30); },
       "menu must be handed over by its top node!"},
      {"name of 21 bytes", [&] { return NLCmdShowMenu::initWithMenu(nameOf("中文中文中文中文中文A"), 30); },
       "conotent length should be below to 20!"},
      {"no name", [&] { return NLCmdShowMenu::initWithMenu(nameOf(""), 30); },
       "0 : cann't convert string to data by GBK"},
      {"name not encodable", [&] { return NLCmdShowMenu::initWithMenu(nameOf("\xFF"), 30); },
       "0 : cann't convert string to data by GBK"},
      {"code of 6", [&] { return NLCmdShowMenu::initWithMenu(nameOf("A", "000001"), 30); },
       "eCode length be below to 5!"},
      {"code of wide characters", [&] { return NLCmdShowMenu::initWithMenu(nameOf("A", "一二三四五"), 30); },
       "eCode length be below to 5!"},
  };
  for (const auto& c : cases) {
    NLExceptionErrorStack::resetForTesting();
    EXPECT_EQ(c.make(), nullptr) << c.what;
    EXPECT_EQ(lastReason(), c.reason) << c.what;
  }
  // Four levels of sub-lists are still accepted, so the limit lies between chain(4) and chain(5).
  EXPECT_NE(NLCmdShowMenu::initWithMenu(chain(4), 30), nullptr);
  // A picture without its image or start point would leave fields empty.
  const auto origin = std::make_shared<NLPoint>(0, 0);
  // Each of these still has its start point, but a missing image, end point or point would leave a
  // field with nothing to send, so the factory returns null.
  EXPECT_EQ(NLCmdDrawBitmap::initWithBitmap(std::make_shared<NLPicBitmap>(origin, 1, 1, nullptr)), nullptr);
  EXPECT_EQ(NLCmdDrawLine::initWithLine(std::make_shared<NLPicLine>(origin, nullptr, nullptr)), nullptr);
  EXPECT_EQ(NLCmdSetCursorPosition::initWithCursorPosition(nullptr), nullptr);
  // One cleared link per cycle is enough: cyclic loops only through loop, and selfLoop only
  // through inner.
  loop->children.clear();  // the cycles would outlive the test
  inner->children.clear();
  // Ten two-byte characters make exactly 20 bytes, the longest name accepted.
  EXPECT_NE(NLCmdShowMenu::initWithMenu(nameOf("中文中文中文中文中文"), 30), nullptr);  // 20 bytes
}

TEST_F(CmdcCommandsTest, MenuFlatteningLevelsAndContext) {
  ExampleMenu m;
  auto cmd = NLCmdShowMenu::initWithMenu(m.root, 60000);
  ASSERT_NE(cmd, nullptr);
  std::vector<std::string> levels;
  // Flattening runs depth-first in tree order; a node without a level would show here as "-".
  for (const auto& e : cmd->container) levels.push_back(e->level.value_or("-"));
  EXPECT_EQ(levels, (std::vector<std::string>{"1", "2", "21"}));
  // menuNum counts every node, nested ones included, not only the top's children.
  EXPECT_EQ(cmd->menuNum, 3);
  // This is three entries of 14 bytes each.
  EXPECT_EQ(cmd->menuPayload.size(), 42u);
  // menucontext maps each sent code to its node, the sub-list B included.
  EXPECT_EQ(cmd->menucontext.size(), 3u);
  EXPECT_EQ(cmd->menucontext.at("00001"), m.a);
  EXPECT_EQ(cmd->menucontext.at("00002"), m.b);
  EXPECT_EQ(cmd->menucontext.at("00021"), m.c);
  // Built once: later changes of the tree do not reach the command.
  m.c->name = "改";
  EXPECT_EQ(cmd->container[2]->content, "音量");

  // A short code is sent padded but cannot be answered back; a sub-list with
  // one shows no children.
  auto root = NLMenuRoot::newInstance();
  NLMenuObj::createButtonMenu(root, "7", "A");
  auto list = NLMenuObj::createSubListMenu(root, "12", "B");
  NLMenuObj::createButtonMenu(list, "00121", "C");
  NLMenuObj::createSubListMenu(root, "00003", "D");  // empty sub-list keeps its flag
  // Codes "7" and "12" go out left-padded with zeros as "00007" and "00012", but neither enters
  // menucontext. The sub-list with the short code "12" is sent without its child C, so only three
  // entries go out and only D's "00003" remains in the context.
  auto shortCodes = NLCmdShowMenu::initWithMenu(root, 5);
  ASSERT_NE(shortCodes, nullptr);
  EXPECT_EQ(hexOf(shortCodes->menuPayload),
            "100000000141" "3030303037"
            "200001000142" "3030303132"
            "300001000144" "3030303033");
  EXPECT_EQ(shortCodes->menucontext.size(), 1u);
  EXPECT_EQ(shortCodes->menucontext.count("00003"), 1u);
}

TEST_F(CmdcCommandsTest, MenuTimeoutsAndTreeEditing) {
  // Each pair is the timeout given and the one stored. Values up to 125 pass unchanged, and 126 to
  // 1000 become 125. Above that, 1001 gives 1, 60000 gives 60, 125999 gives 125 and 2000000 gives
  // 2. A negative timeout becomes 60, and 0 stays 0.
  const std::pair<int32_t, int32_t> timeouts[] = {{125, 125}, {126, 125}, {1000, 125}, {1001, 1},
                                                  {125999, 125}, {-5, 60}, {60000, 60}, {999, 125},
                                                  {2000000, 2}, {0, 0}};
  for (const auto& [given, sent] : timeouts) {
    auto cmd = NLCmdShowMenu::initWithMenu(NLMenuRoot::newInstance(), given);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->timeout, sent) << given;
  }

  auto root = NLMenuRoot::newInstance();
  auto a = NLMenuObj::createButtonMenu(root, "00001", "A");
  auto b = NLMenuObj::createButtonMenu("00002", "B");
  // Index 2 lies past the end of a one-child list and -1 before its start, so both inserts are
  // ignored and the root still holds only a.
  root->insertSubMenuByIndex(2, b);
  root->insertSubMenuByIndex(-1, b);
  EXPECT_EQ(root->subMenu().size(), 1u);
  // Out-of-range removals return null and change nothing.
  EXPECT_EQ(root->removeSubMenuByIndex(1), nullptr);
  EXPECT_EQ(root->removeSubMenuByIndex(-1), nullptr);
  EXPECT_EQ(root->subMenu().size(), 1u);
  // Index 0 puts b before a. Removal by index returns the removed node, while removal by node
  // returns whether it was found.
  root->insertSubMenuByIndex(0, b);
  EXPECT_EQ(root->subMenu().front(), b);
  EXPECT_EQ(root->removeSubMenuByIndex(0), b);
  EXPECT_TRUE(root->removeSubMenu(a));
  EXPECT_TRUE(root->subMenu().empty());

  // a was made as a button, a leaf, so adding or inserting children does nothing and removing one
  // reports false.
  a->addSubMenu(b);
  a->insertSubMenuByIndex(0, b);
  EXPECT_TRUE(a->subMenu().empty());
  EXPECT_FALSE(a->removeSubMenu(b));
  EXPECT_EQ(a->description(), "menu[name:A,eCode:00001,isTop:0,isLeaf:1]");
  // The top node has no name or code and does not count as a leaf.
  EXPECT_EQ(root->description(), "menu[name:,eCode:,isTop:1,isLeaf:0]");
}

TEST_F(CmdcCommandsTest, RepliesDecode) {
  auto cursor = decode<NLCmdGetCursorPositionResponse>(NLCmdGetCursorPosition(), "000A012C");
  EXPECT_EQ(cursor->position()->description(), "point(10,300)");
  auto lcd = decode<NLCmdGetLCDClassResponse>(NLCmdGetLCDClass(), "00F0014001");
  EXPECT_EQ(lcd->LCDClass()->description(), "LCDClass(240,320,0)");
  auto font = decode<NLCmdGetFontSizeResponse>(NLCmdGetFontSize(), "10100810");
  EXPECT_EQ(font->fontSize()->description(), "fontsize(16,16,8,16)");
  // A reply shorter than the four size bytes leaves the missing ones at zero.
  auto shortFont = decode<NLCmdGetFontSizeResponse>(NLCmdGetFontSize(), "FF");
  EXPECT_EQ(shortFont->fontSize()->description(), "fontsize(255,0,0,0)");

  // The first byte is the key code (0x0D = 13) and the rest is the chosen code in ASCII. A first
  // byte of 1B means the reader canceled and FC means a timeout, even when FC comes alone.
  auto shown = decode<NLCmdShowMenuResponse>(NLCmdShowMenu(), "0D3030303031");
  EXPECT_EQ(shown->keycode, 13);
  EXPECT_EQ(shown->eCode(), "00001");
  EXPECT_TRUE(decode<NLCmdShowMenuResponse>(NLCmdShowMenu(), "1B3030303030")->isDeviceCanceled());
  EXPECT_TRUE(decode<NLCmdShowMenuResponse>(NLCmdShowMenu(), "FC")->isTimeout());
  // Each body sets at most one of the four flags: 1B canceled, FC timeout, FE MAC error and FF no
  // menu, while 0D with a code sets none.
  struct Launch {
    std::string body;
    bool canceled, timeout, macError, noMenu;
  } launches[] = {{"1B3030303030", true, false, false, false},
                  {"FC3030303030", false, true, false, false},
                  {"FE3030303030", false, false, true, false},
                  {"FF3030303030", false, false, false, true},
                  {"0D3030303132", false, false, false, false}};
  for (const auto& l : launches) {
    auto r = decode<NLCmdLaunchMenuResponse>(NLCmdLaunchMenu(), l.body);
      EXPECT_EQ(std::make_tuple(r->isDeviceCanceled(), r->isTimeout(), r->isMacError(), r->isNoMenu()),
              std::make_tuple(l.canceled, l.timeout, l.macError, l.noMenu))
        << l.body;
  }
  // The same body loaded as a notification rather than a reply yields the notification class. Its
  // processRslt is 3 and it reports no success, yet it still carries the chosen code "00012".
  auto notified = serializer.loadNotifiedDeviceResponse(NLCmdLaunchMenu(), hexBytes("0D3030303132"));
  auto choice = std::dynamic_pointer_cast<NLCmdLaunchMenuNotificationResponse>(notified);
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->processRslt(), 3);
  EXPECT_FALSE(choice->isSuccess());
  EXPECT_EQ(choice->eCode, "00012");
  // Load results differ by class: FE gives 2 for LoadMenu, and FD gives 3 for LoadMenuWithMac.
  EXPECT_EQ(decode<NLCmdLoadMenuResponse>(NLCmdLoadMenu(), "FE")->loadResult, 2);
  EXPECT_EQ(decode<NLCmdLoadMenuWithMacResponse>(NLCmdLoadMenuWithMac(), "FD")->loadResult, 3);

  // Two-byte ASCII result codes map to printResult: "3030" to 0, "3435" to 10 and "3939" to 13.
  const std::pair<std::string, int32_t> printResults[] = {{"3030", 0}, {"3435", 10}, {"3939", 13}};
  for (const auto& [body, result] : printResults)
    EXPECT_EQ(decode<NLCmdPrintDataResponse>(NLCmdPrintData(), body)->printResult, result) << body;
  EXPECT_EQ(decode<NLCmdGetStatusResponse>(NLCmdGetStatus(), "80")->printerStatus, 4);
  // An unknown status is told apart from "00".
  EXPECT_EQ(decode<NLCmdGetStatusResponse>(NLCmdGetStatus(), "11")->printerStatus, -1);

  // There are eight state bytes, one per slot 0 to 7; values 0 to 2 pass through, while 3 comes
  // back as 0xFFFFFFFF.
  auto test = decode<NLCmdICCardTestResponse>(NLCmdICCardTest(), "0001020300000000");
  EXPECT_EQ(test->iccardState(), (std::map<uint32_t, uint32_t>{{0, 0}, {1, 1}, {2, 2}, {3, 0xFFFFFFFFu},
                                                               {4, 0}, {5, 0}, {6, 0}, {7, 0}}));
  EXPECT_NE(decode<NLCmdCheckCardReaderResponse>(NLCmdCheckCardReader(), "0001020300000000"), nullptr);
  // A two-byte length, "0003" for the three ATR bytes, comes before the data. The card call reply
  // is read the same way, while ComCardReader keeps the whole body.
  EXPECT_EQ(decode<NLCmdICCardEnableResponse>(NLCmdICCardEnable(), "00033B0201")->atr,
            hexBytes("3B0201"));
  EXPECT_EQ(decode<NLCmdICCardCallResponse>(NLCmdICCardCall(), "00026A82")->response, hexBytes("6A82"));
  EXPECT_EQ(decode<NLCmdComCardReaderResponse>(NLCmdComCardReader(), "90")->respData, hexBytes("90"));

  // The body is the card type byte, a two-byte length, that many serial bytes, then the two ATQA
  // bytes.
  auto poll = decode<NLCmdQPCardEnableResponse>(NLCmdQPCardEnable(), "0A" "0004" "11223344" "0400");
  EXPECT_EQ(poll->qpCardType, 0x0A);
  EXPECT_EQ(poll->cardSerialNo, hexBytes("11223344"));
  EXPECT_EQ(poll->ATQA, hexBytes("0400"));
  EXPECT_EQ(decode<NLCmdQPCardCallResponse>(NLCmdQPCardCall(), "00029000")->data, hexBytes("9000"));
  EXPECT_EQ(decode<NLCmdQPCardReadDataResponse>(NLCmdQPCardReadData(), rep("5A", 16))->data,
            Bytes(16, 0x5A));
  // Fifteen bytes are not a block.
  EXPECT_TRUE(decode<NLCmdQPCardReadDataResponse>(NLCmdQPCardReadData(), rep("5A", 15))->data.empty());
}

TEST_F(CmdcCommandsTest, PrintImageConversions) {
  // Each one-pixel colour is reduced to black or white and written back as equal R, G and B with
  // full alpha. Mid grey 606060 turns white while 5F6061 turns black; pure red turns black and
  // pure green white.
  struct Grey {
    std::string rgba;
    uint8_t value;
  } greys[] = {{"606060FF", 0xFF}, {"5F6061FF", 0x00}, {"FF0000FF", 0x00}, {"00FF00FF", 0xFF}};
  for (const auto& g : greys) {
    auto out = NLCmdPrintData::gray2BinaryWithImage(*rgbaImage(1, 1, hexBytes(g.rgba)));
    ASSERT_NE(out, nullptr);
    auto pixels = out->pixels();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(hexOf(Bytes(pixels->data().begin(), pixels->data().end())),
              rep(NLISOUtils::hexStringWithByte(g.value), 3) + "FF")
        << g.rgba;
  }

  Bytes black;
  // Twenty opaque black pixels make a 10 by 2 image. Each row packs into two bytes with black as
  // set bits, FF for the first eight pixels and C0 for the last two padded with zeros, hence
  // "FFC0FFC0".
  for (int i = 0; i < 20; ++i) black.insert(black.end(), {0, 0, 0, 0xFF});
  EXPECT_EQ(hexOf(NLCmdPrintData::bytesWithImage(*rgbaImage(10, 2, black))), "FFC0FFC0");
  EXPECT_EQ(hexOf(NLCmdPrintData::grayBinaryBytesWithImage(*rgbaImage(1, 1, hexBytes("001200FF")))), "FF00FF00");

  // An image file is read through its decoded pixels.
  auto file = NLImage::imageWithData(platform::graphics::encodePNG(platform::graphics::Image::fromRGBA(10, 2, black)));
  ASSERT_NE(file, nullptr);
  // The PNG's decoded pixels pack to the same bytes as the raw pixel image.
  EXPECT_EQ(hexOf(NLCmdPrintData::bytesWithImage(*file)), "FFC0FFC0");

  // Size in points larger than the pixels held (scale below 1): only the
  // pixels held are read, the rest count as white.
  auto sparse = rgbaImage(2, 1, hexBytes("000000FF000000FF"), 0.5);
  // The 2 by 1 pixels at scale 0.5 make 4 by 2 points. The first row is two black pixels then
  // white, giving C0, and the second row is all white, giving 00.
  EXPECT_EQ(hexOf(NLCmdPrintData::bytesWithImage(*sparse)), "C000");
  auto grey = NLCmdPrintData::gray2BinaryWithImage(*sparse);
  ASSERT_NE(grey, nullptr);
  // The grey image is sized in points, 4 wide; the unheld pixel (3,1) is white and the held pixel
  // (0,0) black.
  EXPECT_EQ(grey->pixels()->width(), 4);
  EXPECT_EQ(grey->pixels()->pixel(3, 1).r, 0xFF);
  EXPECT_EQ(grey->pixels()->pixel(0, 0).r, 0x00);

  // An image made from raw bytes has no pixels to read, so no bytes come out.
  EXPECT_TRUE(NLCmdPrintData::bytesWithImage(NLImage(hexBytes("0102"))).empty());
}

// A context of another type pushes its own reason besides the stopped MAC.
TEST_F(CmdcCommandsTest, UnsupportedMacTypeIsReported) {
  // MAC type 2 is not refused here: the command is still built and only the reason is pushed; the
  // empty MAC field then stops the payload, as FieldsThatCannotBeSentStopTheCommand shows.
  auto cmd = NLCmdPrintData::initWithContext(NLPrintContext::initWithMacType(2, nullptr, {}), hexBytes("41"));
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(lastReason(), "not support mac algorithm:2");
}

}  // namespace
