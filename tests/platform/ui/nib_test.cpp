/*
 * Tests cover the nib and storyboard loader: reading JSON documents of objects, outlets and
 * actions, binding them to an owner controller, choosing classes for loaded objects, and refusing
 * navigation controllers that contain themselves. The test classes are declared with the KUVARO
 * macros and registered in NibTest::SetUp, together with action selector names and a custom outlet
 * binder. Nibs come from the fixtures directory, which SetUp makes the main bundle. An outlet
 * reaches its owner either through a field in the class definition or through a registered binder.
 */
#include <filesystem>

#include "platform/foundation/bundle.h"
#include "platform/foundation/json.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"
#include "platform/ui/scroll_view.h"
#include "ui_fixture.h"
#include "support/source_root.h"

namespace platform::ui {

// A screen whose outlets are a property (amountLabel) and a registered
// binder holding the view weakly (maskView).
class TestScreenController : public ViewController {
 public:
  std::shared_ptr<Label> amountLabel;
  std::weak_ptr<View> maskView;
  // pays counts action calls, maskTaps counts only calls sent by a gesture recognizer, and loads
  // counts viewDidLoad.
  int pays = 0, maskTaps = 0, loads = 0;
  void viewDidLoad() override { ++loads; }
  void payButtonDidClick(const std::shared_ptr<Object>&) { ++pays; }
  void didTapMaskView(const std::shared_ptr<Object>& sender) {
    // The check means a control sending this action, such as the pay button's touchDown in the
    // inline document, is not counted.
    if (std::dynamic_pointer_cast<GestureRecognizer>(sender)) ++maskTaps;
  }
  KUVARO_CLASS(TestScreenController)
};
// Only amountLabel is in the field table; maskView is bound by the binder registered in SetUp.
KUVARO_DEFINE_CLASS(TestScreenController, ViewController, .field("amountLabel", &TestScreenController::amountLabel))

class TestCell : public TableViewCell {
  KUVARO_CLASS(TestCell)
};
KUVARO_DEFINE_CLASS(TestCell, TableViewCell)

class TestSubCell : public TestCell {
  KUVARO_CLASS(TestSubCell)
};
KUVARO_DEFINE_CLASS(TestSubCell, TestCell)

namespace {

using testing::UiTest;

class NibTest : public UiTest {
 protected:
  // The registrations map class names in documents to factories, selector strings to member
  // functions, and the maskView outlet to a binder.
  void SetUp() override {
    UiTest::SetUp();
    Bundle::setMainForTesting(kuvaro::testing::sourceRoot() / "tests/platform/ui/fixtures");
    registerClass<TestScreenController>("TestScreenController");
    registerClass<TestCell>("TestCell");
    registerClass<TestSubCell>("TestSubCell");
    registerAction("payButtonDidClick:", &TestScreenController::payButtonDidClick);
    registerAction("didTapMaskView:", &TestScreenController::didTapMaskView);
    // The binder casts the owner and stores a weak reference; a destination that is not a View
    // stores an empty one.
    registerOutlet("TestScreenController", "maskView", [](Object& s, const std::shared_ptr<Object>& d) {
      static_cast<TestScreenController&>(s).maskView = std::dynamic_pointer_cast<View>(d);
    });
  }
};

TEST_F(NibTest, LoadBindsOutletsAndActions) {
  Error error;
  // No owner is passed; on failure the error's description is printed.
  ASSERT_TRUE(Nib::load("TestScreenController", nullptr, &error)) << error.userInfo.get("NSLocalizedDescription").asString();
  auto screen = std::dynamic_pointer_cast<TestScreenController>(Nib::loadMainObject("TestScreenController"));
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->title(), "收款");
  ASSERT_TRUE(screen->amountLabel);
  EXPECT_EQ(screen->amountLabel->text(), "0.00");
  EXPECT_EQ(screen->amountLabel->textAlignment(), graphics::TextAlignment::right);
  EXPECT_EQ(screen->view()->viewWithTag(7), screen->amountLabel);
  EXPECT_EQ(screen->loads, 1);  // the nib brought the view; it is still "loaded" once
  auto mask = screen->maskView.lock();
  ASSERT_TRUE(mask);
  // The fixture gives the mask background an alpha of 128/255.
  EXPECT_EQ(mask->backgroundColor()->a, 128 / 255.0f);

