/*
 * Drives view controllers and the navigation, presentation and tab containers under the UI
 * fixture, and checks the order of the lifecycle callbacks each one sends. Recorder appends
 * "name.call" strings to a vector owned by the fixture, and take hands that log back and empties
 * it, so each step checks only its own calls. advance moves the fixture's clock through animated
 * transitions, and pump lets queued main-loop work run, so the tests can look at the state before
 * and after a transition or a deferred completion. The file also checks the main-thread check on
 * view loading, and that views which build subviews in their constructor link them.
 */
#include <string>
#include <vector>

#include "platform/foundation/thread_checker.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using testing::UiTest;

// Records its lifecycle calls into a shared log as "<name>.<call>".
class Recorder : public ViewController {
 public:
  // log_ is a reference, so a Recorder must not outlive the vector it writes to; here that vector
  // is the fixture's log member.
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void viewDidLoad() override { log_.push_back(name_ + ".load"); }
  void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

class ControllerTest : public UiTest {
 protected:
  std::shared_ptr<Recorder> make(const char* name) { return std::make_shared<Recorder>(name, log); }
  // std::exchange returns the log and leaves it empty, so the next take sees only the calls made
  // after this one.
  std::vector<std::string> take() { return std::exchange(log, {}); }
  std::vector<std::string> log;
  std::shared_ptr<Window> window = std::make_shared<Window>();
};

TEST_F(ControllerTest, PushAndPopCallAppearanceInOrderAndFinishAfterTheTransition) {
  auto home = make("home");
  auto nav = NavigationController::make(home);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  // Becoming key and visible loads the root's view and sends both of its appearance calls at once,
  // with no transition.
  EXPECT_EQ(take(), (std::vector<std::string>{"home.load", "home.willAppear", "home.didAppear"}));
  EXPECT_EQ(home->navigationController(), nav);

  auto detail = make("detail");
  nav->pushViewController(detail, true);
  // In an animated push, the covered screen's willDisappear comes before the new screen loads;
  // both did calls wait for the transition to end.
  EXPECT_EQ(take(), (std::vector<std::string>{"home.willDisappear", "detail.load", "detail.willAppear"}));
  // 0.01 short of the duration nothing more is logged; the last 0.01 finishes the transition.
  advance(NavigationController::kTransitionDuration - 0.01);
  EXPECT_TRUE(log.empty());
  advance(0.01);
  EXPECT_EQ(take(), (std::vector<std::string>{"home.didDisappear", "detail.didAppear"}));
  EXPECT_EQ(nav->topViewController(), detail);
  EXPECT_EQ(home->viewIfLoaded()->superview(), nullptr) << "the covered screen leaves the window";

  // In an unanimated pop, all four calls arrive at once, both will calls before both did calls,
  // and pop returns the controller it removed.
  EXPECT_EQ(nav->popViewController(false), detail);
  EXPECT_EQ(take(), (std::vector<std::string>{"detail.willDisappear", "home.willAppear", "detail.didDisappear",
                                              "home.didAppear"}));
  EXPECT_EQ(detail->parentViewController(), nullptr);
  EXPECT_EQ(nav->popViewController(false), nullptr) << "the root stays";
}

TEST_F(ControllerTest, StackOperations) {
  auto a = make("a"), b = make("b"), c = make("c"), d = make("d");
  auto nav = NavigationController::make(a);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  nav->pushViewController(b, false);
  nav->pushViewController(c, false);
  nav->pushViewController(c, false);  // already there: ignored
  EXPECT_EQ(nav->viewControllers().size(), 3u);
  EXPECT_EQ(nav->navigationBar()->backButtonTitle(), "Back");
  take();

  // popToViewController returns the removed controllers from bottom to top: b, then c.
  auto popped = nav->popToViewController(a, false);
  EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>>{b, c}));
  // Only the screen on top hears that it goes.
  EXPECT_EQ(take(), (std::vector<std::string>{"c.willDisappear", "a.willAppear", "c.didDisappear", "a.didAppear"}));
  // d is not on the stack, so nothing is popped and the returned list is empty.
  EXPECT_TRUE(nav->popToViewController(d, false).empty());

  // Replacing the stack makes d the top controller and ties it to this navigation controller.
  nav->setViewControllers({a, d}, false);
  EXPECT_EQ(nav->topViewController(), d);
  EXPECT_EQ(d->navigationController(), nav);
  EXPECT_EQ(nav->popToRootViewController(false), (std::vector<std::shared_ptr<ViewController>>{d}));

  nav->setNavigationBarHidden(true);
  EXPECT_TRUE(nav->isNavigationBarHidden());
  // With the bar hidden, the test expects the root's view to start at y 0 of the container.
  EXPECT_EQ(a->view()->frame().origin.y, 0);
}

