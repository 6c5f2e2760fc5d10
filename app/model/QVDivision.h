#pragma once
// A node of a tree of administrative divisions, with look-up of its children
// by code and by name.
//
// Invariant: every child in subdivisions() has this division as its
// superDivision(); every code (name) in the code (name) map names a child of
// the list, and of two children sharing a code or a name the map holds the one
// entered last. The parent is held weakly and never coded; the two maps are
// transient and rebuilt whenever the list is set, so decoding restores them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/QVBean.h"

class QVDivision : public QVBean {
 public:
  using List = std::vector<std::shared_ptr<QVDivision>>;
  using Map = std::map<std::string, std::shared_ptr<QVDivision>, std::less<>>;

  std::string code;
  std::string name;
  uint64_t level = 0;
  uint64_t type = 0;
  platform::Value designatedMinorities;  // an array
  std::string stdCode;
  std::string formattedName;

  std::shared_ptr<QVDivision> superDivision() const { return superDivision_.lock(); }
  void setSuperDivision(const std::shared_ptr<QVDivision>& parent) { superDivision_ = parent; }

  // A copy of the list.
  List subdivisions() const { return subdivisions_; }
  void setSubdivisions(const List& list);
  const Map& subdivisionCodeMap() const { return codeMap_; }
  const Map& subdivisionNameMap() const { return nameMap_; }

  std::shared_ptr<QVDivision> subdivisionWithCode(std::string_view code) const;
  std::shared_ptr<QVDivision> subdivisionWithName(std::string_view name) const;
  // Nothing for nullptr or a child already listed; a child of another division moves here.
  void addSubdivision(const std::shared_ptr<QVDivision>& division);
  // index <= the number of children; a larger index appends.
  void insertSubdivision(const std::shared_ptr<QVDivision>& division, size_t index);
  void removeSubdivision(const std::shared_ptr<QVDivision>& division);
  void removeFromSuperDivision();

  const platform::ClassInfo* classForKey(std::string_view key) const override;
  bool isTransientForKey(std::string_view key, QVBeanType type) const override;

  // A copy with the same values. The children are copied too (and belong to
  // the copy), so copying never takes children away from the original.
  std::shared_ptr<QVDivision> copy() const;
  std::shared_ptr<QVBean> copyBean() const override { return copy(); }

  ~QVDivision() override;

  KUVARO_CLASS(QVDivision)

 private:
  std::shared_ptr<QVDivision> self();
  void processBeforeInsertingDivision(const std::shared_ptr<QVDivision>& division);
  void enterInMaps(const std::shared_ptr<QVDivision>& division);

  std::weak_ptr<QVDivision> superDivision_;
  List subdivisions_;
  Map codeMap_;
  Map nameMap_;
};
