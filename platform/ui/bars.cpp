/*
 * Runs the navigation bar and the tab bar, and the bar button items and navigation items they
 * show. A navigation item gets a change handler from the bar; when the item is still the top item,
 * the handler makes the bar rebuild its subviews for that item. itemLayout turns the top item into
 * rectangles for the back button, the left and right items and the title, and layoutSubviews, draw
 * and describe all work from it. Both bars share a static appearance per class. The navigation bar
 * copies some of it when built and reads the bar button title attributes when it draws. The tab
 * bar copies its tint when built and reads the rest of the appearance on each draw. The tab bar
 * turns a window tap into the index of one of its equal-width slots.
 */
#include "platform/ui/bars.h"

#include <algorithm>
#include <cstdlib>

#include "platform/graphics/font.h"
#include "platform/ui/application.h"

namespace platform::ui {

KUVARO_DEFINE_CLASS(BarButtonItem, platform::Object)
KUVARO_DEFINE_CLASS(NavigationItem, platform::Object)
KUVARO_DEFINE_CLASS(NavigationBar, View)
KUVARO_DEFINE_CLASS(TabBarItem, platform::Object)
KUVARO_DEFINE_CLASS(TabBar, View)

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
  auto item = std::make_shared<BarButtonItem>();
  item->customView_ = std::move(view);
  return item;
}

bool BarButtonItem::performTap() {
  if (!enabled_ || !action_) return false;
  // Holding the item and a copy of the action keeps both alive even if the action clears the
  // item's action or drops the last owner of the item.
  auto keep = shared_from_this();
  auto action = action_;
  action(*this);
  return true;
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> i) {
  // Clearing first means a null item leaves no left items at all, and changed() still lets a
  // watching bar redraw.
  left_.clear();
  if (i) left_.push_back(std::move(i));
  changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> i) {
  right_.clear();
  if (i) right_.push_back(std::move(i));
  changed();
}

// ---- NavigationBar ----

BarAppearance& NavigationBar::appearance() {
  static BarAppearance a;
  return a;
}

NavigationBar::NavigationBar() {
  const auto& a = appearance();
  barTint_ = a.barTintColor;
  tint_ = a.tintColor;
  titleAttributes_ = a.titleTextAttributes;
  if (a.translucent) translucent_ = *a.translucent;
  setFrame({0, 20, 320, 44});
}

NavigationBar::NavigationBar(Rect frame) : NavigationBar() { setFrame(frame); }

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items) {
  items_ = std::move(items);
  // Every item gets a handler, but the handler only does work for the current top item, so editing
  // a buried item costs nothing.
  for (auto& item : items_) watch(item);
  refreshItemViews();
}

void NavigationBar::watch(const std::shared_ptr<NavigationItem>& item) {
  if (!item) return;
  // Weak captures stop the cycle bar → item → handler → bar. The check against topItem() drops
  // changes from items that have been popped or pushed under.
  std::weak_ptr<Object> weakBar = weak_from_this();  // empty for a bar not owned by a shared_ptr
  std::weak_ptr<NavigationItem> weakItem = item;
  item->setChangeHandler([weakBar, weakItem] {
    auto bar = std::static_pointer_cast<NavigationBar>(weakBar.lock());
    if (bar && bar->topItem() == weakItem.lock()) bar->refreshItemViews();
  });
}

std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
  // The back item is the one just under the top; with fewer than two items there is none.
  return items_.size() >= 2 ? items_[items_.size() - 2] : nullptr;
}

void NavigationBar::pushItem(std::shared_ptr<NavigationItem> item) {
  if (!item) return;
  watch(item);
  items_.push_back(std::move(item));
  refreshItemViews();
}

void NavigationBar::popItem() {
  if (items_.empty()) return;
  items_.pop_back();
  refreshItemViews();
}

std::string NavigationBar::backButtonTitle() const {
  auto top = topItem();
  auto back = backItem();
  // A top item that hides the back button or has its own left items shows no back button, and the
  // empty title tells callers so. Otherwise the title comes from the back item's back bar button
  // item, then from the back item's own title, and falls back to "Back" when either is empty.
  if (!top || !back || top->hidesBackButton() || !top->leftBarButtonItems().empty()) return {};
  if (auto b = back->backBarButtonItem()) return b->title().empty() ? "Back" : b->title();
  return back->title().empty() ? "Back" : back->title();
}

