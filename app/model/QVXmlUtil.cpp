#include "app/model/QVXmlUtil.h"

#include "platform/foundation/text.h"
#include "platform/foundation/xml_document.h"

KUVARO_DEFINE_CLASS(QVHeader, QVXmlBean,
    .field("errCode", &QVHeader::errCode)
    .field("errMsg", &QVHeader::errMsg)
    .field("succeed", &QVHeader::succeed)
    .field("timestamp", &QVHeader::timestamp))

const platform::DateFormatter& QVHeader::timestampDateFormatter() {
  static const platform::DateFormatter formatter("yyyyMMddHHmmss");
  return formatter;
}

void QVHeader::settle() {
  statesOutcome = flagStated_ && saysOneThing();
  succeed = statesOutcome && flagTrue_;
}

void QVHeader::markRepeated() {
  QVXmlBean::markRepeated();
  settle();
}

void QVHeader::markBodySaysTwoThings() {
  bodySaysTwoThings = true;
  settle();
}

std::optional<std::string> QVHeader::refusalMessage() const {
  if (!statesOutcome || succeed || errMsg.empty()) return std::nullopt;
  return errMsg;
}

void QVHeader::setValueWithXmlNode(const platform::xml::Node& node) {
  namespace t = platform::text;
  if (node.isElement() && node.name() == "succeed") {
    const std::string text = t::trimBlanks(node.textContent());
    const bool saysTrue = t::equalsIgnoreCase(text, "true") || text == "1";
    const bool saysFalse = t::equalsIgnoreCase(text, "false") || text == "0";
    const bool states = saysTrue || saysFalse;
    // A second one counts only when it says what the first said.
    if (!succeedRead_) {
      flagStated_ = states;
      flagTrue_ = saysTrue;
    } else if (!states || !flagStated_ || saysTrue != flagTrue_) {
      outcomeContradicted = true;
    }
    succeedRead_ = true;
    settle();
    return;
  }
  if (node.isElement() && node.name() == "errMsg") {
    std::string text = t::trimBlanks(node.textContent());
    if (messageRead_ && text != errMsg) messagesDiffer = true;
    messageRead_ = true;
    errMsg = std::move(text);
    settle();
    return;
  }
  if (node.isElement() && node.name() == "errCode") {
    errCode = t::trimBlanks(node.textContent());
    return;
  }
  // Only the exact name: a "timestamp" element goes through the general rule
  // (milliseconds since 1970).
  if (!node.isElement() || node.name() != "timeStamp") {
    QVXmlBean::setValueWithXmlNode(node);
    return;
  }
  std::string text = platform::text::trim(node.textContent());
  std::optional<platform::Date> date;
  if (platform::text::utf16Length(text) == 14) date = timestampDateFormatter().date(text);
  timestamp = date.value_or(platform::Date{});
}

platform::Value QVXmlUtil::objectWithData(std::string_view data, std::shared_ptr<QVHeader>* header,
                                          const platform::ClassInfo* bodyClass, platform::Error* error) {
  namespace xml = platform::xml;
  auto doc = xml::Document::parse(data, {.noBlanks = true, .mergeCdata = true}, error);
  if (!doc) return platform::Value();

  // Every child of the root is looked at: a header after the body, or a
  // second one before it, is the reply saying two things, and neither half
  // may decide; so is a second body, whichever of the two is read, and a
  // body whose deciding texts differ (the screen would go on with one of
  // them: an order, a reference). The body is the last one before both were
  // seen.
  xml::Node headerElement;
  xml::Node bodyElement;
  bool headerRepeated = false;
  bool bodyRepeated = false;
  for (const xml::Node& child : doc->root().elementChildren()) {
    std::string name = child.name();
    if (platform::text::equalsIgnoreCase(name, "header")) {
      headerRepeated = headerRepeated || headerElement;
      if (!headerElement) headerElement = child;
    } else if (platform::text::equalsIgnoreCase(name, "body")) {
      bodyRepeated = bodyRepeated || bodyElement;
      if (!(headerElement && bodyElement)) bodyElement = child;
    }
  }
  std::shared_ptr<QVXmlBean> body;
  const bool asBean = bodyClass && bodyElement && QVXmlBean::conformsToXmlBean(bodyClass);
  if (asBean) {
    body = QVXmlBean::createWithXmlRootElement(*bodyClass, bodyElement);
    if (body && bodyRepeated) body->markRepeated();
  }
  if (headerElement && header) {
    *header = QVXmlBean::fromXml<QVHeader>(headerElement);
    if (*header && headerRepeated) (*header)->markRepeated();
    if (*header && (bodyRepeated || (body && !body->saysOneThing()))) (*header)->markBodySaysTwoThings();
  }
  if (asBean) return platform::Value(std::shared_ptr<platform::Object>(std::move(body)));
  if (bodyElement) return platform::Value(bodyElement.textContent());
  return platform::Value();
}
