// The same-day withdrawal: the hours that decide between the withdrawal
// screen and the notice, the amount checks, the slider, and the ring chart.

#include <gtest/gtest.h>

#include <cmath>

#include "app/merchant/QVDrawCircleView.h"
#include "app/merchant/QVWithdrawScreens.h"
#include "app/model/QVT0limitQuery.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/date_format.h"
#include "platform/ui/input.h"
#include "records_fixture.h"

using platform::Decimal;

namespace {

Decimal dec(const char* text) { return *Decimal::parse(text); }

class WithdrawTest : public records_testing::RecordsTest {
 protected:
  std::shared_ptr<QVWithdrawViewController> showMenu() { return showScreen<QVWithdrawViewController>("QVWithdrawViewController"); }
  // Taps "提取现金" and waits for the reply.
  void tapWithdrawRow(const std::shared_ptr<QVWithdrawViewController>& menu) {
    auto table = menu->tableView();
    ASSERT_TRUE(table);
    menu->didSelectRow(*table, {0, 0});
    ASSERT_TRUE(waitForReplies());
  }
  // The withdrawal screen as it opens, its list asked for and not yet answered.
  std::shared_ptr<QVTimelyExtractViewController> openExtract(const char* minimum, const char* limitUsable) {
    auto limits = std::make_shared<QVT0limitQuery>();
    limits->settleMinAmount = dec(minimum);
    limits->usableLimit = dec(limitUsable);
    QVAppContext::sharedInstance()->setT0limitQuery(limits);
    auto menu = showMenu();
    QVFlowUtil::startTimelyExtractWithNavigationController(nav, false);
    return top<QVTimelyExtractViewController>();
  }
  // The withdrawal screen with its first reply, then the figures the test gives.
  std::shared_ptr<QVTimelyExtractViewController> showExtract(const char* usable, const char* merUsable,
                                                            const char* minimum, const char* limitUsable) {
    openExtract(minimum, limitUsable);
    EXPECT_TRUE(waitForReplies());
    auto screen = top<QVTimelyExtractViewController>();
    if (!screen) return nullptr;
    auto reply = std::make_shared<QVTimelyExtractResponse>();
    reply->usableLimit = dec(usable);
    reply->merUsableLimit = dec(merUsable);
    reply->authLimit = dec("50000");
    reply->returnRate = dec("0.0038");
    screen->setTradeList(reply);
    screen->reloadData();
    return screen;
  }
  // What the server lets the merchant withdraw today.
  std::optional<platform::Decimal> usableToday() {
    const std::string today = platform::DateFormatter("yyyy-MM-dd").string(clock->now());
    auto usable = std::make_shared<std::optional<platform::Decimal>>();
    auto done = std::make_shared<bool>(false);
    QVRequestManager::defaultManager()->queryTimelyExtractWithStatus(
        0, 1, platform::Value(today), platform::Value(today),
        [usable, done](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, platform::Value body,
                       QVRequestManager::Error) {
          *done = true;
          auto reply = std::dynamic_pointer_cast<QVTimelyExtractResponse>(body.object());
          if (header && header->succeed && reply) *usable = reply->usableLimit;
        });
    if (!pumpUntil("the withdrawal figures", [done] { return *done; })) return std::nullopt;
    return *usable;
  }
  void typeAmount(const std::shared_ptr<QVTimelyExtractViewController>& screen, const std::string& text) {
    auto field = screen->moneyToPutOut();
    ASSERT_TRUE(field);
    field->setText(text);
    field->sendActionsForControlEvents(platform::ui::control_event::kEditingChanged);
  }
};

TEST_F(WithdrawTest, TheHoursOfTheLimitReplyDecideBetweenTheWithdrawalScreenAndTheNotice) {
  const struct {
    const char* begin;
    const char* end;
    const char* now;
    bool opensWithdrawal;
  } cases[] = {
      {"9:00", "17:00", "2026-01-05 17:30", true},  // whole hours: 17:59 is still within
      {"9:00", "17:00", "2026-01-05 18:05", false},
      {"9:00", "17:00", "2026-01-05 08:59", false},
      {"0:00", "23:00", "2026-01-05 23:59", true},
      {"0:00", "23:00", "2026-01-05 00:00", true},
      {"22:00", "6:00", "2026-01-05 23:00", false},  // a begin after the end never opens
      {"22:00", "6:00", "2026-01-05 03:00", false},
      {"", "", "2026-01-05 00:30", true},  // no hours given: only the hour after midnight
      {"", "", "2026-01-05 01:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.begin) + "-" + c.end + " at " + c.now);
    setWallTime(c.now);
    server->setWithdrawalHours(c.begin, c.end);
    auto menu = showMenu();
    ASSERT_TRUE(menu);
    tapWithdrawRow(menu);
    ASSERT_TRUE(QVAppContext::sharedInstance()->t0limitQuery());
    if (c.opensWithdrawal) {
      EXPECT_TRUE(top<QVTimelyExtractViewController>()) << topName();
    } else {
      auto notice = top<QVOutTimeViewController>();
      ASSERT_TRUE(notice) << topName();
      EXPECT_EQ(notice->timeLabl()->text(), std::string("每日提现时间") + c.begin + "AM - " + c.end + "PM");
    }
  }
}

TEST_F(WithdrawTest, AFailedLimitQueryShowsItsMessageAndOpensNothing) {
  auto menu = showMenu();
  sim::PaymentServer::Fault fault;
  fault.kind = sim::PaymentServer::FaultKind::FailureHeader;
  fault.errMsg = "系统维护中";
  fault.remaining = 1;
  server->setFault(fault);
  tapWithdrawRow(menu);
  EXPECT_TRUE(screenShows("系统维护中"));
  EXPECT_EQ(top<QVWithdrawViewController>(), menu) << "nothing is pushed";
  EXPECT_FALSE(QVAppContext::sharedInstance()->t0limitQuery()) << "nothing is stored";
}

TEST_F(WithdrawTest, OnlyAPlainAmountWithinTheLimitsIsSentAsTyped) {
  ASSERT_TRUE(server->seed(kMobile, {}));  // today's sales leave more than 500 to withdraw
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"", "请输入提现金额"},
      {"1.2.3.4", "请输入正确金额"},
      {"1.2.3", "请输入正确金额"},
      {"12.345", "请输入正确金额"},
      {"500.01", "提现金额大于最高可提现金额"},
      {"99.99", "提现金额需要大于最小提现金额"},
      {"500", "提现成功"},
      {"100.00", "提现成功"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto screen = showExtract("500", "500", "100", "500");
    ASSERT_TRUE(screen);
    typeAmount(screen, c.typed);
    screen->proposer(nullptr);
    ASSERT_TRUE(waitForReplies());
    EXPECT_TRUE(screenShows(c.shown)) << platform::ui::describeScreen();
    const bool sent = std::string(c.shown) == "提现成功";
    EXPECT_EQ(top<QVWithdrawViewController>() != nullptr, sent) << "back to the menu after a withdrawal only";
    if (!sent) {
      EXPECT_EQ(screen->moneyToPutOut()->text(), c.typed) << "the checks never change the amount";
    }
    advance(2);  // the toast goes
  }
}

// A withdrawal sent and left without a readable answer may have gone
// through: the merchant is sent to the records instead of being told of a
// network error, and 立即提现 again sends nothing.
TEST_F(WithdrawTest, AWithdrawalLeftWithoutAReadableAnswerSendsTheMerchantToTheRecords) {
  constexpr const char* kPath = "/boss/mer/cashReq.do";
  ASSERT_TRUE(server->seed(kMobile, {}));  // the day's sales, to withdraw from
  for (const auto& lost : lostAnswers(MoneyRequest::withdrawal)) {
    SCOPED_TRACE(lost.what);
    auto screen = showExtract("500", "500", "100", "500");
    ASSERT_TRUE(screen);
    const auto usableBefore = usableToday();
    ASSERT_TRUE(usableBefore);
    ASSERT_GE(*usableBefore, dec("200"));
    const int received = server->requestsReceived(kPath);
    typeAmount(screen, "200");
    loseNextAnswer(lost);
    screen->proposer(nullptr);
    ASSERT_TRUE(answerLost(lost));
    pump();
    const std::string told = outcomeUnknownMessage();
    EXPECT_NE(told.find("这笔提现可能已经成功"), std::string::npos) << platform::ui::describeScreen();
    EXPECT_NE(told.find("结算记录"), std::string::npos) << told;
    EXPECT_FALSE(screenShows(QVToast::kNetworkErrorText));
    EXPECT_FALSE(screenShows("提现成功"));
    ASSERT_TRUE(platform::ui::tapAlertButton(0));
    serverActsLate(lost);
    // The merchant taps 立即提现 again, as after any failure: nothing goes.
    EXPECT_EQ(screen->moneyToPutOut()->text(), "");
    screen->proposer(nullptr);
    EXPECT_EQ(platform::net::HttpClient::inFlightCount(), 0u) << "nothing sent again";
    EXPECT_TRUE(screenShows("请输入提现金额"));
    EXPECT_EQ(server->requestsReceived(kPath), received + 1) << "the server had it once";
    const auto usableAfter = usableToday();
    ASSERT_TRUE(usableAfter);
    EXPECT_EQ(*usableBefore - *usableAfter, dec("200")) << "withdrawn once";
    nav->popToRootViewController(false);
    advance(3);  // the toasts go
  }
}

// What the reply says decides, read as every money request's: with its
// texts between whitespace it is the withdrawal it says, made once; a refusal
// that also claims success, in its header or in a second one, says two
// things and is never told 提现成功, nor is anything withdrawn; the merchant
// is sent to the records.
TEST_F(WithdrawTest, AWithdrawalIsToldOnlyWhatItsReplyStatesOnce) {
  constexpr const char* kPath = "/boss/mer/cashReq.do";
  ASSERT_TRUE(server->seed(kMobile, {}));  // the day's sales, to withdraw from
  using Fault = sim::PaymentServer::FaultKind;
  const struct {
    const char* what;
    Fault fault;
    bool withdrawn;
  } cases[] = {
      {"an approval with whitespace around its texts", Fault::PaddedAfterActing, true},
      {"a refusal with a second succeed saying true", Fault::FailureTwoSucceed, false},
      {"a refusal with a second header approving", Fault::FailureTwoHeaders, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto screen = showExtract("500", "500", "100", "500");
    ASSERT_TRUE(screen);
    const auto usableBefore = usableToday();
    ASSERT_TRUE(usableBefore);
    const int received = server->requestsReceived(kPath);
    typeAmount(screen, "200");
    server->setFault({c.fault, "余额不足", 0, 1});
    screen->proposer(nullptr);
    ASSERT_TRUE(waitForReplies());
    pump();
    EXPECT_EQ(screenShows("提现成功"), c.withdrawn) << platform::ui::describeScreen();
    EXPECT_EQ(outcomeUnknownMessage().empty(), c.withdrawn) << platform::ui::describeScreen();
    EXPECT_EQ(server->requestsReceived(kPath), received + 1) << "sent once";
    const auto usableAfter = usableToday();
    ASSERT_TRUE(usableAfter);
    EXPECT_EQ(*usableBefore - *usableAfter, c.withdrawn ? dec("200") : dec("0"));
    if (!c.withdrawn) {
      ASSERT_TRUE(platform::ui::tapAlertButton(0));
    }
    nav->popToRootViewController(false);
    advance(3);  // the toasts go
  }
}

TEST_F(WithdrawTest, TheSliderFollowsTheLimitsAndTheTypedAmount) {
  auto screen = showExtract("50", "50", "100", "50");
  ASSERT_TRUE(screen);
  // A minimum above what may be used: the slider runs from it to it + 1000.
  EXPECT_FLOAT_EQ(screen->sliview()->minimumValue(), 100);
  EXPECT_FLOAT_EQ(screen->sliview()->maximumValue(), 1100);
  // And nothing can be withdrawn: slider, field and button take no touches.
  for (const std::shared_ptr<platform::ui::View>& v : std::vector<std::shared_ptr<platform::ui::View>>{
           screen->sliview(), screen->moneyToPutOut(), screen->requestWithDraw()}) {
    EXPECT_FALSE(v->isUserInteractionEnabled());
  }
  EXPECT_EQ(screen->extraSacle()->text(), "额外扣率0.4%");

  ASSERT_TRUE(server->seed(kMobile, {}));  // the server's own first reply leaves the slider usable
  screen = showExtract("500", "500", "10", "500");
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->sliview()->isUserInteractionEnabled());
  const struct {
    const char* typed;
    float slider;
    const char* label;
  } cases[] = {{"80", 80, "￥80.00"}, {"5", 10, "￥10.00"}, {"9999", 500, "￥500.00"}};
  for (const auto& c : cases) {
    typeAmount(screen, c.typed);
    EXPECT_FLOAT_EQ(screen->sliview()->value(), c.slider) << c.typed;
    EXPECT_EQ(screen->heightlNumber()->text(), c.label) << c.typed;
  }
  screen->sliview()->slideTo(123.5f);
  EXPECT_EQ(screen->moneyToPutOut()->text(), "123.50");
}

TEST_F(WithdrawTest, AmountsAFloatCannotHoldToTheCentAreShownExactly) {
  // From 131,072 on a float's step is above a cent.
  for (const std::string amount : {"131072.01", "999999.99"}) {
    SCOPED_TRACE(amount);
    auto early = openExtract("0.01", amount.c_str());
    ASSERT_TRUE(early);
    ASSERT_FALSE(early->tradeList()) << "before the list's reply";
    typeAmount(early, amount);
    EXPECT_EQ(early->heightlNumber()->text(), "￥" + amount);
    ASSERT_TRUE(waitForReplies());

    auto screen = showExtract(amount.c_str(), amount.c_str(), "0.01", amount.c_str());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->withdrawPrice()->text(), amount);
    EXPECT_EQ(screen->heightlNumber()->text(), "￥" + amount);
    typeAmount(screen, "131072.01");
    EXPECT_EQ(screen->heightlNumber()->text(), "￥131072.01");
    typeAmount(screen, amount);
    EXPECT_EQ(screen->heightlNumber()->text(), "￥" + amount);
    // At its end the slider's float lies past the bound; the field gets the bound.
    screen->sliview()->slideTo(screen->sliview()->maximumValue());
    EXPECT_EQ(screen->moneyToPutOut()->text(), amount);
  }
}