bool NavigationBar::tapBackButton() {
  // The handler is copied so that it may replace back_ while it runs.
  if (backButtonTitle().empty() || !back_) return false;
  auto action = back_;
  action();
  return true;
}

void NavigationBar::refreshItemViews() {
  // Only views this method added are taken down; views the app put on the bar itself stay, and
  // describe lists them separately.
  for (auto& v : itemViews_) v->removeFromSuperview();
  itemViews_.clear();
  auto top = topItem();
  if (!top) return;
  auto show = [this](const std::shared_ptr<View>& v) {
    if (!v) return;
    addSubview(v);
    itemViews_.push_back(v);
  };
  for (auto& i : top->leftBarButtonItems()) show(i->customView());
  show(top->titleView());
  for (auto& i : top->rightBarButtonItems()) show(i->customView());
  setNeedsLayout();
}

namespace {

constexpr double kItemMargin = 8;         // from the bar's edges and between items
constexpr double kBackChevronWidth = 19;  // the chevron and its gap before the title
constexpr double kStatusBarHeight = 20;

Font titleFont() { return Font(17, true); }
Font itemFont() { return Font(17); }

// The text colour a text-attributes dictionary gives ("foregroundColor", or
// "textColor" as older systems name it).
std::optional<Color> attributedTextColor(const Dictionary& attributes) {
  // foregroundColor is tried first; a value missing or not parsed as hex under one key falls
  // through to the next.
  for (const char* key : {"foregroundColor", "textColor"})
    if (auto s = attributes.get(key).string())
      if (auto c = Color::fromHexString(*s)) return c;
  return std::nullopt;
}

double itemWidth(const BarButtonItem& item) {
  // A custom view's width beats a title's text width, which beats the image width; an item with
  // none of them is 0 wide.
  if (auto v = item.customView()) return v->bounds().width();
  if (!item.title().empty()) return graphics::textWidth(item.title(), itemFont());
  return item.image().size().width;
}

// The rectangle of `size` vertically centred in `bar` at `x`.
Rect centredAt(double x, Size size, const Rect& bar) {
  // For example, a 44-point bar at y 0 and a 20-point-high size gives a rectangle at y 12.
  return {x, bar.origin.y + (bar.height() - size.height) / 2, size.width, size.height};
}

// Text drawn vertically centred in `r` on one line, cut with "…" when longer.
void drawLine(graphics::BitmapContext& ctx, const std::string& text, const Rect& r, const Font& font, Color color) {
  double h = font.lineHeight();
  Rect box{r.origin.x, r.midY() - h / 2, r.width(), h};
  ctx.drawText(text, box, font, color, graphics::TextAlignment::left, graphics::LineBreakMode::truncateTail);
}

}  // namespace

NavigationBar::ItemLayout NavigationBar::itemLayout() const {
  ItemLayout out;
  auto top = topItem();
  if (!top) return out;
  const Rect b = bounds();
  // Left content is packed rightwards from the left margin: back button, then left items. Right
  // items are packed leftwards from the right margin, and the title must fit between the two
  // edges.
  double leftEdge = b.origin.x + kItemMargin;
  std::string back = backButtonTitle();
  if (!back.empty()) {
    // The back rectangle is the chevron's 19 points plus the title's text width, at the item
    // font's line height.
    double w = kBackChevronWidth + graphics::textWidth(back, itemFont());
    out.back = centredAt(leftEdge, {w, itemFont().lineHeight()}, b);
    leftEdge = out.back.maxX() + kItemMargin;
  }
  for (auto& i : top->leftBarButtonItems()) {
    double h = i->customView() ? i->customView()->bounds().height() : itemFont().lineHeight();
    out.left.push_back(centredAt(leftEdge, {itemWidth(*i), h}, b));
    leftEdge = out.left.back().maxX() + kItemMargin;
  }
  double rightEdge = b.maxX() - kItemMargin;
  for (auto& i : top->rightBarButtonItems()) {
    double h = i->customView() ? i->customView()->bounds().height() : itemFont().lineHeight();
    double w = itemWidth(*i);
    out.right.push_back(centredAt(rightEdge - w, {w, h}, b));
    rightEdge = out.right.back().minX() - kItemMargin;
  }
  Size title;
  auto view = top->titleView();
  if (view) {
    title = view->bounds().size;
  } else if (!top->title().empty()) {
    title = {graphics::textWidth(top->title(), titleFont()), titleFont().lineHeight()};
  }
  // With neither a title view nor title text, the title rectangle stays at its default.
  if (title.width <= 0 && title.height <= 0) return out;
  // The title is centred on the bar and then pushed in from the edges. On a 320-wide bar, a
  // 200-wide title starts at 60. If rightEdge is 250, it moves to 50. If leftEdge is then 80, it
  // moves to 80 and text is cut to 170 wide.
  double x = b.midX() - title.width / 2;
  if (x + title.width > rightEdge) x = rightEdge - title.width;
  if (x < leftEdge) {
    x = leftEdge;
    // A title view keeps its size; only text is cut.
    if (!view) title.width = std::max(0.0, std::min(title.width, rightEdge - leftEdge));
  }
  out.title = centredAt(x, title, b);
  return out;
}

