// What the merchant types stays in sight: on every screen with text fields,
// each field being edited is drawn on the screen's picture, above the
// keyboard, and the screen is back where it was once the keyboard hides.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "app/merchant/QVAccountCenterViewController.h"
#include "app/merchant/QVLoginViewController.h"
#include "app/merchant/QVRegisterViewController.h"
#include "app/merchant/QVWithdrawScreens.h"
#include "app/model/QVT0limitQuery.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/screen_image.h"
#include "records_fixture.h"

namespace {

using platform::graphics::Image;
using platform::graphics::Rect;
using platform::ui::TextField;
using platform::ui::View;
using platform::ui::ViewController;

// The fields a person can edit in the subtree, in drawing order.
void editableFields(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<TextField>>& out) {
  if (view->isHidden()) return;
  if (auto field = std::dynamic_pointer_cast<TextField>(view); field && field->isEnabled())
    if (field->isUserInteractionEnabled()) out.push_back(field);
  for (const auto& sub : view->subviews()) editableFields(sub, out);
}

// How many of the field's own opaque pixels the screen's picture shows as the
// field drew them, and how many it has: the field drawn alone, laid on the
// picture where the field lies on the screen.
std::pair<int, int> ownPixelsShown(const Image& screen, const TextField& field) {
  const Image own = field.snapshot();
  const Rect at = field.convertRect(field.bounds(), nullptr);
  const double s = screen.scale();
  const int left = static_cast<int>(at.minX() * s), top = static_cast<int>(at.minY() * s);
  int shown = 0, opaque = 0;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) {
      const auto p = own.pixel(x, y);
      if (p.a < 250) continue;  // the edge of a letter blends with what lies under it
      ++opaque;
      const int sx = left + x, sy = top + y;
      if (sx < 0 || sy < 0 || sx >= screen.width() || sy >= screen.height()) continue;
      const auto q = screen.pixel(sx, sy);
      if (std::abs(p.r - q.r) <= 8 && std::abs(p.g - q.g) <= 8 && std::abs(p.b - q.b) <= 8) ++shown;
    }
  return {shown, opaque};
}

class KeyboardTest : public records_testing::RecordsTest {
 protected:
  std::shared_ptr<ViewController> showLogin() { return showScreen<QVLoginViewController>("QVLoginViewController"); }
  std::shared_ptr<ViewController> showRegister() {
    auto login = showScreen<QVLoginViewController>("QVLoginViewController");
    if (!login) return nullptr;
    login->didRegister(nullptr);
    EXPECT_TRUE(waitForScreen("QVRegisterViewController"));
    return nav->topViewController();
  }
  std::shared_ptr<ViewController> showChangePassword() {
    return showScreen<QVChangePasswordViewController>("QVChangePasswordViewController");
  }
  // Each field of the screen in turn begins editing, as a finger on it would
  // (once the form is scrolled to it): drawn whole on the screen's picture,
  // above the keyboard; `movesBack`: the screen is where it was once the
  // keyboard hides.
  void expectEachFieldInSight(ViewController& screen, bool movesBack) {
    advance(1);
    std::vector<std::shared_ptr<TextField>> fields;
    editableFields(screen.view(), fields);
    ASSERT_FALSE(fields.empty());
    for (const auto& field : fields) {
      SCOPED_TRACE(field->placeholder());
      const Rect rest = screen.view()->frame();
      ASSERT_TRUE(field->becomeFirstResponder());
      advance(1);
      const auto keyboard = platform::ui::shownKeyboard();
      ASSERT_TRUE(keyboard);
      const Rect at = field->convertRect(field->bounds(), nullptr);
      EXPECT_GE(at.minY(), 0) << "on the screen";
      EXPECT_LE(at.maxY(), keyboard->frame.minY()) << "above the keyboard";
      const auto [shown, opaque] = ownPixelsShown(platform::ui::renderScreen(), *field);
      EXPECT_GT(opaque, 100) << "the field draws itself";
      EXPECT_GE(shown, opaque * 98 / 100) << "of the field's own pixels, the screen shows " << shown << " of " << opaque;
      field->resignFirstResponder();
      advance(1);
      if (movesBack) {
        EXPECT_EQ(screen.view()->frame(), rest) << "back once the keyboard hides";
      }
    }
  }

  // The withdrawal screen as 即时提取 → 提取现金 opens it, on a day of card
  // takings (whose amount field takes input).
  std::shared_ptr<ViewController> showWithdrawal() {
    EXPECT_TRUE(server->seed(merchant->mobile, {}));
    auto limits = std::make_shared<QVT0limitQuery>();
    limits->settleMinAmount = *platform::Decimal::parse("100");
    limits->usableLimit = *platform::Decimal::parse("5000");
    QVAppContext::sharedInstance()->setT0limitQuery(limits);
    showScreen<QVWithdrawViewController>("QVWithdrawViewController");
    QVFlowUtil::startTimelyExtractWithNavigationController(nav, false);
    EXPECT_TRUE(waitForReplies());
    return top<QVTimelyExtractViewController>();
  }
};

// The registration form's fourteen fields have a suite of their own: drawing
// the screen for each takes its time under the sanitizers.
class RegistrationKeyboardTest : public KeyboardTest {};

TEST_F(KeyboardTest, EachFieldBeingEditedIsDrawnAboveTheKeyboardAndTheScreenComesBack) {
  const struct {
    const char* screen;
    std::function<std::shared_ptr<ViewController>()> show;
    // Whether the screen goes back where it was when the keyboard hides (the
    // login stays lifted until a touch outside its fields).
    bool movesBack;
  } screens[] = {
      {"login", [this] { return showLogin(); }, false},
      {"password change", [this] { return showChangePassword(); }, true},
      {"withdrawal", [this] { return showWithdrawal(); }, true},
  };
  for (const auto& c : screens) {
    SCOPED_TRACE(c.screen);
    auto screen = c.show();
    ASSERT_TRUE(screen);
    expectEachFieldInSight(*screen, c.movesBack);
  }
}

// The form scrolls the field being edited into sight instead.
TEST_F(RegistrationKeyboardTest, EachFieldBeingEditedIsDrawnAboveTheKeyboard) {
  auto screen = showRegister();
  ASSERT_TRUE(screen);
  expectEachFieldInSight(*screen, false);
}

}  // namespace
