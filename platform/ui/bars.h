#pragma once
// Bar button items, navigation items and bars, tab bar items and tab bars,
// with the appearance defaults new bars start from.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/view.h"

namespace platform::ui {

class BarButtonItem : public Object {
 public:
  enum class Style { plain, bordered, done };
  using Action = std::function<void(BarButtonItem&)>;

  BarButtonItem() = default;
  BarButtonItem(std::string title, Action action) : title_(std::move(title)), action_(std::move(action)) {}
  static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const Image& image() const { return image_; }
  void setImage(Image i) { image_ = std::move(i); }
  Style style() const { return style_; }
  void setStyle(Style s) { style_ = s; }
  std::shared_ptr<View> customView() const { return customView_; }
  void setCustomView(std::shared_ptr<View> v) { customView_ = std::move(v); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  int64_t tag() const { return tag_; }
  void setTag(int64_t t) { tag_ = t; }
  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c) { tint_ = c; }
  void setAction(Action a) { action_ = std::move(a); }
  // A finger on the item: runs the action when enabled; answers whether it ran.
  bool performTap();

  KUVARO_CLASS(BarButtonItem)

 private:
  std::string title_;
  Image image_;
  Style style_ = Style::plain;
  std::shared_ptr<View> customView_;
  bool enabled_ = true;
  int64_t tag_ = 0;
  std::optional<Color> tint_;
  Action action_;
};

class NavigationItem : public Object {
 public:
  NavigationItem() = default;
  explicit NavigationItem(std::string title) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  std::shared_ptr<View> titleView() const { return titleView_; }
  void setTitleView(std::shared_ptr<View> v) {
    titleView_ = std::move(v);
    changed();
  }
  std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> i);
  const std::vector<std::shared_ptr<BarButtonItem>>& leftBarButtonItems() const { return left_; }
  void setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
    left_ = std::move(items);
    changed();
  }
  std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> i);
  const std::vector<std::shared_ptr<BarButtonItem>>& rightBarButtonItems() const { return right_; }
  void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
    right_ = std::move(items);
    changed();
  }
  // The item shown as the back button on the next screen.
  std::shared_ptr<BarButtonItem> backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(std::shared_ptr<BarButtonItem> i) { back_ = std::move(i); }
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool h) { hidesBack_ = h; }

  // The bar that shows the item is told when the item's views change (a
  // screen may set its bar items after the push, in viewDidLoad).
  void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

  KUVARO_CLASS(NavigationItem)

 private:
  void changed() {
    if (changeHandler_) changeHandler_();
  }

  std::function<void()> changeHandler_;
  std::string title_;
  std::shared_ptr<View> titleView_;
  std::vector<std::shared_ptr<BarButtonItem>> left_, right_;
  std::shared_ptr<BarButtonItem> back_;
  bool hidesBack_ = false;
};

// What new bars start with (the app sets these once at start).
struct BarAppearance {
  std::optional<Color> barTintColor;
  std::optional<Color> tintColor;
  Dictionary titleTextAttributes;           // e.g. "foregroundColor" -> "#FFFFFF"
  Dictionary barButtonTitleTextAttributes;  // for bar button items inside bars (normal state)
  Dictionary selectedItemTitleTextAttributes;
  std::optional<bool> translucent;
  bool emptyShadowImage = false;
};

class NavigationBar : public View {
 public:
  NavigationBar();
  explicit NavigationBar(Rect frame);
  static BarAppearance& appearance();

  const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<NavigationItem>> items);
  std::shared_ptr<NavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }
  std::shared_ptr<NavigationItem> backItem() const;
  void pushItem(std::shared_ptr<NavigationItem> item);
  void popItem();

  std::optional<Color> barTintColor() const { return barTint_; }
  void setBarTintColor(std::optional<Color> c) { barTint_ = c; }
  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c) { tint_ = c; }
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool t) { translucent_ = t; }
  const Dictionary& titleTextAttributes() const { return titleAttributes_; }
  void setTitleTextAttributes(Dictionary d) { titleAttributes_ = std::move(d); }

  // The back button's title on the top item, "" when none is shown.
  std::string backButtonTitle() const;
  // The back button was tapped (the navigation controller pops).
  void setBackAction(std::function<void()> a) { back_ = std::move(a); }
  bool tapBackButton();

  // Shows the top item's title view and custom bar views as subviews (again
  // whenever the top item's views change).
  void refreshItemViews();

  // Where the top item's parts sit, in the bar's coordinates. Items line up
  // from the edges inwards (the first item nearest the edge), 8 points from
  // the edge and from each other; the back button takes the left side when
  // shown. The title (text or title view) is centred on the bar, whatever
  // the items' widths, unless it would overlap them: then it moves into the
  // room between them; a text title wider than that room is cut to it.
  struct ItemLayout {
    Rect back;                      // empty when no back button is shown
    std::vector<Rect> left, right;  // one per bar button item, in list order
    Rect title;                     // empty without a title
  };
  ItemLayout itemLayout() const;

  void layoutSubviews() override;
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;

  KUVARO_CLASS(NavigationBar)

 private:
  Color itemColor(const BarButtonItem* item) const;
  void watch(const std::shared_ptr<NavigationItem>& item);

  std::vector<std::shared_ptr<NavigationItem>> items_;
  std::vector<std::shared_ptr<View>> itemViews_;
  std::optional<Color> barTint_, tint_;
  bool translucent_ = true;
  Dictionary titleAttributes_;
  std::function<void()> back_;
};

class TabBarItem : public Object {
 public:
  TabBarItem() = default;
  TabBarItem(std::string title, Image image, int64_t tag = 0)
      : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const Image& image() const { return image_; }
  void setImage(Image i) { image_ = std::move(i); }
  const Image& selectedImage() const { return selectedImage_; }
  void setSelectedImage(Image i) { selectedImage_ = std::move(i); }
  const std::string& badgeValue() const { return badge_; }
  void setBadgeValue(std::string b) { badge_ = std::move(b); }
  int64_t tag() const { return tag_; }
  void setTag(int64_t t) { tag_ = t; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  KUVARO_CLASS(TabBarItem)

 private:
  std::string title_;
  Image image_, selectedImage_;
  std::string badge_;
  int64_t tag_ = 0;
  bool enabled_ = true;
};

class TabBar : public View {
 public:
  TabBar();
  static BarAppearance& appearance();
  const std::vector<std::shared_ptr<TabBarItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<TabBarItem>> items) { items_ = std::move(items); }
  std::shared_ptr<TabBarItem> selectedItem() const { return selected_.lock(); }
  void setSelectedItem(const std::shared_ptr<TabBarItem>& i) { selected_ = i; }
  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c) { tint_ = c; }
  // The finger on tab `index` (set by the tab bar controller).
  void setTapAction(std::function<void(int)> a) { tap_ = std::move(a); }
  bool tapItem(int index);
  bool handleTap(Point windowLocation) override;
  // The bar (its appearance's bar tint, else a light grey) under a hairline,
  // the items side by side in equal shares: each item's picture above its
  // title, the chosen one (its selected picture when it has one) in the tint
  // colour (the system blue unless tinted), the others grey, a disabled one
  // faded; the titles' colours of the appearance's text attributes win. A
  // badge is a red oval with its text in white at the picture's top right.
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(TabBar)

 private:
  std::vector<std::shared_ptr<TabBarItem>> items_;
  std::weak_ptr<TabBarItem> selected_;
  std::optional<Color> tint_;
  std::function<void(int)> tap_;
};

}  // namespace platform::ui
