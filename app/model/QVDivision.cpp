/*
 * Keeps a tree of divisions consistent. Every way in (addSubdivision, insertSubdivision,
 * setSubdivisions) first detaches a child from its former parent. It then points the child's weak
 * parent link at this division through self() and enters the child in the code and name maps;
 * removeSubdivision undoes all three. The registration below exposes the list as an object-array
 * property whose setter goes through setSubdivisions. It exposes the two maps as read-only values
 * that isTransientForKey keeps out of coding, so decoding the list alone rebuilds them.
 */
#include "app/model/QVDivision.h"

#include <algorithm>

using platform::Property;
using platform::PropertyKind;
using platform::Value;

namespace {

// Builds a dictionary with the map's keys, each value holding the child division as an object;
// only the two map properties use it.
Value mapValue(const QVDivision::Map& map) {
  platform::Dictionary d;
  for (const auto& [key, child] : map) d.set(key, Value(std::shared_ptr<platform::Object>(child)));
  return Value(std::move(d));
}

// The list goes through setSubdivisions so that parents and maps follow it;
// the two maps are read-only views of it.
Property subdivisionsProperty() {
  Property p;
  p.name = "subdivisions";
  p.kind = PropertyKind::ObjectArray;
  // Names QVDivision as the element class of the array, for code that must create elements of this
  // property.
  p.elementClassResolver = [] { return &QVDivision::staticClass(); };
  p.get = [](const platform::Object& o) -> Value {
    Value v;
    // An object that is not a division reads as a null Value rather than an empty array.
    if (auto* d = dynamic_cast<const QVDivision*>(&o)) {
      platform::Array items;
      for (const auto& child : d->subdivisions()) items.emplace_back(std::shared_ptr<platform::Object>(child));
      v = Value(std::move(items));
    }
    return v;
  };
  p.set = [](platform::Object& o, const Value& v) {
    auto* d = dynamic_cast<QVDivision*>(&o);
    // A value that is neither null nor an array leaves the list untouched; null clears it, since
    // the loop below adds nothing and setSubdivisions receives an empty list.
    if (!d || (!v.isNull() && !v.isArray())) return;
    QVDivision::List list;
    if (const platform::Array* a = v.array()) {
      for (const Value& e : *a) {
        // Elements that are not divisions are dropped without notice, so the list set can be
        // shorter than the array given.
        if (auto child = std::dynamic_pointer_cast<QVDivision>(e.object())) list.push_back(std::move(child));
      }
    }
    d->setSubdivisions(list);
  };
  return p;
}

Property mapProperty(std::string name, bool byCode) {
  Property p;
  p.name = std::move(name);
  p.kind = PropertyKind::Value;
  p.typeName = "Value";
  // No setter is given: the maps are only derived from the list. byCode chooses the code map over
  // the name map, and a non-division object reads as null.
  p.get = [byCode](const platform::Object& o) -> Value {
    auto* d = dynamic_cast<const QVDivision*>(&o);
    if (!d) return Value();
    return mapValue(byCode ? d->subdivisionCodeMap() : d->subdivisionNameMap());
  };
  return p;
}

}  // namespace

// copy() walks these properties but skips subdivisions, and the two map properties have no setter,
// so a copy receives only the plain fields this way.
KUVARO_DEFINE_CLASS(QVDivision, QVBean,
    .field("code", &QVDivision::code)
    .field("name", &QVDivision::name)
    .property(subdivisionsProperty())
    .field("level", &QVDivision::level)
    .field("type", &QVDivision::type)
    .field("designatedMinorities", &QVDivision::designatedMinorities)
    .field("stdCode", &QVDivision::stdCode)
    .field("formattedName", &QVDivision::formattedName)
    .property(mapProperty("subdivisionCodeMap", true))
    .property(mapProperty("subdivisionNameMap", false)))

QVDivision::~QVDivision() {
  // Children outlive a dropped parent without a dangling parent.
  for (const auto& child : subdivisions_) child->superDivision_.reset();
}

// Null when this division is not owned by a shared_ptr; children inserted then get an empty parent
// link.
std::shared_ptr<QVDivision> QVDivision::self() {
  return std::dynamic_pointer_cast<QVDivision>(weak_from_this().lock());
}

// Tells the coder that only the subdivisions key holds divisions; every other key has no declared
// class.
const platform::ClassInfo* QVDivision::classForKey(std::string_view key) const {
  return key == "subdivisions" ? &QVDivision::staticClass() : nullptr;
}

// The maps are transient for every bean type, since setSubdivisions rebuilds them from the list.
bool QVDivision::isTransientForKey(std::string_view key, QVBeanType) const {
  return key == "subdivisionCodeMap" || key == "subdivisionNameMap";
}

