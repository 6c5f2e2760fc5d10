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

void QVHeader::setValueWithXmlNode(const platform::xml::Node& node) {
  if (node.isElement() && node.name() == "succeed") {
    QVXmlBean::setValueWithXmlNode(node);
    const std::string text = node.textContent();
    namespace t = platform::text;
    statesOutcome = t::equalsIgnoreCase(text, "true") || text == "1" || t::equalsIgnoreCase(text, "false") || text == "0";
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

  xml::Node headerElement;
  xml::Node bodyElement;
  for (const xml::Node& child : doc->root().elementChildren()) {
    std::string name = child.name();
    if (platform::text::equalsIgnoreCase(name, "header")) {
      headerElement = child;
    } else if (platform::text::equalsIgnoreCase(name, "body")) {
      bodyElement = child;
    }
    if (headerElement && bodyElement) break;
  }
  if (headerElement && header) *header = QVXmlBean::fromXml<QVHeader>(headerElement);
  if (bodyClass && bodyElement && QVXmlBean::conformsToXmlBean(bodyClass)) {
    return platform::Value(std::shared_ptr<platform::Object>(
        QVXmlBean::createWithXmlRootElement(*bodyClass, bodyElement)));
  }
  if (bodyElement) return platform::Value(bodyElement.textContent());
  return platform::Value();
}
