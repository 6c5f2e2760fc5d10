/*
 * Turns JSON nib and storyboard documents from the main bundle into live views and controllers,
 * and keeps the process-wide registry of class factories, named actions and outlet binders that
 * loading relies on. A Loader walks a document's "objects" tree depth first: each node is created
 * through createObject, filled from its keys and recorded under its "id". After the whole tree
 * exists, connect sets navigation roots, binds outlets and wires actions, and only then does each
 * built view get awakeFromNib. Registry lookups copy the entry out under gRegistryMutex, so the
 * callable runs unlocked. imageNamed separately caches images by name.
 */
#include "platform/ui/nib.h"

#include <map>

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/graphics/codec.h"
#include "platform/ui/scroll_view.h"

namespace platform::ui {

namespace {

// Error domain of every error raised here: code 1 for a malformed document or a failed connection,
// code 2 when the resource is missing.
constexpr const char* kNibErrorDomain = "KuvaroNibErrorDomain";

// Three tables keyed by class name; actions and outlets nest a second map keyed by action or
// property name. std::less<> lets string_view keys be looked up without building a std::string.
struct Registry {
  std::map<std::string, ObjectFactory, std::less<>> classes;
  std::map<std::string, std::map<std::string, ActionFunction, std::less<>>, std::less<>> actions;
  std::map<std::string, std::map<std::string, OutletBinder, std::less<>>, std::less<>> outlets;
  Registry() {
    // The null T* argument exists only to deduce T; each factory makes a fresh T and hands it back
    // as an Object. A later registerClass under the same name replaces these.
    auto add = [this]<typename T>(const char* name, T*) {
      classes[name] = [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); };
    };
    add("View", static_cast<View*>(nullptr));
    add("Label", static_cast<Label*>(nullptr));
    add("Button", static_cast<Button*>(nullptr));
    add("ImageView", static_cast<ImageView*>(nullptr));
    add("TextField", static_cast<TextField*>(nullptr));
    add("TextView", static_cast<TextView*>(nullptr));
    add("Switch", static_cast<Switch*>(nullptr));
    add("SegmentedControl", static_cast<SegmentedControl*>(nullptr));
    add("Slider", static_cast<Slider*>(nullptr));
    add("PageControl", static_cast<PageControl*>(nullptr));
    add("ActivityIndicatorView", static_cast<ActivityIndicatorView*>(nullptr));
    add("PickerView", static_cast<PickerView*>(nullptr));
    add("DatePicker", static_cast<DatePicker*>(nullptr));
    add("ScrollView", static_cast<ScrollView*>(nullptr));
    add("TableView", static_cast<TableView*>(nullptr));
    add("TableViewCell", static_cast<TableViewCell*>(nullptr));
    add("CollectionView", static_cast<CollectionView*>(nullptr));
    add("CollectionViewCell", static_cast<CollectionViewCell*>(nullptr));
    add("WebView", static_cast<WebView*>(nullptr));
    add("NavigationBar", static_cast<NavigationBar*>(nullptr));
    add("TabBar", static_cast<TabBar*>(nullptr));
    add("ViewController", static_cast<ViewController*>(nullptr));
    add("NavigationController", static_cast<NavigationController*>(nullptr));
    add("TabBarController", static_cast<TabBarController*>(nullptr));
  }
};

// Factories, actions and binders run after it is released.
Mutex gRegistryMutex;

// Built once on first call. The REQUIRES annotation obliges every caller to hold gRegistryMutex.
Registry& registry() REQUIRES(gRegistryMutex) {
  static Registry r;
  return r;
}

// What `table` holds under `name` for the class of `object` or, failing that,
// its nearest base class that has it (an empty entry does not count); empty
// when none does.
template <typename Entry>
Entry inheritedEntry(std::map<std::string, std::map<std::string, Entry, std::less<>>, std::less<>> Registry::*member,
                     const Object& object, std::string_view name) {
  // The lock is held only for the lookup. The entry is returned by copy, so it is invoked after
  // the lock is released. The walk starts at the object's own class and climbs through base(), so
  // a subclass entry shadows a base entry of the same name.
  MutexLock lock(gRegistryMutex);
  const auto& table = registry().*member;
  for (const ClassInfo* c = &object.classInfo(); c; c = c->base()) {
    auto cls = table.find(c->name());
    if (cls == table.end()) continue;
    auto it = cls->second.find(name);
    if (it != cls->second.end() && it->second) return it->second;
  }
  return {};
}

}  // namespace

// Assignment, so registering an existing name, built-ins included, replaces its factory.
void registerClass(std::string name, ObjectFactory factory) {
  MutexLock lock(gRegistryMutex);
  registry().classes[std::move(name)] = std::move(factory);
}