// ---- the ring chart ----

class RingChartTest : public kuvaro::testing::ManualClockTest {
 protected:
  static constexpr double kSide = 160;
  std::shared_ptr<QVDrawCircleView> chart(float current, float total) {
    auto view = QVDrawCircleView::create({0, 0, kSide, kSide}, platform::graphics::Color::gray(0.7f, 0.7f),
                                         platform::graphics::Color::red(), 3, current, total);
    holder->addSubview(view);
    return view;
  }
  // Frames until the animation ends (bounded).
  int runToEnd(const std::shared_ptr<QVDrawCircleView>& view) {
    int frames = 0;
    while (view->displayLink() && frames < 200) {
      advance(platform::ui::DisplayLink::kFrameSeconds);
      ++frames;
    }
    return frames;
  }
  static int shapeLayers(const std::shared_ptr<QVDrawCircleView>& view) {
    int n = 0;
    for (const auto& sub : view->subviews()) n += std::dynamic_pointer_cast<platform::ui::ShapeLayer>(sub) ? 1 : 0;
    return n;
  }
  std::shared_ptr<platform::ui::View> holder = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 320, 320});
};

TEST_F(RingChartTest, ACurrentAmountOfZeroShowsOnlyTheBackgroundAndTheDate) {
  auto view = chart(0, 100);
  view->play();
  runToEnd(view);
  EXPECT_FALSE(view->displayLink());
  EXPECT_FALSE(view->redCirclePointLayer());
  EXPECT_EQ(view->progressLayer()->strokeEnd(), 0);
  EXPECT_EQ(shapeLayers(view), 3) << "the two background layers and the (empty) progress arc";
  ASSERT_TRUE(view->dateLabel());
  EXPECT_EQ(view->dateLabel()->text(), platform::DateFormatter("yyyy-MM-dd").string(clock->now()));
}

