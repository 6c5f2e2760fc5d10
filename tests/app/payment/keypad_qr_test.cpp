// The WeChat amount keypad (the reveal of the two ways; its keys are tested
// with the sale's keypad in sale_flow_test.cpp) and the order's QR code
// (geometry, decoding with zbarimg, empty links).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "app/payment/QVQRCode.h"
#include "app/payment/QVWeChatConfieViewController.h"
#include "payment_fixture.h"
#include "platform/graphics/codec.h"
#include "platform/graphics/context.h"

namespace paymenttest {
namespace {

namespace fs = std::filesystem;
using platform::graphics::Image;

TEST_F(PaymentTest, RevealNeedsAnAmountThenSlidesTheKeypadAwayForTheTwoWays) {
  auto keypad = openKeypad();
  ASSERT_TRUE(keypad);
  // The pad's frame is taken before the refused tap, so the check after it proves the pad did not
  // move.
  const auto padFrame = keypad->weChatpayView()->frame();
  // With no amount keyed, the tap only shows the enter-amount text, and the two ways stay hidden.
  ASSERT_TRUE(tapButton("下一步"));
  EXPECT_TRUE(screenShows(QVQRCodeAmountInputViewController::kEnterAmountText));
  EXPECT_TRUE(keypad->weChatCadView()->isHidden());
  EXPECT_EQ(keypad->weChatpayView()->frame(), padFrame);
  toastsGone();

  ASSERT_TRUE(key("1.00"));
  ASSERT_TRUE(tapButton("下一步"));
  // Advancing by the whole reveal duration lets the slide finish before the frames are read.
  advance(QVQRCodeAmountInputViewController::kRevealDuration);
  EXPECT_FALSE(keypad->weChatCadView()->isHidden());
  const double width = keypad->view()->frame().size.width;
  // The pad ends two view widths to the right. For a 320-wide view its origin is at 640, past the
  // right edge.
  EXPECT_EQ(keypad->weChatpayView()->frame().origin.x, 2 * width);
  EXPECT_TRUE(find<platform::ui::Button>(keyWindowView(), "二维码收款"));
  EXPECT_TRUE(find<platform::ui::Button>(keyWindowView(), "扫码收款"));
}

// A link whose symbol has 25 modules a side (version 2 at level L).
constexpr const char* kShortLink = "weixin://wxpay/bizpayurl?pr=1";
constexpr const char* kOrderLink = "weixin://wxpay/bizpayurl?pr=48222558962485122705";

TEST(QRCode, ModulesSitInsideAThreeModuleQuietZone) {
  // With 25 modules plus a 3-module quiet zone on each side, 31 modules span the side, so a module
  // is 100 / 31 ≈ 3.226 pixels.
  ASSERT_EQ(QVQRCode::moduleCount(kShortLink), 25);
  const Image image = QVQRCode::imageWithLink(kShortLink, 100);
  ASSERT_EQ(image.width(), 100);
  ASSERT_EQ(image.height(), 100);
  // Modules of 100 / 31 pixels: the finder's corner module spans
  // 9.68 .. 12.90, its seventh ends at 32.26, the separator after it is light.
  const double module = 100.0 / 31;
  // Quiet zone and light modules are left transparent, so only alpha tells them apart. Pixel 8
  // ends before the zone's edge at 9.68.
  EXPECT_EQ(image.pixel(8, 8).a, 0) << "quiet zone";
  EXPECT_GT(image.pixel(9, 9).a, 0) << "partly covered from " << 3 * module;
  EXPECT_LT(image.pixel(9, 9).a, 255);
  EXPECT_EQ(image.pixel(10, 10).a, 255);
  EXPECT_EQ(image.pixel(10, 10).r, 0);
  EXPECT_EQ(image.pixel(31, 31).a, 255) << "the finder's seventh module";
  EXPECT_EQ(image.pixel(33, 33).a, 0) << "the separator";
  EXPECT_EQ(image.pixel(99, 99).a, 0);
}

TEST(QRCode, EmptyOrRefusedLinksGiveNoPicture) {
  EXPECT_TRUE(QVQRCode::imageWithLink("", 100).isEmpty());
  // An empty link yields no module count, and neither does one too long for any version.
  EXPECT_FALSE(QVQRCode::moduleCount(""));
  // More bytes than the largest version holds at level L.
  const std::string tooLong(3000, 'a');
  EXPECT_FALSE(QVQRCode::moduleCount(tooLong));
  EXPECT_TRUE(QVQRCode::imageWithLink(tooLong, 100).isEmpty());
}

// zbarimg's reading of the picture laid over white.
std::string decoded(const Image& qr, const fs::path& file) {
  // The light modules have alpha 0, so the code is first drawn onto a bitmap context before it is
  // encoded as PNG for zbarimg.
  platform::graphics::BitmapContext ctx(qr.size(), 1, true);
  ctx.drawImage(qr, {0, 0, qr.size().width, qr.size().height});
  const auto png = platform::graphics::encodePNG(ctx.makeImage());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
  // -q drops the status lines and --raw prints only the decoded data plus a newline, which is why
  // the test appends "\n". If the pipe cannot be opened, the empty result fails the comparison.
  FILE* pipe = popen(("zbarimg -q --raw '" + file.string() + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char chunk[512];
  // Reads until fread returns 0, appending only the bytes each call actually got.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  pclose(pipe);
  return out;
}

TEST(QRCode, ZbarReadsTheLinkBackAtEverySize) {
  ASSERT_EQ(std::system("command -v zbarimg >/dev/null"), 0) << "zbarimg (zbar-tools) is needed: scripts/bootstrap";
  // The process id in the name keeps parallel test runs from sharing a file. The one file is
  // rewritten for each size.
  const fs::path file = fs::temp_directory_path() / ("kuvaro-qr-" + std::to_string(getpid()) + ".png");
  // The 100-pixel side gives about 3.2 pixels a module, and the 300-pixel side about 9.7.
  for (int side : {100, 300}) {
    EXPECT_EQ(decoded(QVQRCode::imageWithLink(kOrderLink, side), file), std::string(kOrderLink) + "\n") << side;
  }
  fs::remove(file);
}

TEST_F(PaymentTest, TheOrderScreenDrawsItsLinkAsWideAsItsImageView) {
  struct Case {
    const char* link;
    bool drawn;
  } cases[] = {{kOrderLink, true}, {"", false}};
  for (const auto& c : cases) {
    auto reply = std::make_shared<QVWeChatResponse>();
    reply->referenceNo = "48222558962485122705";
    reply->unifiedPayUrl = c.link;
    auto screen = QVFlowUtil::startQrMakeSurePageAmount<QVWeChatConfieViewController>(
        "1.00", reply, navigation(), std::weak_ptr<QVMakeCollectionsFlow>(), false);
    // One tick lets the screen lay out, so the image view's frame is final.
    advance(1);
    const auto view = screen->orderQRImageView();
    ASSERT_TRUE(view);
    const Image& image = view->image();
    EXPECT_EQ(image.isEmpty(), !c.drawn) << c.link;
    if (c.drawn) {
      // The image side equals the view's frame width cut to an int, and the image is square.
      EXPECT_EQ(image.width(), static_cast<int>(view->frame().size.width));
      EXPECT_EQ(image.height(), image.width());
    }
    EXPECT_EQ(screen->orderIDLbl()->text(), "48222558962485122705");
    // Popping without animation and advancing clears the screen before the next case pushes its
    // own.
    navigation()->popViewController(false);
    advance(1);
  }
}

}  // namespace
}  // namespace paymenttest