// True for any name in the factory table. Otherwise it falls back to reflection: a creatable class
// derived from View or ViewController also counts.
bool isRegisteredClass(std::string_view name) {
  MutexLock lock(gRegistryMutex);
  if (registry().classes.count(name)) return true;
  const ClassInfo* info = ClassInfo::named(name);
  return info && info->isCreatable() &&
         (info->isSubclassOf(View::staticClass()) || info->isSubclassOf(ViewController::staticClass()));
}

// The factory is copied under the lock and called after it, so a factory may itself call into the
// registry. Names with no factory fall back to ClassInfo for View and ViewController subclasses;
// anything else yields nullptr, which the loader reports as an unknown class.
std::shared_ptr<Object> createObject(std::string_view name) {
  ObjectFactory f;
  {
    MutexLock lock(gRegistryMutex);
    auto it = registry().classes.find(name);
    if (it != registry().classes.end()) f = it->second;
  }
  if (f) return f();
  const ClassInfo* info = ClassInfo::named(name);
  if (info && (info->isSubclassOf(View::staticClass()) || info->isSubclassOf(ViewController::staticClass())))
    return info->create();
  return nullptr;
}

// One function per (class, action) pair; registering the pair again replaces the function.
void registerAction(std::string className, std::string action, ActionFunction fn) {
  MutexLock lock(gRegistryMutex);
  registry().actions[std::move(className)][std::move(action)] = std::move(fn);
}

// False when no class in the target's chain registered the action. `keep` holds a strong reference
// for the length of the call, so the target survives even if the handler drops its other owners.
// It is empty when the target is not owned by a shared_ptr, and the call still goes ahead.
bool sendAction(Object& target, std::string_view action, const std::shared_ptr<Object>& sender) {
  ActionFunction fn = inheritedEntry(&Registry::actions, target, action);
  if (!fn) return false;
  auto keep = target.weak_from_this().lock();
  fn(target, sender);
  return true;
}

// One binder per (class, property) pair; a later registration for the same pair replaces it.
void registerOutlet(std::string className, std::string property, OutletBinder binder) {
  MutexLock lock(gRegistryMutex);
  registry().outlets[std::move(className)][std::move(property)] = std::move(binder);
}

namespace {

// Succeeds only when the source is a Host, the property is exactly `name`, and the destination
// implements Iface. The setter takes a weak_ptr, so the view does not own its delegate or data
// source.
template <typename Host, typename Iface>
bool bindDelegate(Object& source, std::string_view property, std::string_view name, const std::shared_ptr<Object>& dest,
                  void (Host::*setter)(std::weak_ptr<Iface>)) {
  auto* host = dynamic_cast<Host*>(&source);
  if (!host || property != name) return false;
  auto typed = std::dynamic_pointer_cast<Iface>(dest);
  if (!typed) return false;
  (host->*setter)(typed);
  return true;
}

// "view" on a controller is handled first. The rest are tried in order with short-circuit ||, and
// the first pair whose host type, property name and interface all match does the binding.
bool bindBuiltIn(Object& source, std::string_view p, const std::shared_ptr<Object>& dest) {
  if (auto* vc = dynamic_cast<ViewController*>(&source); vc && p == "view") {
    auto v = std::dynamic_pointer_cast<View>(dest);
    if (!v) return false;
    vc->setView(v);
    return true;
  }
  return bindDelegate<TableView, TableViewDataSource>(source, p, "dataSource", dest, &TableView::setDataSource) ||
         bindDelegate<TableView, TableViewDelegate>(source, p, "delegate", dest, &TableView::setDelegate) ||
         bindDelegate<CollectionView, CollectionViewDataSource>(source, p, "dataSource", dest,
                                                                &CollectionView::setDataSource) ||
         bindDelegate<CollectionView, CollectionViewDelegate>(source, p, "delegate", dest,
                                                              &CollectionView::setDelegate) ||
         bindDelegate<PickerView, PickerViewDataSource>(source, p, "dataSource", dest, &PickerView::setDataSource) ||
         bindDelegate<PickerView, PickerViewDelegate>(source, p, "delegate", dest, &PickerView::setDelegate) ||
         bindDelegate<TextField, TextFieldDelegate>(source, p, "delegate", dest, &TextField::setDelegate) ||
         bindDelegate<TextView, TextViewDelegate>(source, p, "delegate", dest, &TextView::setDelegate) ||
         bindDelegate<WebView, WebViewDelegate>(source, p, "delegate", dest, &WebView::setDelegate) ||
         bindDelegate<ScrollView, ScrollViewDelegate>(source, p, "delegate", dest, &ScrollView::setScrollDelegate);
}

}  // namespace