  auto window = std::make_shared<Window>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  // In the fixture the pay button is the second subview.
  auto button = std::dynamic_pointer_cast<Button>(screen->view()->subviews()[1]);
  ASSERT_TRUE(button);
  EXPECT_TRUE(tap(button));
  // The tap reaches the mask's gesture recognizer, which becomes the sender, so maskTaps is
  // counted.
  EXPECT_TRUE(tap(mask));
  EXPECT_EQ(screen->pays, 1);
  EXPECT_EQ(screen->maskTaps, 1);
  // Putting the screen in a window does not load its view a second time.
  EXPECT_EQ(screen->loads, 1);
}

TEST_F(NibTest, LoaderRecordsBoundOutletsAndConnectedActionNames) {
  // noSuchOutlet matches neither a field nor a binder. The pay button has actions for two events,
  // and the second one uses the mask's selector.
  auto doc = json::parse(R"({
    "objects": [{"id": "root", "frame": [0, 0, 320, 568], "subviews": [
      {"id": "amount", "class": "Label", "frame": [10, 20, 300, 30]},
      {"id": "pay", "class": "Button", "frame": [10, 80, 300, 44]},
      {"id": "mask", "frame": [0, 200, 320, 368], "gestures": [{"id": "maskTap", "type": "tap"}]}]}],
    "outlets": [
      {"source": "owner", "property": "view", "destination": "root"},
      {"source": "owner", "property": "amountLabel", "destination": "amount"},
      {"source": "owner", "property": "maskView", "destination": "mask"},
      {"source": "owner", "property": "noSuchOutlet", "destination": "pay"}],
    "actions": [
      {"source": "pay", "event": "touchUpInside", "target": "owner", "action": "payButtonDidClick:"},
      {"source": "pay", "event": "touchDown", "target": "owner", "action": "didTapMaskView:"},
      {"source": "maskTap", "target": "owner", "action": "didTapMaskView:"}]
  })");
  ASSERT_TRUE(doc);
  auto owner = std::make_shared<TestScreenController>();
  ASSERT_TRUE(Nib::loadDocument(*doc, owner));

  const auto root = owner->viewIfLoaded();
  ASSERT_TRUE(root);
  EXPECT_EQ(owner->nibOutlet("view"), root);
  EXPECT_EQ(owner->nibOutlet("amountLabel"), owner->amountLabel) << "bound through the property table";
  EXPECT_EQ(owner->nibOutlet("maskView"), owner->maskView.lock()) << "bound through a registered binder";
  EXPECT_FALSE(owner->nibOutlet("noSuchOutlet")) << "nothing took it, so nothing is recorded";

  auto pay = std::dynamic_pointer_cast<Button>(root->subviews()[1]);
  ASSERT_TRUE(pay);
  // Selector names are listed in document order across events.
  EXPECT_EQ(pay->actionNames(), (std::vector<std::string>{"payButtonDidClick:", "didTapMaskView:"}));
  auto mask = root->subviews()[2];
  ASSERT_EQ(mask->gestureRecognizers().size(), 1u);
  EXPECT_EQ(mask->gestureRecognizers()[0]->actionNames(), std::vector<std::string>{"didTapMaskView:"});

  // The record does not keep a view alive.
  std::weak_ptr<View> amount = owner->amountLabel;
  // The nibOutlet record is weak: once the superview and owner drop the label, it expires and the
  // lookup returns null.
  owner->amountLabel->removeFromSuperview();
  owner->amountLabel.reset();
  EXPECT_TRUE(amount.expired());
  EXPECT_FALSE(owner->nibOutlet("amountLabel"));
}

