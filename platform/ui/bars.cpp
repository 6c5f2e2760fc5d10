#include "platform/ui/bars.h"

#include <algorithm>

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
  auto keep = shared_from_this();
  auto action = action_;
  action(*this);
  return true;
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> i) {
  left_.clear();
  if (i) left_.push_back(std::move(i));
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> i) {
  right_.clear();
  if (i) right_.push_back(std::move(i));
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
  refreshItemViews();
}

std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
  return items_.size() >= 2 ? items_[items_.size() - 2] : nullptr;
}

void NavigationBar::pushItem(std::shared_ptr<NavigationItem> item) {
  if (!item) return;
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
  if (!top || !back || top->hidesBackButton() || !top->leftBarButtonItems().empty()) return {};
  if (auto b = back->backBarButtonItem()) return b->title().empty() ? "Back" : b->title();
  return back->title().empty() ? "Back" : back->title();
}

bool NavigationBar::tapBackButton() {
  if (backButtonTitle().empty() || !back_) return false;
  auto action = back_;
  action();
  return true;
}

void NavigationBar::refreshItemViews() {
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

void NavigationBar::layoutSubviews() {
  auto top = topItem();
  if (!top) return;
  Rect b = bounds();
  double x = 8;
  for (auto& i : top->leftBarButtonItems()) {
    if (auto v = i->customView()) {
      Rect f = v->bounds();
      v->setFrame({x, (b.height() - f.height()) / 2, f.width(), f.height()});
      x += f.width() + 8;
    }
  }
  double right = b.width() - 8;
  for (auto& i : top->rightBarButtonItems()) {
    if (auto v = i->customView()) {
      Rect f = v->bounds();
      right -= f.width();
      v->setFrame({right, (b.height() - f.height()) / 2, f.width(), f.height()});
      right -= 8;
    }
  }
  if (auto t = top->titleView()) {
    Rect f = t->bounds();
    t->setFrame({(b.width() - f.width()) / 2, (b.height() - f.height()) / 2, f.width(), f.height()});
  }
}

void NavigationBar::draw(graphics::BitmapContext& ctx) const {
  if (barTint_) {
    ctx.setFillColor(*barTint_);
    ctx.fillRect(bounds());
  }
  auto top = topItem();
  if (!top || top->titleView() || top->title().empty()) return;
  Color c = Color::black();
  if (auto s = titleAttributes_.get("foregroundColor").string())
    if (auto parsed = Color::fromHexString(*s)) c = *parsed;
  ctx.drawText(top->title(), bounds(), Font(17, true), c, graphics::TextAlignment::center);
}

void NavigationBar::describe(ScreenDescription& out) const {
  auto top = topItem();
  if (!top) return;
  std::string back = backButtonTitle();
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
  tint_ = appearance().tintColor;
  setFrame({0, 519, 320, 49});
}

bool TabBar::tapItem(int index) {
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
  double w = bounds().width() / static_cast<double>(items_.size());
  int index = w > 0 ? std::clamp(static_cast<int>(p.x / w), 0, static_cast<int>(items_.size()) - 1) : 0;
  return tapItem(index);
}

void TabBar::describe(ScreenDescription& out) const {
  std::string line = "tabs";
  auto sel = selected_.lock();
  for (auto& i : items_) {
    std::string q = quoted(i->title());
    if (!i->badgeValue().empty()) q += "(" + i->badgeValue() + ")";
    line += " " + (i == sel ? "[" + q + "]" : q);
  }
  out.add(line);
}

}  // namespace platform::ui