// Three ways, in order: a registered binder anywhere in the source's class chain, then a reflected
// property set through setValueForKey, then the built-in delegate and view bindings. False only
// when all three decline.
bool bindOutlet(Object& source, std::string_view property, const std::shared_ptr<Object>& destination) {
  OutletBinder binder = inheritedEntry(&Registry::outlets, source, property);
  if (binder) {
    binder(source, destination);
    return true;
  }
  if (source.classInfo().find(property)) {
    source.setValueForKey(property, Value(destination));
    return true;
  }
  return bindBuiltIn(source, property, destination);
}

// ---- Loading ----

namespace {

// A non-string value yields nullopt, so the caller leaves that colour unchanged. "clear", "white"
// and "black" are named; any other string goes to Color::fromHexString.
std::optional<Color> colorFrom(const Value& v) {
  const std::string* s = v.string();
  if (!s) return std::nullopt;
  if (*s == "clear") return Color::clear();
  if (*s == "white") return Color::white();
  if (*s == "black") return Color::black();
  return Color::fromHexString(*s);
}

// Only an array of exactly four numbers is used, in Rect's field order, e.g. [0, 0, 320, 44]. Any
// other length leaves the frame untouched.
std::optional<Rect> rectFrom(const Value& v) {
  const Array* a = v.array();
  if (!a || a->size() != 4) return std::nullopt;
  return Rect{(*a)[0].asDouble(), (*a)[1].asDouble(), (*a)[2].asDouble(), (*a)[3].asDouble()};
}

// Missing or unrecognised values return `fallback`; callers pass the view's current alignment, so
// an absent key changes nothing.
TextAlignment alignmentFrom(const Value& v, TextAlignment fallback) {
  std::string s = v.asString();
  if (s == "center") return TextAlignment::center;
  if (s == "right") return TextAlignment::right;
  if (s == "left") return TextAlignment::left;
  return fallback;
}

// One load of one document. It keeps a reference to the document, which must outlive it, and a
// single id table shared by the whole tree, so outlets and actions may name any node, including
// nodes that come later.
class Loader {
 public:
  Loader(const Dictionary& doc, std::shared_ptr<Object> owner) : doc_(doc), owner_(std::move(owner)) {}

  // Any failing top-level node aborts the whole load and drops every object built so far.
  // Connections wait until all nodes exist so that forward ids resolve. awakeFromNib comes last,
  // after outlets and actions are wired. Views were pushed after their subviews, so children wake
  // before their parents.
  std::optional<std::vector<NibObject>> run(const Array& nodes, Error* error) {
    std::vector<NibObject> top;
    for (const Value& n : nodes) {
      auto made = node(n, error);
      if (!made.object) return std::nullopt;
      top.push_back(made);
    }
    if (!connect(error)) return std::nullopt;
    for (auto& v : views_) v->awakeFromNib();
    return top;
  }

  // "owner" always means the owner passed in (null for storyboards), even if a node also declares
  // that id. An unknown id gives nullptr.
  std::shared_ptr<Object> byId(const std::string& id) const {
    if (id == "owner") return owner_;
    auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : it->second;
  }

 private:
  // Always returns false, so callers can write `return fail(...)`. A null `error` just skips the
  // report.
  bool fail(Error* error, const std::string& message) {
    if (error) *error = Error(kNibErrorDomain, 1, Dictionary{{"NSLocalizedDescription", Value(message)}});
    return false;
  }

  // An empty NibObject, whose object is null, signals failure; the error is already set. depth_
  // counts the current nesting, so a node nested 65 levels deep aborts the load. A node without
  // "class" becomes a plain View. The id is recorded before children are built; a duplicate id
  // overwrites the earlier object.
  NibObject node(const Value& n, Error* error) {
    const Dictionary* d = n.dictionary();
    if (!d) {
      fail(error, "a nib object is not a dictionary");
      return {};
    }
    if (++depth_ > 64) {
      fail(error, "nib nested too deeply");
      return {};
    }
    std::string cls = (*d).get("class").asString("View");
    auto obj = createObject(cls);
    if (!obj) {
      fail(error, "unknown class \"" + cls + "\"");
      --depth_;
      return {};
    }
    if (auto id = (*d).get("id").string()) ids_[*id] = obj;
    if (auto view = std::dynamic_pointer_cast<View>(obj)) {
      if (!fillView(*view, *d, error)) {
        --depth_;
        return {};
      }
      views_.push_back(view);
    } else if (auto vc = std::dynamic_pointer_cast<ViewController>(obj)) {
      if (!fillController(vc, *d, error)) {
        --depth_;
        return {};
      }
    }
    // Applied after the typed keys, so a value under "properties" overrides the same attribute set
    // above.
    if (const Dictionary* props = (*d).get("properties").dictionary())
      for (const auto& [k, v] : *props) obj->setValueForKey(k, v);
    --depth_;
    // Carries the class name as written in the document; loadObjectWithClass compares against it.
    return {obj, cls};
  }