// Exact match only; empty codes are never entered, so looking up an empty code gives nullptr.
std::shared_ptr<QVDivision> QVDivision::subdivisionWithCode(std::string_view c) const {
  auto it = codeMap_.find(c);
  return it == codeMap_.end() ? nullptr : it->second;
}

std::shared_ptr<QVDivision> QVDivision::subdivisionWithName(std::string_view n) const {
  auto it = nameMap_.find(n);
  return it == nameMap_.end() ? nullptr : it->second;
}

// A later child with the same code or name overwrites the earlier entry, which is how the map
// holds the one entered last.
void QVDivision::enterInMaps(const std::shared_ptr<QVDivision>& division) {
  if (!division->code.empty()) codeMap_[division->code] = division;
  if (!division->name.empty()) nameMap_[division->name] = division;
}

// A child of another division is removed from there first, which also drops its entries from the
// old parent's maps; a child already pointing here is not detached.
void QVDivision::processBeforeInsertingDivision(const std::shared_ptr<QVDivision>& division) {
  auto me = self();
  if (division->superDivision() != me) {
    division->removeFromSuperDivision();
    division->superDivision_ = me;
  }
  enterInMaps(division);
}

void QVDivision::addSubdivision(const std::shared_ptr<QVDivision>& division) {
  insertSubdivision(division, subdivisions_.size());
}

void QVDivision::insertSubdivision(const std::shared_ptr<QVDivision>& division, size_t index) {
  // Null and this division itself are refused, and a child already listed stays where it is rather
  // than moving to index.
  if (!division || division.get() == this) return;
  if (std::find(subdivisions_.begin(), subdivisions_.end(), division) != subdivisions_.end()) return;
  processBeforeInsertingDivision(division);
  // Clamped: with 3 children, index 7 becomes 3, an append.
  index = std::min(index, subdivisions_.size());
  subdivisions_.insert(subdivisions_.begin() + static_cast<std::ptrdiff_t>(index), division);
}

void QVDivision::removeSubdivision(const std::shared_ptr<QVDivision>& division) {
  auto it = std::find(subdivisions_.begin(), subdivisions_.end(), division);
  // A division not found in this list is ignored, even if its parent link points here.
  if (!division || it == subdivisions_.end()) return;
  division->superDivision_.reset();
  // Only the map entries that point at this child: another child may share its code or name.
  if (auto c = codeMap_.find(division->code); c != codeMap_.end() && c->second == division) codeMap_.erase(c);
  if (auto n = nameMap_.find(division->name); n != nameMap_.end() && n->second == division) nameMap_.erase(n);
  // The iterator from the find is still valid, because only the maps changed since.
  subdivisions_.erase(it);
}

void QVDivision::removeFromSuperDivision() {
  if (auto parent = superDivision()) {
    // The parent is kept in a local for the call, and the shared pointer to this division is what
    // removeSubdivision compares against its list.
    parent->removeSubdivision(std::dynamic_pointer_cast<QVDivision>(weak_from_this().lock()));
  }
}

void QVDivision::setSubdivisions(const List& list) {
  // An equal list in the same order already has the right parents and maps.
  if (list == subdivisions_) return;
  // Old children are detached whether the list is replaced or cleared.
  for (const auto& child : subdivisions_) child->superDivision_.reset();
  // old keeps the former children alive until return, so children left out of the new list are
  // released only after it is built.
  List old = std::move(subdivisions_);
  subdivisions_.clear();
  codeMap_.clear();
  nameMap_.clear();
  auto me = self();
  for (const auto& child : list) {
    // Null entries, this division and repeats within the list are skipped, as in
    // insertSubdivision.
    if (!child || child.get() == this) continue;
    if (std::find(subdivisions_.begin(), subdivisions_.end(), child) != subdivisions_.end()) continue;
    // Former children already had their parent cleared above, so they are re-parented without
    // removeFromSuperDivision reaching this list.
    if (child->superDivision() != me) {
      child->removeFromSuperDivision();
      child->superDivision_ = me;
    }
    subdivisions_.push_back(child);
    enterInMaps(child);
  }
}

// Plain fields are carried over through the property getters and setters, and children are copied
// depth-first. A child's copy first points at the original parent, but removeFromSuperDivision
// there finds nothing, so setSubdivisions moves it to the copy and leaves the original's list
// intact.
std::shared_ptr<QVDivision> QVDivision::copy() const {
  auto out = std::make_shared<QVDivision>();
  for (const Property& p : staticClass().ownProperties()) {
    if (p.get && p.set && p.name != "subdivisions") p.set(*out, p.get(*this));
  }
  // The copy points at the original's parent without appearing in that parent's list.
  out->superDivision_ = superDivision_;
  List children;
  for (const auto& child : subdivisions_) children.push_back(child->copy());
  out->setSubdivisions(children);
  return out;
}
