/*
 * Field table of the WeChat order reply. Its reader takes referenceNo and unifiedPayUrl trimmed,
 * and every other element goes through the general rule.
 */
#include "app/model/QVWeChatResponse.h"

KUVARO_DEFINE_CLASS(QVWeChatResponse, QVXmlBean,
    .field("succeed", &QVWeChatResponse::succeed)
    .field("errMsg", &QVWeChatResponse::errMsg)
    .field("referenceNo", &QVWeChatResponse::referenceNo)
    .field("unifiedPayUrl", &QVWeChatResponse::unifiedPayUrl)
    .field("errCode", &QVWeChatResponse::errCode))

void QVWeChatResponse::setValueWithXmlNode(const platform::xml::Node& node) {
  // A node taken as referenceNo is not also tried as unifiedPayUrl, and only a node neither call
  // takes falls to the base reader.
  if (!readTrimmed(node, "referenceNo", referenceNo) && !readTrimmed(node, "unifiedPayUrl", unifiedPayUrl))
    QVXmlBean::setValueWithXmlNode(node);
}