  // The root controller id is only queued here, because it may name a node that has not been built
  // yet; connect resolves it.
  bool fillController(const std::shared_ptr<ViewController>& vc, const Dictionary& d, Error* error) {
    if (auto t = d.get("title").string()) vc->setTitle(*t);
    if (const Value* v = d.find("view")) {
      auto made = node(*v, error);
      auto view = std::dynamic_pointer_cast<View>(made.object);
      // A null object means the nested node already failed and reported. A non-view object is
      // reported here.
      if (!view) return made.object ? fail(error, "a controller's view is not a view") : false;
      vc->setView(view);
    }
    if (auto root = d.get("rootViewController").string()) pendingRoots_.emplace_back(vc, *root);
    return true;
  }

  // Only keys present in the node are applied; every other attribute keeps the view's default.
  // Kind-specific keys run before gestures and subviews, so a cell's content view is sized before
  // children are added to it.
  bool fillView(View& v, const Dictionary& d, Error* error) {
    if (auto f = rectFrom(d.get("frame"))) v.setFrame(*f);
    if (d.contains("tag")) v.setTag(d.get("tag").asInt());
    if (d.contains("hidden")) v.setHidden(d.get("hidden").asBool());
    // A present but non-numeric alpha falls back to 1.
    if (d.contains("alpha")) v.setAlpha(d.get("alpha").asDouble(1));
    if (auto c = colorFrom(d.get("backgroundColor"))) v.setBackgroundColor(*c);
    if (d.contains("userInteractionEnabled")) v.setUserInteractionEnabled(d.get("userInteractionEnabled").asBool());
    if (d.contains("clipsToBounds")) v.setClipsToBounds(d.get("clipsToBounds").asBool());
    if (d.contains("autoresizingMask")) v.setAutoresizingMask(static_cast<unsigned>(d.get("autoresizingMask").asInt()));
    if (d.contains("cornerRadius")) v.setCornerRadius(d.get("cornerRadius").asDouble());
    if (d.contains("borderWidth")) v.setBorderWidth(d.get("borderWidth").asDouble());
    if (auto c = colorFrom(d.get("borderColor"))) v.setBorderColor(*c);
    if (auto r = d.get("screenRole").string()) v.setScreenRole(*r);
    // An unrecognised mode name leaves the content mode unchanged.
    if (auto m = d.get("contentMode").string()) {
      static const std::pair<const char*, ContentMode> modes[] = {{"scaleToFill", ContentMode::scaleToFill},
                                                                  {"scaleAspectFit", ContentMode::scaleAspectFit},
                                                                  {"scaleAspectFill", ContentMode::scaleAspectFill},
                                                                  {"center", ContentMode::center},
                                                                  {"topLeft", ContentMode::topLeft}};
      for (auto& [name, mode] : modes)
        if (*m == name) v.setContentMode(mode);
    }
    fillKind(v, d);
    if (const Array* gestures = d.get("gestures").array()) {
      for (const Value& g : *gestures) {
        // Any type other than "longPress", including none at all, gives a tap recognizer. The tap
        // count and press duration are applied only when they are numbers.
        auto kind = g["type"].asString("tap") == "longPress" ? GestureRecognizer::Kind::longPress
                                                             : GestureRecognizer::Kind::tap;
        auto rec = std::make_shared<GestureRecognizer>(kind);
        if (g["taps"].isNumber()) rec->setNumberOfTapsRequired(static_cast<int>(g["taps"].asInt(1)));
        if (g["minimumPressDuration"].isNumber()) rec->setMinimumPressDuration(g["minimumPressDuration"].asDouble());
        // An id lets an action entry name this recognizer as its source.
        if (auto id = g["id"].string()) ids_[*id] = rec;
        v.addGestureRecognizer(rec);
      }
    }
    if (const Array* subs = d.get("subviews").array()) {
      auto* cell = dynamic_cast<TableViewCell*>(&v);
      auto* ccell = dynamic_cast<CollectionViewCell*>(&v);
      // Cells put their subviews into their content view rather than directly into the cell.
      View& parent = cell ? *cell->contentView() : ccell ? *ccell->contentView() : v;
      for (const Value& s : *subs) {
        auto made = node(s, error);
        auto sub = std::dynamic_pointer_cast<View>(made.object);
        if (!sub) return made.object ? fail(error, "a subview is not a view") : false;
        parent.addSubview(sub);
      }
    }
    return true;
  }