TEST_F(ControllerTest, PresentAndDismissCoverTheScreenAndCompleteOnTheMainLoop) {
  auto home = make("home");
  window->setRootViewController(home);
  window->makeKeyAndVisible();
  take();

  auto modal = make("modal");
  bool presented = false;
  // The completion is meant to run when the animated presentation ends.
  home->presentViewController(modal, true, [&] { presented = true; });
  EXPECT_EQ(take(), (std::vector<std::string>{"home.willDisappear", "modal.load", "modal.willAppear"}));
  EXPECT_EQ(home->presentedViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), home);
  // At half the duration the presentation has not finished.
  advance(ViewController::kPresentationDuration / 2);
  EXPECT_FALSE(presented);
  advance(ViewController::kPresentationDuration / 2);
  EXPECT_TRUE(presented);
  // At the end, the modal's didAppear is logged before the presenter's didDisappear, the reverse
  // of the order in a navigation push.
  EXPECT_EQ(take(), (std::vector<std::string>{"modal.didAppear", "home.didDisappear"}));

  // A second presentation from the same container is refused.
  home->presentViewController(make("other"), false);
  EXPECT_EQ(home->presentedViewController(), modal);

  bool dismissed = false;
  // An unanimated dismiss sends all four appearance calls at once, but its completion is deferred.
  modal->dismissViewController(false, [&] { dismissed = true; });
  EXPECT_EQ(take(), (std::vector<std::string>{"modal.willDisappear", "home.willAppear", "modal.didDisappear",
                                              "home.didAppear"}));
  EXPECT_FALSE(dismissed) << "the completion waits for the main loop";
  // pump lets the queued completion run.
  pump();
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(home->presentedViewController(), nullptr);
  // After the dismiss, the presenter's view is back in the window.
  EXPECT_EQ(home->viewIfLoaded()->window(), window.get());
}

TEST_F(ControllerTest, WindowRootChangeAndTabSwitch) {
  auto first = make("first");
  window->makeKeyAndVisible();
  window->setRootViewController(first);
  // Setting a root on a window that is already visible loads the root and sends both appearance
  // calls at once.
  EXPECT_EQ(take(), (std::vector<std::string>{"first.load", "first.willAppear", "first.didAppear"}));

  auto one = make("one"), two = make("two");
  auto tabs = std::make_shared<TabBarController>();
  tabs->setViewControllers({one, two});
  window->setRootViewController(tabs);
  // When the root is replaced, the old root gets both disappear calls before the tab controller's
  // first child loads; only the selected child, one, loads.
  EXPECT_EQ(take(), (std::vector<std::string>{"first.willDisappear", "first.didDisappear", "one.load",
                                              "one.willAppear", "one.didAppear"}));

  struct Refuse : TabBarControllerDelegate {
    // This delegate refuses every tab selection.
    bool shouldSelect(TabBarController&, ViewController&) override { return false; }
  };
  auto refuse = std::make_shared<Refuse>();
  tabs->setDelegate(refuse);
  // userSelectTab returns false when the delegate refuses; setDelegate({}) then removes the
  // delegate, and the same selection goes through.
  EXPECT_FALSE(tabs->userSelectTab(1));
  tabs->setDelegate({});
  EXPECT_TRUE(tabs->userSelectTab(1));
  EXPECT_EQ(tabs->selectedIndex(), 1);
  // A tab switch sends its calls in this order: old will, new load, new will, old did, new did.
  EXPECT_EQ(take(), (std::vector<std::string>{"one.willDisappear", "two.load", "two.willAppear", "one.didDisappear",
                                              "two.didAppear"}));
}

// These are globals so that the plain function passed to setThreadCheckFailureForTesting can reach
// them.
std::vector<std::string> gThreadCheckFailures;
void keepThreadCheckFailure(const char* what) { gThreadCheckFailures.emplace_back(what); }

// The screens are main's: a controller whose view is loaded from another
// thread fails the check, naming the entry and the thread.
TEST_F(ControllerTest, LoadingAScreenOffMainFailsTheThreadCheck) {
  // KUVARO_THREAD_CHECKS is a build switch; when it is off the check never fires, so the test is
  // skipped rather than failed.
  if (!KUVARO_THREAD_CHECKS) GTEST_SKIP() << "the checks are compiled out of this build";
  gThreadCheckFailures.clear();
  // The previous failure handler is saved so it can be put back once the load off main has run.
  const auto previous = platform::setThreadCheckFailureForTesting(keepThreadCheckFailure);
  auto screen = make("screen");
  screen->view();  // on main: no failure
  EXPECT_TRUE(gThreadCheckFailures.empty());
  auto other = make("other");
  // view() on a controller whose view is not yet loaded, called from another thread, must trigger
  // the check.
  kuvaro::testing::TestThread thread([&] { other->view(); });
  ASSERT_TRUE(thread.join("the load off main"));
  platform::setThreadCheckFailureForTesting(previous);
  ASSERT_FALSE(gThreadCheckFailures.empty());
  // The failure text must name the entry point, the source file and the rule that was broken.
  EXPECT_NE(gThreadCheckFailures[0].find("view"), std::string::npos) << gThreadCheckFailures[0];
  EXPECT_NE(gThreadCheckFailures[0].find("view_controller.cpp"), std::string::npos) << gThreadCheckFailures[0];
  EXPECT_NE(gThreadCheckFailures[0].find("belongs to the main thread"), std::string::npos) << gThreadCheckFailures[0];
}

}  // namespace
}  // namespace platform::ui

// WebView and CollectionViewCell add a scroll view or content view while they are constructed; the
// checks show that the superview link still points back at the owning view.
TEST(ViewConstruction, ViewsThatBuildSubviewsInTheirConstructorLinkThem) {
  auto web = std::make_shared<platform::ui::WebView>(platform::ui::Rect{0, 0, 100, 50});
  web->loadHTMLString("<p>x</p>");
  // The test expects finishLoad's argument, 120, to become the scroll view's content height.
  web->finishLoad(120);
  EXPECT_EQ(web->scrollView()->superview(), web);
  EXPECT_EQ(web->scrollView()->contentSize().height, 120);

  auto cell = std::make_shared<platform::ui::CollectionViewCell>();
  EXPECT_EQ(cell->contentView()->superview(), cell);

  // The back link never outlives the superview.
  auto child = cell->contentView();
  // Releasing the cell while the test still holds the content view: the child's superview link
  // must become empty, not left pointing at the freed cell.
  cell.reset();
  EXPECT_FALSE(child->superview());
}
