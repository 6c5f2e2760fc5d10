#pragma once
// Beans: the app's model objects (reply bodies, the reply header, the merchant,
// log records, reference data). They declare their data in a property table
// (KUVARO_CLASS / KUVARO_DEFINE_CLASS) and are coded by walking it: to and from
// JSON values, keyed archives and the XML of a server reply.
//
// The walk codes each class of the chain base first, each class's own
// properties in declaration order. A property takes part when it is writable
// (a table entry without a setter is read-only), the bean does not call it
// transient for the coding in progress, and it is not custom-coded (then the
// bean's valueForKey/setValueForKey hooks do the work). Weak references are
// never table entries, so they are never coded.
//
// Hooks a bean class overrides:
//   classForKey           the bean class of a property's elements (arrays) or value
//   isTransientForKey     leave a property out of one kind of coding
//   isCustomForKey        the bean codes this property itself
//   keyWithXmlNode        (QVXmlBean) the property an XML element fills

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/QVJsonObject.h"
#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/foundation/xml_document.h"

// The coding in progress, as the hooks see it.
enum class QVBeanType : unsigned { Json = 1, KeyedArchive = 2, Xml = 4 };

class QVBean : public QVJsonObject {
  KUVARO_CLASS(QVBean)

  // ---- hooks
  virtual const platform::ClassInfo* classForKey(std::string_view key) const;
  virtual bool isTransientForKey(std::string_view key, QVBeanType type) const;
  virtual bool isCustomForKey(std::string_view key, QVBeanType type) const;
  // The value written for a custom-coded property, and where a decoded one goes.
  using platform::Object::setValueForKey;
  using platform::Object::valueForKey;
  virtual platform::Value valueForKey(std::string_view key, QVBeanType type) const;
  virtual void setValueForKey(const platform::Value& value, std::string_view key, QVBeanType type);

  // ---- JSON (keys are property names; dates travel as milliseconds since 1970)
  // Fills the bean from a JSON dictionary; properties it does not mention keep
  // their zero values.
  void initWithJsonValue(const platform::Dictionary& json) override;
  virtual void encodeWithJsonValueContainer(platform::Dictionary& container) const;
  // A new dictionary filled by encodeWithJsonValueContainer.
  platform::Dictionary jsonValue() const override;

  // ---- keyed archive (the coder is the dictionary of one bean's coded values)
  virtual void initWithCoder(const platform::Dictionary& coder);
  virtual void encodeWithCoder(platform::Dictionary& coder) const;

  // A copy for beans that support copying; nullptr for the others.
  virtual std::shared_ptr<QVBean> copyBean() const { return nullptr; }

  // ---- the walk itself, for one class of the chain
  void encodePropertiesWithJsonValueContainer(platform::Dictionary& container,
                                              const platform::ClassInfo& cls) const;
  void decodePropertiesWithJsonValue(const platform::Dictionary& json, const platform::ClassInfo& cls);
  void encodePropertiesWithCoder(platform::Dictionary& coder, const platform::ClassInfo& cls) const;
  void decodePropertiesWithDecoder(const platform::Dictionary& coder, const platform::ClassInfo& cls);
  // Every writable property the class declares: the target's value becomes
  // the receiver's (shallow: objects are shared).
  void copyPropertiesTo(QVBean& target, const platform::ClassInfo& cls) const;
  // The same with copies: values are copied, beans that support copying are
  // copied, other beans leave the target's property as it is.
  void deepCopyPropertiesTo(QVBean& target, const platform::ClassInfo& cls) const;

  // A new bean of a class derived from QVBean; nullptr for any other class.
  static std::shared_ptr<QVBean> create(const platform::ClassInfo& cls);
  static bool conformsToJsonObject(const platform::ClassInfo* cls);

 private:
  // Walks the chain from the first class below QVBean down to this object's class.
  template <typename Fn> void forEachClassInChain(Fn&& fn) const;
};

// Root of the beans read from the XML of a server reply.
class QVXmlBean : public QVBean {
  KUVARO_CLASS(QVXmlBean)

  // Fills the bean from the child elements of `element` (plain init first).
  virtual void initWithXmlRootElement(const platform::xml::Node& element);
  void decodePropertiesWithXmlNode(const platform::xml::Node& element);
  // Reads one child node into the matching property (non-elements are ignored).
  virtual void setValueWithXmlNode(const platform::xml::Node& node);
  // The property an element fills: its element name; "" for none.
  virtual std::string keyWithXmlNode(const platform::xml::Node& node) const;
  // Beans are never written as XML.
  std::string xmlString() const { return {}; }

  // Whether the element the bean was made from says one thing: it stood
  // alone in the reply (QVXmlUtil marks a header or a body beside a second
  // one, markRepeated), and no text a decision rests on (read with
  // readTrimmed) was stated twice with texts that differ. What a reply must
  // say to decide is written once, in QVRequestManager's outcome rule, and
  // rests on this.
  virtual bool saysOneThing() const { return !repeated && !decidingTextsDiffer; }
  // The reply held a second element of this one's kind.
  virtual void markRepeated() { repeated = true; }
  bool repeated = false;
  // An element read with readTrimmed came twice, the texts (without the
  // blanks around them) not the same; the field keeps the last.
  bool decidingTextsDiffer = false;

  static bool conformsToXmlBean(const platform::ClassInfo* cls);
  // A new bean of the class made from the element; nullptr when the class is
  // not an XML bean.
  static std::shared_ptr<QVXmlBean> createWithXmlRootElement(const platform::ClassInfo& cls,
                                                            const platform::xml::Node& element);
  template <typename T>
  static std::shared_ptr<T> fromXml(const platform::xml::Node& element) {
    return std::dynamic_pointer_cast<T>(createWithXmlRootElement(T::staticClass(), element));
  }

 protected:
  // For a bean whose text a decision rests on (an order id, a balance, a
  // reference): when `node` is the element `name`, reads its text into
  // `field` without the blanks around it (a pretty-printed reply puts
  // newlines there; a blank of any script, the ideographic space among them,
  // is no content) and says true; false for any other node. An element of
  // that name read before with another text sets decidingTextsDiffer.
  bool readTrimmed(const platform::xml::Node& node, std::string_view name, std::string& field);

 private:
  std::vector<std::string> trimmedRead_;  // the names readTrimmed has read
};

// Keyed archives of beans, in the platform's archive format. Each bean in the
// value is stored with its class name and the values its encodeWithCoder
// wrote, so the hooks decide what is kept; plain values and other objects are
// stored as they are.
namespace QVKeyedArchiver {
platform::Bytes archivedDataWithRootObject(const platform::Value& root, platform::Error* error = nullptr);
}  // namespace QVKeyedArchiver

namespace QVKeyedUnarchiver {
// nullopt and an Error for a bad archive. A stored bean whose class is unknown
// (or no bean class) comes back as null.
std::optional<platform::Value> unarchiveObjectWithData(const platform::Bytes& data,
                                                       platform::Error* error = nullptr);
template <typename T>
std::shared_ptr<T> unarchiveBean(const platform::Bytes& data, platform::Error* error = nullptr) {
  auto value = unarchiveObjectWithData(data, error);
  return value ? std::dynamic_pointer_cast<T>(value->object()) : nullptr;
}
}  // namespace QVKeyedUnarchiver