  // Each check is an independent cast, so a view matching several types, such as a Button, which
  // is a Control, gets every block that applies.
  void fillKind(View& v, const Dictionary& d) {
    auto num = [&d](const char* k) { return d.get(k).asDouble(); };
    if (auto* l = dynamic_cast<Label*>(&v)) {
      if (auto t = d.get("text").string()) l->setText(*t);
      // When only "bold" is given, the size defaults to 17; e.g. {"bold": true} gives Font(17,
      // true).
      if (d.contains("fontSize") || d.contains("bold")) l->setFont(Font(d.get("fontSize").asDouble(17), d.get("bold").asBool()));
      if (auto c = colorFrom(d.get("textColor"))) l->setTextColor(*c);
      l->setTextAlignment(alignmentFrom(d.get("textAlignment"), l->textAlignment()));
      if (d.contains("numberOfLines")) l->setNumberOfLines(static_cast<int>(d.get("numberOfLines").asInt()));
    }
    if (auto* b = dynamic_cast<Button*>(&v)) {
      if (auto t = d.get("title").string()) b->setTitle(*t);
      if (auto t = d.get("highlightedTitle").string()) b->setTitle(*t, ControlState::highlighted);
      if (auto t = d.get("selectedTitle").string()) b->setTitle(*t, ControlState::selected);
      if (auto c = colorFrom(d.get("titleColor"))) b->setTitleColor(*c);
      if (auto c = colorFrom(d.get("disabledTitleColor"))) b->setTitleColor(*c, ControlState::disabled);
      if (auto i = d.get("image").string()) b->setImage(imageNamed(*i));
      if (auto i = d.get("highlightedImage").string()) b->setImage(imageNamed(*i), ControlState::highlighted);
      if (auto i = d.get("selectedImage").string()) b->setImage(imageNamed(*i), ControlState::selected);
      if (auto i = d.get("backgroundImage").string()) b->setBackgroundImage(imageNamed(*i));
      // Unlike labels, a button's font changes only when "fontSize" is present; "bold" alone is
      // ignored.
      if (d.contains("fontSize")) b->titleLabel()->setFont(Font(num("fontSize"), d.get("bold").asBool()));
    }
    if (auto* c = dynamic_cast<Control*>(&v)) {
      if (d.contains("enabled")) c->setEnabled(d.get("enabled").asBool());
      if (d.contains("selected")) c->setSelected(d.get("selected").asBool());
    }
    if (auto* f = dynamic_cast<TextField*>(&v)) {
      if (auto t = d.get("text").string()) f->setText(*t);
      if (auto t = d.get("placeholder").string()) f->setPlaceholder(*t);
      if (d.contains("fontSize")) f->setFont(Font(num("fontSize")));
      if (auto c = colorFrom(d.get("textColor"))) f->setTextColor(*c);
      f->setTextAlignment(alignmentFrom(d.get("textAlignment"), f->textAlignment()));
      if (d.contains("secureTextEntry")) f->setSecureTextEntry(d.get("secureTextEntry").asBool());
      // An absent or unrecognised name matches no entry and leaves the keyboard type unchanged.
      static const std::pair<const char*, KeyboardType> kinds[] = {
          {"default", KeyboardType::defaultType}, {"numberPad", KeyboardType::numberPad},
          {"decimalPad", KeyboardType::decimalPad}, {"phonePad", KeyboardType::phonePad},
          {"email", KeyboardType::email},           {"url", KeyboardType::url},
          {"ascii", KeyboardType::asciiCapable}};
      for (auto& [name, k] : kinds)
        if (d.get("keyboardType").asString() == name) f->setKeyboardType(k);
      // Unrecognised border styles likewise match nothing and keep the current style.
      static const std::pair<const char*, TextBorderStyle> borders[] = {{"none", TextBorderStyle::none},
                                                                        {"line", TextBorderStyle::line},
                                                                        {"bezel", TextBorderStyle::bezel},
                                                                        {"roundedRect", TextBorderStyle::roundedRect}};
      for (auto& [name, b] : borders)
        if (d.get("borderStyle").asString() == name) f->setBorderStyle(b);
    }
    if (auto* t = dynamic_cast<TextView*>(&v)) {
      if (auto s = d.get("text").string()) t->setText(*s);
      if (d.contains("editable")) t->setEditable(d.get("editable").asBool());
      if (d.contains("fontSize")) t->setFont(Font(num("fontSize")));
    }
    if (auto* i = dynamic_cast<ImageView*>(&v)) {
      if (auto n = d.get("image").string()) {
        i->setImage(imageNamed(*n));
        i->setImageName(*n);
      }
      if (auto n = d.get("highlightedImage").string()) i->setHighlightedImage(imageNamed(*n));
    }
    // Used only when given as exactly two numbers, width then height.
    if (auto* s = dynamic_cast<ScrollView*>(&v)) {
      if (const Array* a = d.get("contentSize").array(); a && a->size() == 2)
        s->setContentSize({(*a)[0].asDouble(), (*a)[1].asDouble()});
      if (d.contains("pagingEnabled")) s->setPagingEnabled(d.get("pagingEnabled").asBool());
      if (d.contains("scrollEnabled")) s->setScrollEnabled(d.get("scrollEnabled").asBool());
      if (d.contains("bounces")) s->setBounces(d.get("bounces").asBool());
    }
    if (auto* t = dynamic_cast<TableView*>(&v)) {
      if (d.contains("rowHeight")) t->setRowHeight(num("rowHeight"));
    }
    if (auto* c = dynamic_cast<TableViewCell*>(&v)) {
      if (auto r = d.get("reuseIdentifier").string()) c->setReuseIdentifier(*r);
      // Unrecognised accessory and selection names set nothing.
      std::string a = d.get("accessoryType").asString();
      if (a == "disclosureIndicator") c->setAccessoryType(TableViewCell::AccessoryType::disclosureIndicator);
      if (a == "checkmark") c->setAccessoryType(TableViewCell::AccessoryType::checkmark);
      if (a == "detailDisclosureButton") c->setAccessoryType(TableViewCell::AccessoryType::detailDisclosureButton);
      std::string s = d.get("selectionStyle").asString();
      if (s == "none") c->setSelectionStyle(TableViewCell::SelectionStyle::none);
      if (s == "gray") c->setSelectionStyle(TableViewCell::SelectionStyle::gray);
      if (s == "default") c->setSelectionStyle(TableViewCell::SelectionStyle::defaultStyle);
      // The frame was already applied by fillView, so the content view takes the cell's document
      // size before subviews arrive.
      c->contentView()->setFrame(c->bounds());
    }
    if (auto* c = dynamic_cast<CollectionViewCell*>(&v)) {
      if (auto r = d.get("reuseIdentifier").string()) c->setReuseIdentifier(*r);
      c->contentView()->setFrame(c->bounds());
    }
    if (auto* s = dynamic_cast<Switch*>(&v); s && d.contains("on")) s->setOn(d.get("on").asBool());
    if (auto* s = dynamic_cast<SegmentedControl*>(&v)) {
      // Segments are appended in document order. The selected index is applied afterwards, so it
      // refers to those segments.
      if (const Array* titles = d.get("segments").array())
        for (const Value& t : *titles) s->insertSegment(t.asString(), s->numberOfSegments());
      if (d.contains("selectedSegmentIndex")) s->setSelectedSegmentIndex(static_cast<int>(d.get("selectedSegmentIndex").asInt()));
    }
    // Minimum and maximum are set before the value, so the value is applied within the document's
    // range.
    if (auto* s = dynamic_cast<Slider*>(&v)) {
      if (d.contains("minimumValue")) s->setMinimumValue(static_cast<float>(num("minimumValue")));
      if (d.contains("maximumValue")) s->setMaximumValue(static_cast<float>(num("maximumValue")));
      if (d.contains("value")) s->setValue(static_cast<float>(num("value")));
    }
    if (auto* p = dynamic_cast<PageControl*>(&v)) {
      if (d.contains("numberOfPages")) p->setNumberOfPages(static_cast<int>(d.get("numberOfPages").asInt()));
      if (d.contains("currentPage")) p->setCurrentPage(static_cast<int>(d.get("currentPage").asInt()));
    }
    if (auto* a = dynamic_cast<ActivityIndicatorView*>(&v)) {
      std::string s = d.get("indicatorStyle").asString();
      if (s == "gray") a->setStyle(ActivityIndicatorView::Style::gray);
      if (s == "white") a->setStyle(ActivityIndicatorView::Style::white);
      if (s == "whiteLarge") a->setStyle(ActivityIndicatorView::Style::whiteLarge);
      if (d.contains("hidesWhenStopped")) a->setHidesWhenStopped(d.get("hidesWhenStopped").asBool());
      // A truthy "animating" starts the indicator at load time, before awakeFromNib.
      if (d.get("animating").asBool()) a->startAnimating();
    }
  }