TEST_F(RingChartTest, TheFullAmountFillsTheArcAndBringsTheDotToItsLowerRightEnd) {
  auto view = chart(500, 500);
  view->play();
  const int frames = runToEnd(view);
  // 100 drawing frames (101 when the float steps stay just below), then the one that stops.
  EXPECT_GE(frames - 1, 100);
  EXPECT_LE(frames - 1, 101);
  EXPECT_NEAR(view->progressLayer()->strokeEnd(), 1, 0.011);
  ASSERT_TRUE(view->redCirclePointLayer());
  const auto dot = view->redCirclePointLayer()->frame();
  const double cx = dot.midX() - kSide / 2, cy = dot.midY() - kSide / 2;
  EXPECT_GT(cx, 0);
  EXPECT_GT(cy, 0);  // lower right (y grows downwards)
  const double r = kSide / 2 - 1.5 - QVDrawCircleView::kDotInset;
  EXPECT_NEAR(std::hypot(cx, cy), r, 0.5);
  EXPECT_NEAR(std::atan2(cy, cx), M_PI / 4, 0.05);
}

TEST_F(RingChartTest, ATotalOfZeroDrawsNoProgressAndNothingNotFinite) {
  auto view = chart(100, 0);
  view->play();
  runToEnd(view);
  EXPECT_FALSE(view->redCirclePointLayer());
  EXPECT_TRUE(std::isfinite(view->progressLayer()->strokeEnd()));
  EXPECT_EQ(view->progressLayer()->strokeEnd(), 0);
  for (const auto& sub : view->subviews()) {
    const auto f = sub->frame();
    EXPECT_TRUE(std::isfinite(f.origin.x) && std::isfinite(f.origin.y) && std::isfinite(f.width()));
  }
}

TEST_F(RingChartTest, PlayingTwiceKeepsOneDisplayLink) {
  auto view = chart(100, 200);
  view->play();
  auto link = view->displayLink();
  advance(0.1);
  view->play();
  EXPECT_EQ(view->displayLink(), link);
  runToEnd(view);
  EXPECT_NEAR(view->progressLayer()->strokeEnd(), 0.5, 0.006);
}

TEST_F(RingChartTest, TheDotsCircleStartsLowerLeftAndTurnsClockwise) {
  const platform::ui::Point c{100, 100};
  const struct {
    double degrees;
    int sx, sy;  // signs of the offset from the centre (y downwards)
  } cases[] = {{0, -1, 1}, {90, -1, -1}, {180, 1, -1}, {270, 1, 1}};
  for (const auto& k : cases) {
    const auto p = QVDrawCircleView::getPointWithCirlceData(c, 50, k.degrees);
    EXPECT_EQ((p.x - c.x) > 0 ? 1 : -1, k.sx) << k.degrees;
    EXPECT_EQ((p.y - c.y) > 0 ? 1 : -1, k.sy) << k.degrees;
    EXPECT_NEAR(std::hypot(p.x - c.x, p.y - c.y), 50, 1e-3);
  }
}

}  // namespace
