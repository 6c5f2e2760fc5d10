#pragma once
// EMV tag definitions: the tag, the display name the packer's error texts
// show, the value type that says how a field becomes bytes, and the length
// rule checked both ways. NLEmvTagTable holds the fixed table the packer
// loads once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

// Value types.
inline constexpr int32_t kNLEmvValueB = 0;     // bytes
inline constexpr int32_t kNLEmvValueCn = 1;    // digits two a byte, F fill on the right
inline constexpr int32_t kNLEmvValueN = 2;     // digits two a byte, zero fill on the left
inline constexpr int32_t kNLEmvValueText = 3;  // GB18030 characters

// Length models.
inline constexpr int32_t kNLEmvLenFixed = 0;
inline constexpr int32_t kNLEmvLenScope = 1;
inline constexpr int32_t kNLEmvLenFree = 2;

class NLEmvTagRef {
 public:
  virtual ~NLEmvTagRef() = default;
  virtual int32_t tag() const = 0;
  virtual const std::string& name() const = 0;
  virtual int32_t tagValueType() const = 0;
  virtual int32_t tagClass() const = 0;
  virtual int32_t tagType() const = 0;
  virtual int32_t lenType() const = 0;
  virtual int32_t fixedLen() const = 0;
  virtual int32_t maxLen() const = 0;
  virtual int32_t minLen() const = 0;
  virtual bool isModelFixedLen() const = 0;
  virtual bool isModelScopeLen() const = 0;
};

class NLEmvTag : public NLEmvTagRef {
 public:
  // Free length.
  static std::shared_ptr<NLEmvTag> initWithTag(int32_t tag, std::string name, int32_t tagValueType);
  // Fixed length.
  static std::shared_ptr<NLEmvTag> initWithTag(int32_t tag, std::string name, int32_t fixLen, int32_t tagValueType);
  // Scope length, both ends inclusive.
  static std::shared_ptr<NLEmvTag> initWithTag(int32_t tag, std::string name, int32_t minLen, int32_t maxLen,
                                               int32_t tagValueType);

  int32_t tag() const override { return tag_; }
  const std::string& name() const override { return name_; }
  int32_t tagValueType() const override { return tagValueType_; }
  int32_t tagClass() const override { return tagClass_; }
  int32_t tagType() const override { return tagType_; }
  int32_t lenType() const override { return lengthModel_; }
  int32_t fixedLen() const override { return fixedLen_; }
  int32_t maxLen() const override { return maxLen_; }
  int32_t minLen() const override { return minLen_; }
  bool isModelFixedLen() const override { return lengthModel_ == kNLEmvLenFixed; }
  bool isModelScopeLen() const override { return lengthModel_ == kNLEmvLenScope; }

  void setTag(int32_t tag);  // normalised, class and type rebuilt
  void setName(std::string name) { name_ = std::move(name); }
  void setTagValueType(int32_t t) { tagValueType_ = t; }
  void setLengthModel(int32_t m) { lengthModel_ = m; }
  void setFixedLen(int32_t l) { fixedLen_ = l; }
  void setMaxLen(int32_t l) { maxLen_ = l; }
  void setMinLen(int32_t l) { minLen_ = l; }

  // "Tag[9F26] Name=应用密文, TagType=0, ValueType=0, Class=2".
  std::string description() const;
  static platform::Bytes tagToBytes(int32_t tag);

 private:
  // Class (top two bits) and constructed flag (bit 0x20) of the first tag byte.
  void build();

  int32_t tag_ = 0;
  std::string name_;
  int32_t tagValueType_ = kNLEmvValueB;
  int32_t tagClass_ = 0;
  int32_t tagType_ = 0;
  int32_t lengthModel_ = kNLEmvLenFree;
  int32_t fixedLen_ = 0;
  int32_t maxLen_ = 0;
  int32_t minLen_ = 0;
};

class NLEmvTagTable {
 public:
  // The table's definitions in loading order; a tag may stand twice, and the
  // later row is the one a map built from the list keeps.
  static std::vector<std::shared_ptr<const NLEmvTag>> initEmvTagsList();
};