  // Only NavigationController nodes whose root id names a ViewController get a stack; other
  // entries are skipped silently. rootOf maps each of those navigation controllers to its root for
  // the cycle check below.
  bool connect(Error* error) {
    std::vector<std::pair<std::shared_ptr<NavigationController>, std::shared_ptr<ViewController>>> roots;
    std::map<const ViewController*, const ViewController*> rootOf;
    for (auto& [nav, rootId] : pendingRoots_) {
      auto root = std::dynamic_pointer_cast<ViewController>(byId(rootId));
      auto n = std::dynamic_pointer_cast<NavigationController>(nav);
      if (!n || !root) continue;
      roots.emplace_back(n, root);
      rootOf[n.get()] = root.get();
    }
    // A navigation controller that is its own root, directly or through other
    // navigation controllers, would hold itself: refused before any stack is set.
    for (const auto& [nav, root] : rootOf) {
      // Each chain is followed for at most rootOf.size() steps. If A's root is B and B's root is
      // A, starting from A gives B, then A: that is a cycle, and it fails.
      const ViewController* next = root;
      for (size_t steps = 0; next && steps < rootOf.size(); ++steps) {
        if (next == nav) return fail(error, "a navigation controller is its own root");
        auto it = rootOf.find(next);
        next = it == rootOf.end() ? nullptr : it->second;
      }
    }
    // Each navigation controller starts with its root as its only child.
    for (auto& [nav, root] : roots) nav->setViewControllers({root});
    // An id that names no object is a hard failure. A property nothing can bind only logs a
    // warning and moves on.
    if (const Array* outlets = doc_.get("outlets").array()) {
      for (const Value& o : *outlets) {
        auto source = byId(o["source"].asString());
        auto dest = byId(o["destination"].asString());
        std::string property = o["property"].asString();
        if (!source || !dest) return fail(error, "outlet \"" + property + "\" names an unknown object");
        if (!bindOutlet(*source, property, dest)) {
          log::warning("ui", "outlet \"" + property + "\" not bound on " + source->classInfo().name());
          continue;
        }
        // A controller-to-view outlet is also kept on the controller as a nib outlet name for that
        // view.
        auto controller = std::dynamic_pointer_cast<ViewController>(source);
        if (auto view = std::dynamic_pointer_cast<View>(dest); controller && view)
          controller->recordNibOutlet(property, view);
      }
    }
    if (const Array* actions = doc_.get("actions").array()) {
      for (const Value& a : *actions) {
        auto source = byId(a["source"].asString());
        // An action without "target" goes to the owner.
        auto target = byId(a["target"].asString("owner"));
        std::string action = a["action"].asString();
        if (!source || !target) return fail(error, "action \"" + action + "\" names an unknown object");
        // Captured weakly, so the control or recognizer does not keep its target alive. Once the
        // target is gone the event does nothing, and an action the target does not implement is
        // ignored at event time.
        std::weak_ptr<Object> weakTarget = target;
        if (auto control = std::dynamic_pointer_cast<Control>(source)) {
          // A missing "event" means touch-up-inside. A name that converts to no event bits fails
          // the load.
          unsigned events = control_event::fromName(a["event"].asString("touchUpInside"));
          if (!events) return fail(error, "unknown control event for action \"" + action + "\"");
          control->addTarget(events, [weakTarget, action](Control& sender) {
            if (auto t = weakTarget.lock()) sendAction(*t, action, sender.shared_from_this());
          });
          // The action name is also recorded on the source itself, separately from the closure.
          control->addActionName(action);
        } else if (auto gesture = std::dynamic_pointer_cast<GestureRecognizer>(source)) {
          gesture->addTarget([weakTarget, action](GestureRecognizer& g) {
            if (auto t = weakTarget.lock()) sendAction(*t, action, g.shared_from_this());
          });
          gesture->addActionName(action);
        } else {
          return fail(error, "action \"" + action + "\" from an object that sends none");
        }
      }
    }
    return true;
  }

