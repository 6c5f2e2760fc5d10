/*
 * Registers the fields of the withdrawal and settlement reply beans and names, for each, the class
 * built for every child of its items list: trade items for the three withdrawal beans, settlement
 * records for the settlement list. A trade and a settlement record each accept nested items of
 * their own kind. recompute rewrites one settlement record's shown figures from its paid-out
 * amount, fee and rate.
 */
#include "app/model/QVRecordResponses.h"

using platform::ClassInfo;

KUVARO_DEFINE_CLASS(QVTimelyExtract, QVXmlBean,
    .field("totalPage", &QVTimelyExtract::totalPage)
    .field("currPage", &QVTimelyExtract::currPage)
    .field("amount", &QVTimelyExtract::amount)
    .field("orderId", &QVTimelyExtract::orderId)
    .field("payCardNo", &QVTimelyExtract::payCardNo)
    .field("transTime", &QVTimelyExtract::transTime)
    .field("payStatus", &QVTimelyExtract::payStatus)
    .field("id", &QVTimelyExtract::id)
    .field("items", &QVTimelyExtract::items))

const ClassInfo* QVTimelyExtract::classForKey(std::string_view key) const {
  // Self-referential: a trade's items are trades as well.
  return key == "items" ? &QVTimelyExtract::staticClass() : nullptr;
}

KUVARO_DEFINE_CLASS(QVTimelyExtractResponse, QVXmlBean,
    .field("currPage", &QVTimelyExtractResponse::currPage)
    .field("totalPage", &QVTimelyExtractResponse::totalPage)
    .field("t0Flag", &QVTimelyExtractResponse::t0Flag)
    .field("allCount", &QVTimelyExtractResponse::allCount)
    .field("usableLimit", &QVTimelyExtractResponse::usableLimit)
    .field("authLimit", &QVTimelyExtractResponse::authLimit)
    .field("returnRate", &QVTimelyExtractResponse::returnRate)
    .field("merUsableLimit", &QVTimelyExtractResponse::merUsableLimit)
    .field("transAmount", &QVTimelyExtractResponse::transAmount)
    .field("userLimit", &QVTimelyExtractResponse::userLimit)
    .field("items", &QVTimelyExtractResponse::items))

const ClassInfo* QVTimelyExtractResponse::classForKey(std::string_view key) const {
  // The withdrawable-figures reply lists trades.
  return key == "items" ? &QVTimelyExtract::staticClass() : nullptr;
}

KUVARO_DEFINE_CLASS(QVGetCashResponse, QVXmlBean,
    .field("currPage", &QVGetCashResponse::currPage)
    .field("totalPage", &QVGetCashResponse::totalPage)
    .field("t0Flag", &QVGetCashResponse::t0Flag)
    .field("allCount", &QVGetCashResponse::allCount)
    .field("usableLimit", &QVGetCashResponse::usableLimit)
    .field("authLimit", &QVGetCashResponse::authLimit)
    .field("returnRate", &QVGetCashResponse::returnRate)
    .field("items", &QVGetCashResponse::items))

const ClassInfo* QVGetCashResponse::classForKey(std::string_view key) const {
  // The withdrawal reply lists trades too, though only its header is read.
  return key == "items" ? &QVTimelyExtract::staticClass() : nullptr;
}

KUVARO_DEFINE_CLASS(QVAccountRecort, QVXmlBean,
    .field("transAmount", &QVAccountRecort::transAmount)
    .field("settleAmount", &QVAccountRecort::settleAmount)
    .field("returnRate", &QVAccountRecort::returnRate)
    .field("settleFee", &QVAccountRecort::settleFee)
    .field("status", &QVAccountRecort::status)
    .field("settle_type", &QVAccountRecort::settle_type)
    .field("settleTime", &QVAccountRecort::settleTime)
    .field("createTime", &QVAccountRecort::createTime)
    .field("totalPage", &QVAccountRecort::totalPage)
    .field("currPage", &QVAccountRecort::currPage)
    .field("items", &QVAccountRecort::items))

const ClassInfo* QVAccountRecort::classForKey(std::string_view key) const {
  // Self-referential: a settlement record's items are settlement records.
  return key == "items" ? &QVAccountRecort::staticClass() : nullptr;
}

void QVAccountRecort::recompute() {
  // Example with a fee: settleAmount 98 and settleFee 2 give transAmount 100, settleAmount
  // unchanged.
  if (!settleFee.isZero()) {
    transAmount = settleAmount + settleFee;
  } else {
    transAmount = settleAmount;
    // Example without a fee: settleAmount 100 and returnRate 0.006 give transAmount 100 and
    // settleAmount 99.4. A second call would start from 99.4, so it runs once per record.
    settleAmount = transAmount * (platform::Decimal::fromInt(1) - returnRate);
  }
}

KUVARO_DEFINE_CLASS(QVAccountRecortResponse, QVXmlBean,
    .field("currPage", &QVAccountRecortResponse::currPage)
    .field("totalPage", &QVAccountRecortResponse::totalPage)
    .field("transAmount", &QVAccountRecortResponse::transAmount)
    .field("status", &QVAccountRecortResponse::status)
    .field("settle_type", &QVAccountRecortResponse::settle_type)
    .field("settleTime", &QVAccountRecortResponse::settleTime)
    .field("createTime", &QVAccountRecortResponse::createTime)
    .field("items", &QVAccountRecortResponse::items))

const ClassInfo* QVAccountRecortResponse::classForKey(std::string_view key) const {
  // The settlement list holds settlement records.
  return key == "items" ? &QVAccountRecort::staticClass() : nullptr;
}