void NavigationBar::layoutSubviews() {
  auto top = topItem();
  if (!top) return;
  ItemLayout layout = itemLayout();
  // Frames line up with items by index, as itemLayout built them in the same order; items without
  // a custom view are painted in draw instead.
  auto place = [](const std::vector<std::shared_ptr<BarButtonItem>>& items, const std::vector<Rect>& frames) {
    for (size_t i = 0; i < items.size() && i < frames.size(); ++i)
      if (auto v = items[i]->customView()) v->setFrame(frames[i]);
  };
  place(top->leftBarButtonItems(), layout.left);
  place(top->rightBarButtonItems(), layout.right);
  if (auto t = top->titleView()) t->setFrame(layout.title);
}

Color NavigationBar::itemColor(const BarButtonItem* item) const {
  // The shared appearance's button title colour wins over the item's tint, which wins over the
  // bar's tint; the last resort is the system blue.
  if (auto c = attributedTextColor(appearance().barButtonTitleTextAttributes)) return *c;
  if (item && item->tintColor()) return *item->tintColor();
  if (tint_) return *tint_;
  return Color::rgba(0, 0.478f, 1);
}

void NavigationBar::draw(graphics::BitmapContext& ctx) const {
  // Systems up to 6 take the tint colour as the bar's colour; later ones the bar tint.
  std::optional<Color> background = barTint_;
  // atoi reads only the leading major number, so "6.1" counts as 6.
  if (!background && tint_ && std::atoi(Device::systemVersion().c_str()) <= 6) background = tint_;
  Rect fill = bounds();
  // A bar just below the status bar paints the status bar's strip as well, as
  // the phone does.
  double topInWindow = convertPoint(bounds().origin, nullptr).y;
  if (window() && topInWindow > 0 && topInWindow <= kStatusBarHeight) {
    fill.origin.y -= topInWindow;
    fill.size.height += topInWindow;
  }
  ctx.setFillColor(background.value_or(Color::gray(0.97f)));
  ctx.fillRect(fill);

  auto top = topItem();
  if (!top) return;
  ItemLayout layout = itemLayout();
  if (!layout.back.isEmpty()) {
    // The back button takes the tint of the back item's back bar button item when there is one.
    Color c = itemColor(backItem() ? backItem()->backBarButtonItem().get() : nullptr);
    Rect r = layout.back;
    ctx.saveState();
    ctx.setStrokeColor(c);
    ctx.setLineWidth(3);
    ctx.setLineCap(graphics::LineCap::round);
    ctx.setLineJoin(graphics::LineJoin::round);
    ctx.beginPath();
    // The chevron's arms run 10 points above and below the middle and meet 1.5 points in from the
    // back rectangle's left edge.
    ctx.moveTo({r.minX() + 10, r.midY() - 10});
    ctx.lineTo({r.minX() + 1.5, r.midY()});
    ctx.lineTo({r.minX() + 10, r.midY() + 10});
    ctx.strokePath();
    ctx.restoreState();
    drawLine(ctx, backButtonTitle(), {r.minX() + kBackChevronWidth, r.minY(), r.width() - kBackChevronWidth, r.height()},
             itemFont(), c);
  }
  auto items = [&](const std::vector<std::shared_ptr<BarButtonItem>>& list, const std::vector<Rect>& frames) {
    for (size_t i = 0; i < list.size() && i < frames.size(); ++i) {
      const auto& item = list[i];
      if (item->customView()) continue;  // a subview, drawn as one
      Color c = itemColor(item.get());
      // A disabled item is drawn at 35% of its colour's alpha.
      if (!item->isEnabled()) c = c.withAlpha(c.a * 0.35f);
      if (!item->title().empty()) {
        drawLine(ctx, item->title(), frames[i], itemFont(), c);
      } else if (!item->image().isEmpty()) {
        Size s = item->image().size();
        // The image keeps its own size and is centred on the whole bar's height, starting at the
        // frame's left edge.
        ctx.drawImage(item->image(), centredAt(frames[i].minX(), s, bounds()));
      }
    }
  };
  items(top->leftBarButtonItems(), layout.left);
  items(top->rightBarButtonItems(), layout.right);
  // A title view is a subview and draws itself, so text is drawn only without one; its colour
  // comes from the title attributes, else black.
  if (!top->titleView() && !layout.title.isEmpty())
    drawLine(ctx, top->title(), layout.title, titleFont(), attributedTextColor(titleAttributes_).value_or(Color::black()));
}