  // A reference into the caller's document, not a copy.
  const Dictionary& doc_;
  std::shared_ptr<Object> owner_;
  std::map<std::string, std::shared_ptr<Object>> ids_;
  std::vector<std::shared_ptr<View>> views_;
  std::vector<std::pair<std::shared_ptr<ViewController>, std::string>> pendingRoots_;
  // Current nesting level, checked against the limit of 64 in node.
  int depth_ = 0;
};

// Looks up "<name>.json" under `folder` in the main bundle and reports code 2 when it is absent.
// Read and parse failures are reported by those calls themselves.
std::optional<Value> readDocument(const std::string& folder, const std::string& name, Error* error) {
  auto path = Bundle::main()->pathForResource(name, "json", folder);
  if (!path) {
    if (error) *error = Error(kNibErrorDomain, 2, Dictionary{{"NSLocalizedDescription", Value("no " + folder + " " + name)}});
    return std::nullopt;
  }
  auto text = files::readTextFile(*path, error);
  if (!text) return std::nullopt;
  return json::parse(*text, error);
}

}  // namespace

// The document must be a dictionary holding an "objects" array; anything else fails with "no
// objects".
std::optional<std::vector<NibObject>> Nib::loadDocument(const Value& document, const std::shared_ptr<Object>& owner,
                                                        Error* error) {
  const Dictionary* d = document.dictionary();
  const Array* objects = d ? d->get("objects").array() : nullptr;
  if (!objects) {
    if (error) *error = Error(kNibErrorDomain, 1, Dictionary{{"NSLocalizedDescription", Value("no objects")}});
    return std::nullopt;
  }
  Loader loader(*d, owner);
  return loader.run(*objects, error);
}

std::optional<std::vector<NibObject>> Nib::load(const std::string& name, const std::shared_ptr<Object>& owner,
                                                Error* error) {
  auto doc = readDocument("nibs", name, error);
  if (!doc) return std::nullopt;
  return loadDocument(*doc, owner, error);
}

