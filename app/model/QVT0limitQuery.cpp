/*
 * Registers the ten fields of the same-day limit reply so the generic XML filling sets each from
 * the body element of the same name; the bean has no code of its own beyond this registration.
 */
#include "app/model/QVT0limitQuery.h"

KUVARO_DEFINE_CLASS(QVT0limitQuery, QVXmlBean,
    .field("usableLimit", &QVT0limitQuery::usableLimit)
    .field("authLimit", &QVT0limitQuery::authLimit)
    .field("returnRate", &QVT0limitQuery::returnRate)
    .field("settleMinAmount", &QVT0limitQuery::settleMinAmount)
    .field("transAmount", &QVT0limitQuery::transAmount)
    .field("transSettleAmount", &QVT0limitQuery::transSettleAmount)
    .field("merUserLimit", &QVT0limitQuery::merUserLimit)
    .field("t0Flag", &QVT0limitQuery::t0Flag)
    .field("settleTimeBegin", &QVT0limitQuery::settleTimeBegin)
    .field("settleTimeEnd", &QVT0limitQuery::settleTimeEnd))
