/*
 * Registers the fields of three reply beans and gives each its own filling step. The sale and
 * balance replies trim one element's text before the generic XML filling would take it, and every
 * other element still goes through that filling. The order-detail slip is filled from a JSON
 * dictionary by walking its class's string properties instead.
 */
#include "app/model/QVPayResponse.h"

#include "app/util/QVValueUtil.h"
#include "platform/foundation/text.h"

KUVARO_DEFINE_CLASS(QVPayResponse, QVXmlBean,
    .field("amount", &QVPayResponse::amount)
    .field("bjournal", &QVPayResponse::bjournal)
    .field("cardNo", &QVPayResponse::cardNo)
    .field("divNo", &QVPayResponse::divNo)
    .field("orderId", &QVPayResponse::orderId)
    .field("posMid", &QVPayResponse::posMid)
    .field("terminalNo", &QVPayResponse::terminalNo)
    .field("transTime", &QVPayResponse::transTime)
    .field("transType", &QVPayResponse::transType)
    .field("type", &QVPayResponse::type))

KUVARO_DEFINE_CLASS(QVBalanceResponse, QVXmlBean,
    .field("accType", &QVBalanceResponse::accType)
    .field("balance", &QVBalanceResponse::balance)
    .field("bananceType", &QVBalanceResponse::bananceType)
    .field("bankName", &QVBalanceResponse::bankName)
    .field("cardName", &QVBalanceResponse::cardName)
    .field("cardNo", &QVBalanceResponse::cardNo)
    .field("currencyType", &QVBalanceResponse::currencyType))

KUVARO_DEFINE_CLASS(QVAC0001QueryResponse, QVXmlBean,
    .field("CARD_TYPE", &QVAC0001QueryResponse::CARD_TYPE)
    .field("ACQ_MERCHANT_NO", &QVAC0001QueryResponse::ACQ_MERCHANT_NO)
    .field("ACCOUNT_NO", &QVAC0001QueryResponse::ACCOUNT_NO)
    .field("F23", &QVAC0001QueryResponse::F23)
    .field("TRANS_TIME", &QVAC0001QueryResponse::TRANS_TIME)
    .field("ACQ_BATCH_NO", &QVAC0001QueryResponse::ACQ_BATCH_NO)
    .field("F55", &QVAC0001QueryResponse::F55)
    .field("ACQ_TERMINAL_NO", &QVAC0001QueryResponse::ACQ_TERMINAL_NO)
    .field("ACQ_AUTH_NO", &QVAC0001QueryResponse::ACQ_AUTH_NO)
    .field("TRANS_TYPE", &QVAC0001QueryResponse::TRANS_TYPE)
    .field("ACQ_MERCHANT_NAME", &QVAC0001QueryResponse::ACQ_MERCHANT_NAME)
    .field("TRANS_AMOUNT", &QVAC0001QueryResponse::TRANS_AMOUNT)
    .field("F44", &QVAC0001QueryResponse::F44)
    .field("ACQ_SERIAL_NO", &QVAC0001QueryResponse::ACQ_SERIAL_NO)
    .field("ACQ_REFERENCE_NO", &QVAC0001QueryResponse::ACQ_REFERENCE_NO)
    .field("ACQ_ENNAME", &QVAC0001QueryResponse::ACQ_ENNAME))

void QVPayResponse::setValueWithXmlNode(const platform::xml::Node& node) {
  // When readTrimmed handles the node, the generic setter is skipped; every other element is set
  // by the base class under its own name.
  if (!readTrimmed(node, "orderId", orderId)) QVXmlBean::setValueWithXmlNode(node);
}

void QVBalanceResponse::setValueWithXmlNode(const platform::xml::Node& node) {
  // Same split as the sale reply, with balance as the one trimmed element.
  if (!readTrimmed(node, "balance", balance)) QVXmlBean::setValueWithXmlNode(node);
}

void QVAC0001QueryResponse::fillWithOrderDetail(const platform::Dictionary& reply) {
  auto text = [&reply](std::string_view key) {
    // Anything QVStringOrEmpty does not leave as text becomes "".
    platform::Value v = QVStringOrEmpty(reply.get(key));
    return v.isString() ? *v.string() : std::string();
  };
  // Walks the registered properties, so a field added to the class definition is filled too; only
  // string properties are taken.
  for (const platform::Property* p : classInfo().properties()) {
    if (p->kind != platform::PropertyKind::String) continue;
    std::string value = text(p->name);
    // Example: a reply holding "f55" but no usable "F55" fills F55 from the lower-case key; other
    // fields have no fallback.
    if (value.empty() && (p->name == "F23" || p->name == "F44" || p->name == "F55")) {
      value = text(platform::text::toLower(p->name));
    }
    // Each string property is written, even with "", so a second fill clears entries the new reply
    // lacks.
    p->set(*this, platform::Value(value));
  }
}
