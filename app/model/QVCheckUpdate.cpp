/*
 * Registers the reflected fields of both beans so the XML base can fill them by name.
 * keyWithXmlNode sends the reply's "items" element whose id is "mobileChargeAmount" to the list
 * field. classForKey tells the base to build that list's elements as QVMobileChargeAmountItem.
 */
#include "app/model/QVCheckUpdate.h"

KUVARO_DEFINE_CLASS(QVMobileChargeAmountItem, QVXmlBean,
    .field("price", &QVMobileChargeAmountItem::price)
    .field("amount", &QVMobileChargeAmountItem::amount))

KUVARO_DEFINE_CLASS(QVCheckUpdate, QVXmlBean,
    .field("version", &QVCheckUpdate::version)
    .field("verDesc", &QVCheckUpdate::verDesc)
    .field("downFlag", &QVCheckUpdate::downFlag)
    .field("loginPubkey", &QVCheckUpdate::loginPubkey)
    .field("hsmMerKeyGroup", &QVCheckUpdate::hsmMerKeyGroup)
    .field("mobileChargeAmountItems", &QVCheckUpdate::mobileChargeAmountItems))

std::string QVCheckUpdate::keyWithXmlNode(const platform::xml::Node& node) const {
  // Any other node, including an "items" element with a different id, gets the base mapping.
  if (node.name() == "items" && node.attribute("id") == "mobileChargeAmount") return "mobileChargeAmountItems";
  return QVXmlBean::keyWithXmlNode(node);
}

const platform::ClassInfo* QVCheckUpdate::classForKey(std::string_view key) const {
  // Every other key answers nullptr.
  return key == "mobileChargeAmountItems" ? &QVMobileChargeAmountItem::staticClass() : nullptr;
}
