#pragma once
// View utilities: pictures of views, text measuring for labels whose size
// follows their text, re-flowing the views around such a label, number
// badges, and the height of an HTML text measured in an off-screen web view.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/scroll_view.h"

struct QVViewUtil {
  using View = platform::ui::View;
  using Label = platform::ui::Label;
  using Size = platform::graphics::Size;
  using Font = platform::graphics::Font;
  using LineBreakMode = platform::graphics::LineBreakMode;
  using HeightCompletion = std::function<void(double height)>;

  static platform::ui::EdgeInsets justifiedWebViewContentInset() { return {-8, -8, -8, -8}; }
  static platform::ui::EdgeInsets justifiedTextViewContentInset() { return {}; }

  // The view's bounds drawn at the screen's scale.
  static platform::graphics::Image snapshotForView(const View& view, bool afterScreenUpdates);
  // An image view showing that picture.
  static std::shared_ptr<View> snapshotViewForView(const View& view, bool afterScreenUpdates);

  static double heightWithLabel(const Label& label);
  static Size sizeWithLabel(const Label& label, double maxWidth);
  // maxLine 0: no limit.
  static Size sizeWithString(const std::string& text, const Font& font, double maxWidth, int maxLine,
                             LineBreakMode mode);
  static Size sizeWithString(const std::string& text, const Font& font, double maxWidth, int maxLine) {
    return sizeWithString(text, font, maxWidth, maxLine, LineBreakMode::truncateTail);
  }
  static Size sizeWithString(const std::string& text, const Font& font, double maxWidth) {
    return sizeWithString(text, font, maxWidth, 0);
  }
  static int64_t calculateNumberOfLinesWithString(const std::string& text, const Font& font, double width);

  // Measured after the page loads, never synchronously; 0 when loading fails.
  static void heightWithHtmlString(const std::string& html, const std::string& baseURL, double maxWidth,
                                   HeightCompletion completion);

  // The label takes its text's height; the views below move and the
  // containers grow by the same change.
  static void prepareDynamicLabel(Label& label, const std::vector<std::shared_ptr<View>>& belowViews,
                                  const std::vector<std::shared_ptr<View>>& containers, int maxLine = 0);
  // The label takes its text's one-line width; the views to its right move by the change.
  static void prepareDynamicLabelWithRightViews(Label& label, const std::vector<std::shared_ptr<View>>& rightViews);

  // A badge whose label is a sibling of its background (alignment: 0 left
  // edge, 1 centre, 2 right edge at the baseline; others leave it).
  static void justifyBadgeViewWithBackground(double baseline, int64_t alignment, double maxWidth,
                                             View& backgroundView, Label& label);
  // The same with the label inside the container.
  static void justifyBadgeViewWithContainer(double baseline, int64_t alignment, double maxWidth,
                                            View& containerView, Label& label);
};

// The off-screen web view that measures an HTML text.
class QVViewUtilWebView : public platform::ui::WebView, public platform::ui::WebViewDelegate {
 public:
  using WebView::WebView;
  void calcSizeWithHtmlString(const std::string& html, const std::string& baseURL,
                              QVViewUtil::HeightCompletion completion);
  void didFinishLoad(platform::ui::WebView&) override;
  void didFailLoad(platform::ui::WebView&, const platform::Error&) override;
  const QVViewUtil::HeightCompletion& contentHeightCompletion() const { return completion_; }
  void setContentHeightCompletion(QVViewUtil::HeightCompletion c) { completion_ = std::move(c); }
  KUVARO_CLASS(QVViewUtilWebView)

 private:
  void finish(double height);
  QVViewUtil::HeightCompletion completion_;
};
