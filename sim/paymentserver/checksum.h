#pragma once
// The request checksum "md5Msg" as the server checks it: the upper-case MD5 of the
// listed parameter values written one after the other, no key added. A value the
// client did not have is written as "(null)"; the ZiriZav and Ostrel families send
// such a value as empty text, so for them an empty parameter may stand for either.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/paymentserver/wire.h"

namespace sim {

// The card-reader family of a card request, by its "diviDevice" tag.
enum class CardFamily { MeSeries, ZiriZav, Ostrel };
std::optional<CardFamily> cardFamilyOf(std::string_view diviDevice);

// The parameters whose values make up the checksum of a request, in order; empty
// when the interface carries no checksum. The card interfaces need the family.
std::vector<std::string_view> checksumFields(std::string_view interface,
                                             std::optional<CardFamily> family);

// The checksum of values in order; an absent value is written "(null)".
std::string checksumOf(const std::vector<std::optional<std::string>>& values);

// True when the query's "md5Msg" equals the checksum of its listed fields. An
// absent field counts as "(null)"; an empty one as "" and, when emptyMayBeNull,
// also as "(null)" (every combination is tried; there are at most six fields).
bool checksumMatches(const wire::Query& query, const std::vector<std::string_view>& fields,
                     bool emptyMayBeNull);

}  // namespace sim
