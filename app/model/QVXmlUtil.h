#pragma once
// The reply envelope of the payment server: an XML document whose root holds
// a header element and a body element (names matched without regard to case).
// The header becomes a QVHeader; the body a bean of the class the request asked
// for, or its text. Each of them says one thing only when the root holds no
// second one (QVXmlBean::saysOneThing).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/QVBean.h"
#include "platform/foundation/date_format.h"

// The header of every server reply. Its texts are read without the blanks
// around them (a pretty-printed reply puts newlines there). Whether the reply
// says one thing is kept beside them: what a reply must say to decide is
// written once, in QVRequestManager's outcome rule, and rests on saysOneThing.
class QVHeader : public QVXmlBean {
 public:
  std::string errCode;
  // The message for the user; for the WeChat interfaces a result code ("00",
  // "W0" ...). The last "errMsg" element's.
  std::string errMsg;
  // True for "true" in any letter case or exactly "1", when the header says
  // one thing (saysOneThing); false otherwise.
  bool succeed = false;
  // The header has a "succeed" element that says true ("true" in any letter
  // case, "1") or false ("false" in any letter case, "0"), and says one
  // thing. A header without one, or whose "succeed" says neither, states no
  // outcome: `succeed` is then false, but nothing was refused.
  bool statesOutcome = false;
  // What makes a header say two things: two "succeed" elements that do not
  // state the same outcome (outcomeContradicted), two "errMsg" elements whose
  // texts differ (messagesDiffer), a second header element in the reply
  // (repeated: QVXmlUtil sets it). A header speaks for its reply: one whose
  // body says two things (a second body element, or a text a decision rests
  // on stated twice with texts that differ: bodySaysTwoThings, set by
  // QVXmlUtil) says two things too.
  bool outcomeContradicted = false;
  bool messagesDiffer = false;
  bool bodySaysTwoThings = false;
  // The server's time from "timeStamp"; the zero date when absent or unreadable.
  platform::Date timestamp;

  // The reply had this one header, and neither it nor the reply's body says
  // anything twice over in ways that differ. Only such a header can decide
  // anything.
  bool saysOneThing() const override {
    return QVXmlBean::saysOneThing() && !outcomeContradicted && !messagesDiffer && !bodySaysTwoThings;
  }
  // The server's message of a header that plainly refuses (it says one
  // thing, and its "succeed" says false); none for any other header, whose
  // message no screen may show as the server's reason.
  std::optional<std::string> refusalMessage() const;
  // A second header element was found in the reply: the header says two
  // things, so it states no outcome and `succeed` is false.
  void markRepeated() override;
  // The reply's body says two things: so does the header, as markRepeated.
  void markBodySaysTwoThings();

  bool hasTimestamp() const { return timestamp != platform::Date{}; }

  // "yyyyMMddHHmmss", 24-hour clock, the device's time zone; one shared instance.
  static const platform::DateFormatter& timestampDateFormatter();

  void setValueWithXmlNode(const platform::xml::Node& node) override;

  KUVARO_CLASS(QVHeader)

 private:
  // statesOutcome and succeed, from what the "succeed" elements said and
  // whether the header says one thing.
  void settle();

  bool succeedRead_ = false;  // a "succeed" element came before
  bool flagStated_ = false;   // the first said true or false
  bool flagTrue_ = false;     // the first said true
  bool messageRead_ = false;  // an "errMsg" element came before
};

class QVXmlUtil {
 public:
  // Reads a reply. Unreadable data or a document without a root: a null
  // result, the header place untouched, the reader's error. Otherwise the
  // header place gets a QVHeader when the reply has a header element (and
  // keeps its value when not): the first one's, marked repeated when the
  // root holds another (every child of the root is looked at), and marked as
  // speaking for a body that says two things when the root holds another body
  // element or the bean made of the body says two things; the result is a
  // bean of bodyClass made from the body element when bodyClass is an XML
  // bean class, marked repeated when the root holds another body element,
  // else the body element's text, or null without a body element.
  // Header and body names match without regard to case.
  static platform::Value objectWithData(std::string_view data, std::shared_ptr<QVHeader>* header,
                                        const platform::ClassInfo* bodyClass, platform::Error* error = nullptr);

  template <typename T>
  static std::shared_ptr<T> beanWithData(std::string_view data, std::shared_ptr<QVHeader>* header,
                                         platform::Error* error = nullptr) {
    return std::dynamic_pointer_cast<T>(objectWithData(data, header, &T::staticClass(), error).object());
  }
};
