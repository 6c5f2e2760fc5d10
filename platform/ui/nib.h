#pragma once
// Nibs and storyboards: JSON files loaded by name from the main bundle
// (resources/nibs/<Name>.json, resources/storyboards/<Name>.json), the closed
// class registry they create objects from, the action table and outlet
// binding, and images by name.
//
// Nib format:
//   {
//     "objects": [ <node>, ... ],          top-level objects, in order
//     "outlets": [ {"source": "<id>|owner", "property": "maskView", "destination": "<id>|owner"} ],
//     "actions": [ {"source": "<control or gesture id>", "event": "touchUpInside",
//                   "target": "<id>|owner", "action": "didTapMaskView:"} ]
//   }
// A node is a view or a controller:
//   {"id": "mask", "class": "View", "frame": [x, y, w, h], "subviews": [ <node>, ... ], ...}
//   {"id": "root", "class": "QVRootViewController", "title": "...", "view": <node>}
// "class" defaults to "View" for views. A controller's "view" becomes its
// view. "owner" stands for the object that loads the nib (File's Owner).
// Properties a node may carry (unknown keys are ignored):
//   every view: tag, hidden, alpha, backgroundColor, userInteractionEnabled,
//     clipsToBounds, autoresizingMask, contentMode ("scaleToFill",
//     "scaleAspectFit", "scaleAspectFill", "center", "topLeft"), cornerRadius,
//     borderWidth, borderColor, screenRole,
//     gestures: [{"id": "...", "type": "tap"|"longPress", "taps": 2, "minimumPressDuration": 0.5}]
//   labels: text, fontSize, bold, textColor, textAlignment ("left"|"center"|"right"), numberOfLines
//   buttons: title, titleColor, image, backgroundImage, fontSize, enabled, selected,
//     highlightedTitle, highlightedImage, selectedTitle, selectedImage, disabledTitleColor
//   text fields: text, placeholder, fontSize, textColor, textAlignment, secureTextEntry,
//     keyboardType ("default"|"numberPad"|"decimalPad"|"phonePad"|"email"|"url"|"ascii"),
//     borderStyle ("none"|"line"|"bezel"|"roundedRect"), enabled; text views: text, editable, fontSize
//   image views: image (a resource name), highlightedImage
//   scroll views: contentSize [w, h], pagingEnabled, scrollEnabled, bounces
//   tables: rowHeight, tableStyle ("plain"|"grouped"); cells: reuseIdentifier,
//     accessoryType ("none"|"disclosureIndicator"|"checkmark"|"detailDisclosureButton"),
//     selectionStyle ("none"|"blue"|"gray"|"default"); a cell's subviews go into its content view
//   switches: on; segmented controls: segments [..], selectedSegmentIndex;
//   sliders: value, minimumValue, maximumValue; page controls: numberOfPages, currentPage;
//   activity indicators: indicatorStyle ("gray"|"white"|"whiteLarge"), animating, hidesWhenStopped
//   controllers: title
//   any object: "properties": {name: value} set through its property table.
// Colours are "#RRGGBB", "#RRGGBBAA" or one of "clear", "white", "black".
// Views get awakeFromNib() once every outlet and action is bound.
//
// Storyboard format: the same document with the controllers as "objects" and
//   "initialViewController": "<id>"; a controller node may carry
//   "storyboardIdentifier" and, for a navigation controller, "rootViewController": "<id>".
//
// Outlets are bound, first match wins: a binder registered for the source's
// class (or a base class), the source's property table, then the toolkit's
// own outlets ("view" of controllers; "dataSource" and "delegate" of tables,
// collection views, pickers, text fields, text views, scroll views, web views).
// Actions are looked up in the action table of the target's class and its bases.
// The loader records what it connects, for lookups by name: each outlet bound
// from a controller to a view (ViewController::nibOutlet) and each action's
// name on its control or gesture recognizer (actionNames()).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

// ---- Closed class registry ----

using ObjectFactory = std::function<std::shared_ptr<Object>()>;

// Registers a class the loaders may create by name. The toolkit's own classes
// ("View", "Label", "Button", "TableViewCell", "NavigationController" ...) are
// registered already; classes defined with KUVARO_DEFINE_CLASS that derive
// from View or ViewController are found by name as well.
void registerClass(std::string name, ObjectFactory factory);
template <typename T>
void registerClass(std::string name) {
  registerClass(std::move(name), [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); });
}
inline void registerViewClass(std::string name, std::function<std::shared_ptr<View>()> f) {
  registerClass(std::move(name), [f] { return std::static_pointer_cast<Object>(f()); });
}
inline void registerControllerClass(std::string name, std::function<std::shared_ptr<ViewController>()> f) {
  registerClass(std::move(name), [f] { return std::static_pointer_cast<Object>(f()); });
}
bool isRegisteredClass(std::string_view name);
// A new object of the named class, or nullptr.
std::shared_ptr<Object> createObject(std::string_view name);

