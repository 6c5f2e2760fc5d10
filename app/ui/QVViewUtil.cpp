/*
 * Helpers for laying out views whose size follows their text, and for measuring text. Sizes come
 * from the label text-rect query, either on a given label or on a scratch label built with the
 * caller's font, line limit and break mode. The re-flow and badge helpers apply a measured change
 * to the label and then move or resize the other views by that change. HTML height is measured
 * asynchronously by a QVViewUtilWebView, which is kept alive in a shared list from the start of
 * loading until one second after it has reported.
 */
#include "app/ui/QVViewUtil.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "platform/foundation/dispatch.h"

using platform::graphics::Rect;
using platform::ui::ImageView;

KUVARO_DEFINE_CLASS(QVViewUtilWebView, platform::ui::WebView)

namespace {

// Height limit used when measuring, so only the width and the line limit can constrain the text
// rect.
constexpr double kUnboundedHeight = std::numeric_limits<double>::max();
// Width limit used for one-line measuring in prepareDynamicLabelWithRightViews.
constexpr double kUnboundedWidth = FLT_MAX;

// Measuring views stay alive until they have answered and left the screen.
std::vector<std::shared_ptr<QVViewUtilWebView>>& measuring() {
  // Holds the only lasting shared pointers to measuring web views; heightWithHtmlString keeps none
  // after it returns, so a view leaves this list only in finish's delayed cleanup.
  static std::vector<std::shared_ptr<QVViewUtilWebView>> views;
  return views;
}

}  // namespace

// The bool is ignored: the result is always view.snapshot().
platform::graphics::Image QVViewUtil::snapshotForView(const View& view, bool) { return view.snapshot(); }

std::shared_ptr<platform::ui::View> QVViewUtil::snapshotViewForView(const View& view, bool afterScreenUpdates) {
  auto image = std::make_shared<ImageView>(snapshotForView(view, afterScreenUpdates));
  // Placed at the origin with the view's bounds size, so it covers the same area as the view.
  image->setFrame({{0, 0}, view.bounds().size});
  return image;
}

double QVViewUtil::heightWithLabel(const Label& label) {
  // Uses the label's current frame width, an unbounded height and the label's own line limit.
  return label.textRectForBounds({0, 0, label.frame().size.width, kUnboundedHeight}, label.numberOfLines())
      .size.height;
}

platform::graphics::Size QVViewUtil::sizeWithLabel(const Label& label, double maxWidth) {
  return label.textRectForBounds({0, 0, maxWidth, kUnboundedHeight}, label.numberOfLines()).size;
}

platform::graphics::Size QVViewUtil::sizeWithString(const std::string& text, const Font& font, double maxWidth,
                                                    int maxLine, LineBreakMode mode) {
  // A throwaway label, maxWidth wide and 0 high. Its line limit, font and break mode are set so
  // the text rect reflects them.
  Label scratch(Rect{0, 0, maxWidth, 0});
  scratch.setNumberOfLines(maxLine);
  scratch.setFont(font);
  scratch.setLineBreakMode(mode);
  scratch.setText(text);
  return scratch.textRectForBounds({0, 0, maxWidth, kUnboundedHeight}, maxLine).size;
}

int64_t QVViewUtil::calculateNumberOfLinesWithString(const std::string& text, const Font& font, double width) {
  const double lineHeight = font.lineHeight();
  // A zero or negative line height returns 0 rather than dividing by it.
  if (lineHeight <= 0) return 0;
  // Truncates: a text 50 high with a 17 line height gives 2 lines.
  return static_cast<int64_t>(sizeWithString(text, font, width).height / lineHeight);
}

void QVViewUtil::heightWithHtmlString(const std::string& html, const std::string& baseURL, double maxWidth,
                                      HeightCompletion completion) {
  // Starts at y -10 and 1 high. It must be made by make_shared because calcSizeWithHtmlString
  // calls shared_from_this.
  auto webView = std::make_shared<QVViewUtilWebView>(Rect{0, -10, maxWidth, 1});
  webView->calcSizeWithHtmlString(html, baseURL, std::move(completion));
}

void QVViewUtil::prepareDynamicLabel(Label& label, const std::vector<std::shared_ptr<View>>& belowViews,
                                     const std::vector<std::shared_ptr<View>>& containers, int maxLine) {
  // The old height is read before the final setHeight. Example: going from 20 to 56 gives a change
  // of 36, so views below move down 36 and containers grow 36; a negative change moves them up and
  // shrinks them.
  const double oldHeight = QVView::height(label);
  const double newHeight = sizeWithString(label.text(), label.font(), QVView::width(label), maxLine).height;
  const double change = newHeight - oldHeight;
  for (const auto& v : belowViews)
    if (v) QVView::setTop(*v, QVView::top(*v) + change);
  for (const auto& v : containers)
    if (v) QVView::setHeight(*v, QVView::height(*v) + change);
  QVView::setHeight(label, newHeight);
}