void NavigationBar::describe(ScreenDescription& out) const {
  auto top = topItem();
  if (!top) return;
  std::string back = backButtonTitle();
  // Lines follow the screen order: back button, left items, title view, right items, then views
  // the app added.
  if (!back.empty()) out.add("back " + quoted(back));
  auto items = [&out](const std::vector<std::shared_ptr<BarButtonItem>>& list) {
    for (auto& i : list) {
      if (auto v = i->customView()) {
        v->describeTree(out);
      } else {
        out.add("bar button " + (i->title().empty() ? std::string("(image)") : quoted(i->title())) +
                (i->isEnabled() ? "" : " [disabled]"));
      }
    }
  };
  items(top->leftBarButtonItems());
  if (auto t = top->titleView()) t->describeTree(out);
  items(top->rightBarButtonItems());
  // Views the app added itself (badges ...).
  for (auto& s : subviews())
    if (std::find(itemViews_.begin(), itemViews_.end(), s) == itemViews_.end()) s->describeTree(out);
}

// ---- TabBar ----

BarAppearance& TabBar::appearance() {
  static BarAppearance a;
  return a;
}

TabBar::TabBar() {
  // The default frame puts the bar's 49 points at the foot of the default 568-point screen.
  tint_ = appearance().tintColor;
  setFrame({0, 519, 320, 49});
}

bool TabBar::tapItem(int index) {
  // An out-of-range or disabled item is refused without calling the handler. When a tap handler is
  // set, selection is left to it; without one, the tap selects the item directly.
  if (index < 0 || index >= static_cast<int>(items_.size()) || !items_[index]->isEnabled()) return false;
  if (tap_) {
    auto t = tap_;
    t(index);
  } else {
    selected_ = items_[index];
  }
  return true;
}

bool TabBar::handleTap(Point windowLocation) {
  if (items_.empty()) return false;
  Point p = convertPointFrom(windowLocation, nullptr);
  // Each item owns an equal slot. With 320 points and 4 items, slots are 80 wide and x 250 hits
  // index 3; taps beyond either end clamp to the first or last item.
  double w = bounds().width() / static_cast<double>(items_.size());
  int index = w > 0 ? std::clamp(static_cast<int>(p.x / w), 0, static_cast<int>(items_.size()) - 1) : 0;
  return tapItem(index);
}

namespace {

// The picture in `color`, keeping its shape (its alpha), as a bar shows a
// picture of an item.
Image tinted(const Image& image, Color color) {
  Image out = image;
  auto px = out.mutableData();
  const auto channel = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
  const uint8_t r = channel(color.r), g = channel(color.g), b = channel(color.b);
  // Pixels are taken as 4 bytes each with alpha last. The colour replaces red, green and blue, and
  // alpha is scaled: 200 at colour alpha 0.4 becomes 80.
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = static_cast<uint8_t>(px[i + 3] * std::clamp(color.a, 0.0f, 1.0f) + 0.5f);
  }
  return out;
}

double attributedFontSize(const Dictionary& attributes, double fallback) {
  const Value& size = attributes.get("fontSize");
  // Only a positive number counts as a size; anything else uses the fallback.
  return size.isNumber() && size.asDouble() > 0 ? size.asDouble() : fallback;
}

}  // namespace