TEST_F(NibTest, LoaderPrefersTheExactClassElseTheLastSubclass) {
  // TestCells holds an exact TestCell, tagged 2 in the fixture.
  auto exact = Nib::loadObjectWithClass<TestCell>("TestCells");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->tag(), 2);
  EXPECT_EQ(exact->reuseIdentifier(), "TestCell");
  EXPECT_EQ(exact->contentView()->subviews().size(), 4u) << "nib subviews go into the content view";

  // TestSubCells has no exact TestCell, so the last subclass is chosen; its tag, 2, identifies it.
  auto byName = std::dynamic_pointer_cast<View>(Nib::loadObjectWithClass("TestCell", "TestSubCells"));
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->tag(), 2);

  EXPECT_FALSE(Nib::loadMainObject("NoSuchNib"));
  Error error;
  // The Broken nib names an unregistered class, and the error description must name it.
  EXPECT_FALSE(Nib::load("Broken", nullptr, &error));
  EXPECT_NE(error.userInfo.get("NSLocalizedDescription").asString().find("NoSuchClass"), std::string::npos);
}

TEST_F(NibTest, StoryboardMakesFreshControllers) {
  auto board = Storyboard::named("TestFlow");
  ASSERT_TRUE(board);
  auto nav = std::dynamic_pointer_cast<NavigationController>(board->instantiateInitialViewController());
  ASSERT_TRUE(nav);
  ASSERT_TRUE(nav->topViewController());
  EXPECT_EQ(nav->topViewController()->title(), "服务器");
  auto entry = board->instantiateViewController("ChangeServerEntry");
  ASSERT_TRUE(entry);
  // Each instantiation makes a new controller instead of returning the one inside nav.
  EXPECT_NE(entry, nav->topViewController());
  EXPECT_FALSE(board->instantiateViewController("missing"));
}

TEST_F(NibTest, NavigationControllersThatAreTheirOwnRootAreRefusedAndReleased) {
  // The registry outlives the test: the factory keeps its own list.
  auto made = std::make_shared<std::vector<std::weak_ptr<NavigationController>>>();
  // The factory keeps a weak pointer to each controller it makes, so the test can later check they
  // were freed.
  registerClass("TrackedNavigationController", [made] {
    auto nav = std::make_shared<NavigationController>();
    made->push_back(nav);
    return nav;
  });
  // The three cycles are a root of itself, a two-controller loop, and a b-c loop reached from a.
  const char* documents[] = {
      R"({"initialViewController": "a", "objects": [
            {"id": "a", "class": "TrackedNavigationController", "rootViewController": "a"}]})",
      R"({"initialViewController": "a", "objects": [
            {"id": "a", "class": "TrackedNavigationController", "rootViewController": "b"},
            {"id": "b", "class": "TrackedNavigationController", "rootViewController": "a"}]})",
      R"({"initialViewController": "a", "objects": [
            {"id": "a", "class": "TrackedNavigationController", "rootViewController": "b"},
            {"id": "b", "class": "TrackedNavigationController", "rootViewController": "c"},
            {"id": "c", "class": "TrackedNavigationController", "rootViewController": "b"}]})",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    auto document = json::parse(text);
    ASSERT_TRUE(document);
    Error error;
    // Both loadDocument with no owner and Storyboard must refuse each cycle.
    EXPECT_FALSE(Nib::loadDocument(*document, nullptr, &error));
    EXPECT_NE(error.userInfo.get("NSLocalizedDescription").asString().find("own root"), std::string::npos);
    EXPECT_FALSE(Storyboard(*document).instantiateInitialViewController());
    // A non-empty list proves the factory ran, so the expiry check below is not vacuous.
    ASSERT_FALSE(made->empty());
    for (const auto& nav : *made) EXPECT_TRUE(nav.expired()) << "a refused controller is released";
    made->clear();
  }
}

}  // namespace
}  // namespace platform::ui