void QVViewUtil::prepareDynamicLabelWithRightViews(Label& label, const std::vector<std::shared_ptr<View>>& rightViews) {
  const double oldWidth = QVView::width(label);
  // Measured with no width limit and no line limit. Views on the right shift by the width
  // difference; null entries are skipped.
  const double newWidth = sizeWithString(label.text(), label.font(), kUnboundedWidth).width;
  const double change = newWidth - oldWidth;
  for (const auto& v : rightViews)
    if (v) QVView::setLeft(*v, QVView::left(*v) + change);
  QVView::setWidth(label, newWidth);
}

namespace {

// Sizes the badge background and places it by the alignment; answers the label's width.
double layoutBadge(double baseline, int64_t alignment, double maxWidth, platform::ui::View& background,
                   platform::ui::Label& label) {
  // h is the background's height. Text narrower than 3h/4 gives a square badge; otherwise the
  // badge is h/2 wider than the text, capped at maxWidth. Example with h=20: text 10 gives
  // 5+10<20, so width 20; text 30 gives min(40, maxWidth).
  const double h = QVView::height(background);
  const double textWidth = QVViewUtil::sizeWithString(label.text(), label.font(), maxWidth - h * 0.25, 1).width;
  QVView::setWidth(label, textWidth);
  const double width = h * 0.25 + textWidth < h ? h : std::min(h * 0.5 + textWidth, maxWidth);
  QVView::setWidth(background, width);
  switch (alignment) {
    case 0: QVView::setLeft(background, baseline); break;
    case 1: QVView::setLeft(background, baseline - width * 0.5); break;
    case 2: QVView::setLeft(background, baseline - width); break;
    default: break;
  }
  return textWidth;
}

}  // namespace

void QVViewUtil::justifyBadgeViewWithBackground(double baseline, int64_t alignment, double maxWidth,
                                                View& backgroundView, Label& label) {
  const double labelWidth = layoutBadge(baseline, alignment, maxWidth, backgroundView, label);
  // Both views are in the same parent, so the label is centred using the background's left edge.
  // Example: badge 40 wide with text 30 puts the label 5 past that edge.
  QVView::setLeft(label, QVView::left(backgroundView) + (QVView::width(backgroundView) - labelWidth) * 0.5);
}

void QVViewUtil::justifyBadgeViewWithContainer(double baseline, int64_t alignment, double maxWidth,
                                               View& containerView, Label& label) {
  const double labelWidth = layoutBadge(baseline, alignment, maxWidth, containerView, label);
  // The label is inside the container, so it is centred in the container's own coordinates, with
  // no left edge added.
  QVView::setLeft(label, (QVView::width(containerView) - labelWidth) * 0.5);
}

// ---- QVViewUtilWebView ----

void QVViewUtilWebView::calcSizeWithHtmlString(const std::string& html, const std::string& baseURL,
                                               QVViewUtil::HeightCompletion completion) {
  // The shared pointer that is stored in the list and added to the view tree.
  auto self = std::static_pointer_cast<QVViewUtilWebView>(shared_from_this());
  // The delegate is held weakly, so the view's reference to itself does not keep it alive.
  setDelegate(std::weak_ptr<platform::ui::WebViewDelegate>(self));
  QVView::setHeight(*this, 1);
  // The negative insets are subtracted again in didFinishLoad's height sum.
  scrollView()->setContentInset(QVViewUtil::justifiedWebViewContentInset());
  completion_ = std::move(completion);
  measuring().push_back(self);
  // Above the screen's top edge and 1 point high: in the window, never seen.
  auto window = QVApplication::sharedApplication()->window();
  auto root = window ? window->rootViewController() : nullptr;
  // With no window or root controller, the view is not added to the tree but still loads and
  // reports.
  if (root) root->view()->addSubview(self);
  loadHTMLString(html, baseURL);
}

void QVViewUtilWebView::didFinishLoad(platform::ui::WebView&) {
  auto inset = scrollView()->contentInset();
  // Content height plus both insets. With the -8 insets, content 216 high reports 200.
  finish(scrollView()->contentSize().height + inset.top + inset.bottom);
}

// A failed load reports height 0 through the same path.
void QVViewUtilWebView::didFailLoad(platform::ui::WebView&, const platform::Error&) { finish(0); }

void QVViewUtilWebView::finish(double height) {
  // Clearing the delegate after the callback stops later load events from reaching finish again.
  if (completion_) completion_(height);
  setDelegate({});
  auto self = std::static_pointer_cast<QVViewUtilWebView>(shared_from_this());
  // After one second on the main queue, the view leaves its superview and the list. The lambda's
  // copy may then be the last owner.
  platform::DispatchQueue::main()->after(std::chrono::seconds(1), [self] {
    self->removeFromSuperview();
    auto& views = measuring();
    views.erase(std::remove(views.begin(), views.end(), self), views.end());
  });
}