void TabBar::draw(graphics::BitmapContext& ctx) const {
  constexpr double kPicture = 30, kTitleSize = 10, kBadge = 18;
  const Rect b = bounds();
  const BarAppearance& a = appearance();
  ctx.setFillColor(a.barTintColor.value_or(Color::fromHex(0xF7F7F7)));
  ctx.fillRect(b);
  // A half-point dark line along the top edge stands in for the shadow unless the appearance asks
  // for none.
  if (!a.emptyShadowImage) {
    ctx.setFillColor(Color::gray(0, 0.3f));
    ctx.fillRect({b.minX(), b.minY(), b.width(), 0.5});
  }
  if (items_.empty()) return;
  const auto sel = selected_.lock();
  const Color chosen = tint_.value_or(Color::fromHex(0x007AFF)), other = Color::fromHex(0x929292);
  const double w = b.width() / static_cast<double>(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    const TabBarItem& item = *items_[i];
    const bool isChosen = items_[i] == sel;
    const float fade = item.isEnabled() ? 1 : 0.4f;
    const Rect slot{b.minX() + w * static_cast<double>(i), b.minY(), w, b.height()};
    const Color picture = (isChosen ? chosen : other);
    const Image& image = isChosen && !item.selectedImage().isEmpty() ? item.selectedImage() : item.image();
    Rect pictureRect{slot.midX() - kPicture / 2, slot.minY() + 4, kPicture, kPicture};
    if (!image.isEmpty()) {
      Size s = image.size();
      // Pictures are only shrunk, never enlarged, to fit 30 × 30. A 60 × 30 image becomes 30 × 15
      // and sits 7.5 points lower to stay centred.
      const double shrink = std::min({1.0, kPicture / s.width, kPicture / s.height});
      s = {s.width * shrink, s.height * shrink};
      pictureRect = {slot.midX() - s.width / 2, slot.minY() + 4 + (kPicture - s.height) / 2, s.width, s.height};
      ctx.drawImage(tinted(image, picture.withAlpha(picture.a * fade)), pictureRect);
    }
    if (!item.title().empty()) {
      // Selected-item attributes apply only when the appearance has any; otherwise the selected
      // item uses the normal ones.
      const Dictionary& attributes = isChosen && a.selectedItemTitleTextAttributes.size() > 0
                                         ? a.selectedItemTitleTextAttributes
                                         : a.titleTextAttributes;
      const Color text = attributedTextColor(attributes).value_or(isChosen ? chosen : other);
      const Font font(attributedFontSize(attributes, kTitleSize));
      const double h = font.lineHeight();
      ctx.drawText(item.title(), {slot.minX() + 2, slot.maxY() - h - 2, slot.width() - 4, h}, font,
                   text.withAlpha(text.a * fade), graphics::TextAlignment::center, graphics::LineBreakMode::truncateTail);
    }
    if (!item.badgeValue().empty()) {
      const Font font(13);
      // The badge is at least 18 wide, else the text width plus 10. It starts 6 points inside the
      // picture's right edge; without an image that edge is the default 30-point box.
      const double width = std::max(kBadge, graphics::textWidth(item.badgeValue(), font) + 10);
      const Rect badge{pictureRect.maxX() - 6, slot.minY() + 2, width, kBadge};
      graphics::Path oval;
      oval.addRoundedRect(badge, kBadge / 2);
      ctx.setFillColor(Color::fromHex(0xFF3B30));
      ctx.fill(oval);
      ctx.drawText(item.badgeValue(), {badge.minX(), badge.midY() - font.lineHeight() / 2, badge.width(), font.lineHeight()},
                   font, Color::white(), graphics::TextAlignment::center, graphics::LineBreakMode::clip);
    }
  }
}

void TabBar::describe(ScreenDescription& out) const {
  std::string line = "tabs";
  auto sel = selected_.lock();
  for (auto& i : items_) {
    std::string q = quoted(i->title());
    if (!i->badgeValue().empty()) q += "(" + i->badgeValue() + ")";
    // The selected item is wrapped in brackets, and a badge value follows its quoted title in
    // parentheses.
    line += " " + (i == sel ? "[" + q + "]" : q);
  }
  out.add(line);
}

}  // namespace platform::ui