// A top-level object whose class name is written exactly as `className` wins at once. Failing
// that, the last top-level object of a subclass is returned. Nested objects are never considered.
std::shared_ptr<Object> Nib::loadObjectWithClass(std::string_view className, const std::string& nibName) {
  auto objects = load(nibName);
  if (!objects) return nullptr;
  const ClassInfo* target = ClassInfo::named(className);
  std::shared_ptr<Object> sub;
  for (auto& o : *objects) {
    if (o.className == className) return o.object;
    if (target && o.object->classInfo().isSubclassOf(*target)) sub = o.object;
  }
  return sub;
}

// The nib must share its name with a registered or reflectively creatable class, and that class is
// the one looked for.
std::shared_ptr<Object> Nib::loadMainObject(const std::string& nibName) {
  if (!isRegisteredClass(nibName)) return nullptr;
  return loadObjectWithClass(std::string_view(nibName), nibName);
}

// Turns a failure into a logged warning carrying the error's description, and returns whether the
// load worked.
bool loadNibWithOwner(const std::string& name, const std::shared_ptr<Object>& owner) {
  Error error;
  bool ok = Nib::load(name, owner, &error).has_value();
  if (!ok) log::warning("ui", "nib \"" + name + "\": " + error.userInfo.get("NSLocalizedDescription").asString());
  return ok;
}

// Errors are discarded; a missing file, bad JSON or a non-dictionary document all yield nullptr.
std::shared_ptr<Storyboard> Storyboard::named(const std::string& name) {
  auto doc = readDocument("storyboards", name, nullptr);
  if (!doc || !doc->dictionary()) return nullptr;
  return std::make_shared<Storyboard>(std::move(*doc));
}

// Every call builds the whole storyboard afresh from the stored document, so each call returns new
// instances, and every object is built even when one is wanted. By id the lookup goes through the
// loader's id table; since there is no owner, "owner" gives null.
std::shared_ptr<ViewController> Storyboard::instantiate(std::string_view id, bool byStoryboardIdentifier) const {
  const Dictionary* d = document_.dictionary();
  const Array* objects = d ? d->get("objects").array() : nullptr;
  if (!objects) return nullptr;
  Loader loader(*d, nullptr);
  auto made = loader.run(*objects, nullptr);
  if (!made) return nullptr;
  if (!byStoryboardIdentifier) return std::dynamic_pointer_cast<ViewController>(loader.byId(std::string(id)));
  // Index i of `objects` matches index i of `made`, because run pushes exactly one entry per
  // top-level node in order. Only top-level entries are searched, and the first match wins.
  for (size_t i = 0; i < objects->size(); ++i)
    if ((*objects)[i]["storyboardIdentifier"].asString() == id)
      return std::dynamic_pointer_cast<ViewController>((*made)[i].object);
  return nullptr;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() const {
  // "initialViewController" holds a node id, not a storyboard identifier.
  return instantiate(document_["initialViewController"].asString(), false);
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(std::string_view identifier) const {
  return instantiate(identifier, true);
}

// ---- Images ----

namespace {
// Keyed by the name passed to imageNamed; failed lookups are stored too.
std::map<std::string, Image>& imageCache() {
  static std::map<std::string, Image> c;
  return c;
}
}  // namespace

// An empty name returns an empty image without touching the cache. Candidates are tried in order:
// "<name>@2x.png" at scale 2, then ".png", ".jpg" and the bare name at scale 1. Each is looked for
// first in the bundle's "images" folder, then at its root, and the first file that reads and
// decodes wins.
Image imageNamed(const std::string& name) {
  if (name.empty()) return {};
  if (auto it = imageCache().find(name); it != imageCache().end()) return it->second;
  auto bundle = Bundle::main();
  struct Candidate {
    std::string file;
    double scale;
  };
  const Candidate candidates[] = {{name + "@2x.png", 2}, {name + ".png", 1}, {name + ".jpg", 1}, {name, 1}};
  Image image;
  for (const auto& c : candidates) {
    auto path = bundle->pathForResource(c.file, "", "images");
    if (!path) path = bundle->pathForResource(c.file, "");
    if (!path) continue;
    auto bytes = files::readFile(*path);
    if (!bytes) continue;
    // Decoded when first drawn: most of the bundle's pictures (the guide's
    // pages, every screen's art) are held long before they are shown.
    if (auto decoded = graphics::decodeImageOnFirstUse(std::move(*bytes), c.scale)) {
      image = std::move(*decoded);
      break;
    }
  }
  // A name that found nothing caches an empty image, so later calls skip the file search.
  imageCache()[name] = image;
  return image;
}

// Drops every cached image, so the next lookup reads the bundle again.
void clearImageCacheForTesting() { imageCache().clear(); }

}  // namespace platform::ui
