// The account centre's share panel: the panel takes the place the screen's
// nib marks, answers to the screen, and fades out at a pick.

#include "app/merchant/QVAccountCenterViewController.h"
#include "app/ui/QVShareView.h"
#include "merchant_fixture.h"

namespace {

using merchant_testing::MerchantTest;
using platform::ui::TableView;

class SharePanelTest : public MerchantTest {
 protected:
  void setUpBundle() override {
    MerchantTest::setUpBundle();
    copyResources({"images"});
  }
};

TEST_F(SharePanelTest, PanelAnswersToTheScreenAndFadesOutAtAPick) {
  auto centre = showScreen<QVAccountCenterViewController>("QVAccountCenterViewController");
  ASSERT_TRUE(centre);
  auto panel = std::dynamic_pointer_cast<QVShareView>(centre->shareView());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->delegate(), centre);
  EXPECT_EQ(panel->superview(), centre->view());
  EXPECT_EQ(panel->frame().origin.y, 568) << "where the nib puts it, below the screen";
  EXPECT_TRUE(panel->isHidden());

  // Brought up from the bottom, the way a share button would.
  panel->setHidden(false);
  panel->setAlpha(1);
  const double height = panel->frame().size.height;
  panel->setFrame({0, centre->view()->bounds().size.height - height, 320, height});
  pump();
  EXPECT_TRUE(screenShows("分享至QQ好友")) << platform::ui::describeScreen();

  auto table = find<TableView>(panel);
  ASSERT_TRUE(table);
  table->layoutIfNeeded();
  ASSERT_TRUE(platform::ui::tap(table->cellForRow({0, 3})));
  EXPECT_FALSE(panel->isHidden()) << "it fades first";
  advance(0.35);
  EXPECT_TRUE(panel->isHidden());
  EXPECT_EQ(panel->alpha(), 0);
  EXPECT_FALSE(screenShows("分享至QQ好友"));
}

}  // namespace