// ---- Actions and outlets ----

using ActionFunction = std::function<void(Object& target, const std::shared_ptr<Object>& sender)>;
void registerAction(std::string className, std::string action, ActionFunction fn);
template <typename C>
void registerAction(std::string action, void (C::*member)(const std::shared_ptr<Object>&)) {
  registerAction(C::staticClass().name(), std::move(action), [member](Object& t, const std::shared_ptr<Object>& s) {
    if (auto* c = dynamic_cast<C*>(&t)) (c->*member)(s);
  });
}
// Runs the target's action of that name; false when its class has none.
bool sendAction(Object& target, std::string_view action, const std::shared_ptr<Object>& sender);

using OutletBinder = std::function<void(Object& source, const std::shared_ptr<Object>& destination)>;
void registerOutlet(std::string className, std::string property, OutletBinder binder);
// Binds the outlet through a setter of the class taking a shared or weak
// pointer (outlets held weakly, or kept where the property table does not look);
// a destination of another type binds as empty.
template <typename C, typename Pointer>
void registerOutlet(std::string property, void (C::*setter)(Pointer)) {
  using Target = typename std::remove_cvref_t<Pointer>::element_type;
  registerOutlet(C::staticClass().name(), std::move(property),
                 [setter](Object& source, const std::shared_ptr<Object>& destination) {
                   if (auto* c = dynamic_cast<C*>(&source)) (c->*setter)(std::dynamic_pointer_cast<Target>(destination));
                 });
}
// Binds as the loader does; false when nothing took it.
bool bindOutlet(Object& source, std::string_view property, const std::shared_ptr<Object>& destination);

// ---- Nibs ----

struct NibObject {
  std::shared_ptr<Object> object;
  std::string className;  // the class name it was created by
};

class Nib {
 public:
  // The top-level objects of resources/nibs/<name>.json; nullopt (and the
  // error) when the file is missing or malformed.
  static std::optional<std::vector<NibObject>> load(const std::string& name,
                                                    const std::shared_ptr<Object>& owner = nullptr,
                                                    Error* error = nullptr);
  static std::optional<std::vector<NibObject>> loadDocument(const Value& document,
                                                            const std::shared_ptr<Object>& owner = nullptr,
                                                            Error* error = nullptr);

  // The first top-level object of exactly the class; else the last one of a
  // subclass; else nullptr.
  static std::shared_ptr<Object> loadObjectWithClass(std::string_view className, const std::string& nibName);
  template <typename T>
  static std::shared_ptr<T> loadObjectWithClass(const std::string& nibName) {
    auto objects = load(nibName);
    if (!objects) return nullptr;
    std::shared_ptr<T> sub;
    for (auto& o : *objects) {
      auto typed = std::dynamic_pointer_cast<T>(o.object);
      if (!typed) continue;
      if (o.className == T::staticClass().name()) return typed;
      sub = typed;
    }
    return sub;
  }
  // The object of the class named like the nib; nullptr when no class has the name.
  static std::shared_ptr<Object> loadMainObject(const std::string& nibName);
};

// The nib with `owner` as its owner (controllers' loadView uses it).
bool loadNibWithOwner(const std::string& name, const std::shared_ptr<Object>& owner);

class Storyboard {
 public:
  // nullptr when resources/storyboards/<name>.json is missing or malformed.
  static std::shared_ptr<Storyboard> named(const std::string& name);
  explicit Storyboard(Value document) : document_(std::move(document)) {}

  // A fresh controller each call; nullptr when there is none.
  std::shared_ptr<ViewController> instantiateInitialViewController() const;
  std::shared_ptr<ViewController> instantiateViewController(std::string_view identifier) const;

 private:
  std::shared_ptr<ViewController> instantiate(std::string_view id, bool byStoryboardIdentifier) const;
  Value document_;
};

// ---- Images by name ----

// resources/images/<name>@2x.png, <name>.png, <name>.jpg (or the name as a
// file name), decoded once and cached; an empty image when missing.
Image imageNamed(const std::string& name);
void clearImageCacheForTesting();

}  // namespace platform::ui
