// Amounts: the checks of amounts and currencies, the amount items, the preset
// amount, and the reader's own amount keypad. Money is read as Decimal from its
// text, never through a double.
#include <algorithm>

#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_SaleItems.h"

using platform::Array;
using platform::Bytes;
using platform::Decimal;
using platform::Dictionary;
using platform::Value;
using namespace vevsale;

namespace {

// Twelve zero digits: the amount used for a missing key and for an amount or cashback that the
// transaction type does not carry.
constexpr const char* kZeroAmount = "000000000000";
constexpr const char* kOutOfRange = "VevErarizErrorType_InvalidInput_InputValueOutOfRange: ";
constexpr const char* kDataFormat = "VevErarizErrorType_InvalidInput_InvalidDataFormat: ";

// The amount text of a key; a missing key counts as twelve zeros.
std::string amountText(const Dictionary& input, std::string_view key) {
  const Value* v = input.find(key);
  return v ? v->asString() : std::string(kZeroAmount);
}

// The value of an amount text with "," read as "."; text that is no number is 0.
Decimal amountValue(std::string text) {
  // Both separators read as a decimal point, so "12,50" and "12.50" give the same value. Text that
  // fails to parse yields a default Decimal, which the checks compare against zero.
  std::replace(text.begin(), text.end(), ',', '.');
  return Decimal::parse(text).value_or(Decimal());
}

int32_t minorUnitOf(std::string_view code) {
  return GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(
      static_cast<int32_t>(Value(std::string(code)).asInt()));
}

// The transaction type as the legacy drivers take it (a GlobalEmvEnum value).
int64_t legacyTransactionType(const Value& type) {
  const int64_t t = type.asInt();
  // Types 0 to 6 map to 89 to 95; type 2 gives 91. Any other value, such as 7 or -1, falls back to
  // 89.
  return t >= 0 && t <= 6 ? 89 + t : 89;
}

// The currency symbols as the legacy drivers take them (GlobalEmvEnum values).
Array legacySymbols(const Value& symbols) {
  Array out;
  // A value that is not an array yields an empty Array. Each symbol is converted in the caller's
  // order.
  if (const Array* a = symbols.array())
    for (const Value& v : *a)
      out.push_back(VevErarizController::convertVevErarizEnumToGlobalEnum_CurrencyCharacter(static_cast<int32_t>(v.asInt())));
  return out;
}

// The byte of tag 9C in the amount items.
std::string amountTransactionType(int64_t type) {
  // Any type outside 0 to 6 gives "FF".
  switch (type) {
    case 0: return "04";
    case 1: return "08";
    case 2: return "02";
    case 3: return "06";
    case 4: return "10";
    case 5: return "12";
    case 6: return "14";
    default: return "FF";
  }
}

std::string currencyCodeText(const Dictionary& input) {
  const Value* v = input.find("currencyCode");
  return v ? v->asString() : std::string();
}

}  // namespace

// ---------------------------------------------------------------- checks

std::string VevErarizController::appendLeadingZeroForSetAmount(const Decimal& amount, int32_t currencyCode) {
  // Converts an amount to the twelve-digit text of items 9F02 and 9F03. It uses 3 decimal places
  // for minor unit 3, 0 for minor unit 0, and 2 for any other value, including a negative one. It
  // keeps only the digits, so the point and any sign are dropped, and strips leading zeros before
  // padding. Example: 12.5 with minor unit 2 becomes "12.50", then "1250", then "000000001250". An
  // amount with more than twelve significant digits comes back longer than 12, which callers check
  // for.
  const int32_t minor = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(currencyCode);
  const int places = minor == 3 ? 3 : minor == 0 ? 0 : 2;
  std::string digits;
  for (char c : amount.toFixed(places))
    if (c >= '0' && c <= '9') digits.push_back(c);
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string() : digits.substr(first);
  if (digits.size() < 12) digits.insert(0, 12 - digits.size(), '0');
  return digits;
}

bool VevErarizController::validateNumberForSetAmount(const std::string& number, int32_t currencyCode) {
  // The two separators are counted separately, so one '.' and one ',' together pass this step.
  if (std::count(number.begin(), number.end(), '.') > 1 || std::count(number.begin(), number.end(), ',') > 1) {
    raiseError(49, std::string(kDataFormat) + "Only accept one '.' or ','.");
    return false;
  }
  std::string digits;
  for (char c : number)
    if (c != '.' && c != ',') digits.push_back(c);
  if (!isAllDigits(digits)) {
    raiseError(47, "VevErarizErrorType_InvalidInput_NotNumeric");
    return false;
  }
  const int32_t minor = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(currencyCode);
  // When both separators are present, only the position of '.' is used.
  size_t sep = number.find('.');
  if (sep == std::string::npos) sep = number.find(',');
  // number.size() - sep counts the separator plus the decimals after it. With minor unit 2,
  // "1.234" gives 5 - 1 = 4 > 3 and is rejected. With minor unit 0, "5." gives 1 and passes, while
  // "5.0" gives 2 and is rejected.
  if (sep != std::string::npos && static_cast<int64_t>(number.size() - sep) > minor + 1) {
    raiseError(49, std::string(kDataFormat) + "Invalid decimal places. Maximum decimal places of currency code " +
                       std::to_string(currencyCode) + " is " + std::to_string(minor) + ".");
    return false;
  }
  const size_t first = digits.find_first_not_of('0');
  // Leading zeros are not counted, and the decimal digits are. An all-zero or empty digit string
  // passes here; the positive-amount check in isAmountValid rejects it later.
  if (first != std::string::npos && digits.size() - first > 12) {
    raiseError(48, std::string(kOutOfRange) + "Invalid amount.");
    return false;
  }
  return true;
}

bool VevErarizController::isAmountValid(const Dictionary& input) {
  // The checks run in order: numeric code, value below 10000, at least three characters, known
  // minor unit. Each failure raises and stops. A two-character numeric code such as "36" fails on
  // length, not on value.
  const std::string code = currencyCodeText(input);
  if (!GA_TransportToolbox::isNumeric(code)) {
    raiseError(49, std::string(kDataFormat) + "Invalid currencyCode 2");
    return false;
  }
  const int64_t codeValue = Value(code).asInt();
  if (codeValue >= 10000) {
    raiseError(49, std::string(kDataFormat) + "Invalid currencyCode 1");
    return false;
  }
  if (code.size() < 3) {
    raiseError(49, std::string(kDataFormat) + "[currencyCode length] < 3");
    return false;
  }
  const int32_t minor = minorUnitOf(code);
  // A negative minor unit from the toolbox is treated as an unsupported currency.
  if (minor < 0) {
    raiseError(46, "VevErarizErrorType_InvalidInput: Do not support currency code: '" + code + "'.");
    return false;
  }
  // Moves the controller back to kIdle before raising, and returns false so a check can return it
  // directly.
  const auto idleError = [this](int32_t value, const std::string& text) {
    updateControllerState(kIdle);
    raiseError(value, text);
    return false;
  };
  if (const Value* symbols = input.find("currencyCharacters")) {
    // Applies only when the key is present. An absent currencyCharacters passes, while a present
    // one must hold 1 to 3 entries.
    const size_t n = symbols->size();
    if (n < 1 || n > 3)
      return idleError(48, std::string(kOutOfRange) + "[currencyCharacters count] should between 1 and 3.");
  }
  const int64_t type = input.get("transactionType").asInt();
  const std::string amount = amountText(input, "amount");
  const std::string cashback = amountText(input, "cashbackAmount");
  const int32_t code32 = static_cast<int32_t>(codeValue);
  // Types 1 and 3 carry no amount. They pass when the amount is absent or not positive, and their
  // cashback is never checked. getAmountCommandData then sends twelve zeros as the amount.
  if (type == 1 || type == 3) {
    if (amountValue(amount) > Decimal())
      return idleError(50, "VevErarizErrorType_InvalidInput_NoAcceptAmountForThisTransactionType");
    return true;
  }
  if (!validateNumberForSetAmount(amount, code32)) {
    updateControllerState(kIdle);
    return false;
  }
  // Rejects zero, negative and unparsable amounts. This step raises without resetting the
  // controller state to kIdle.
  if (!(amountValue(amount) > Decimal())) {
    raiseError(48, std::string(kOutOfRange) + "Amount must be larger than zero.");
    return false;
  }
  // Catches amounts that fit twelve digits as text but not once decimal places are appended. With
  // minor unit 2, "123456789012" becomes "12345678901200", which has 14 digits.
  if (appendLeadingZeroForSetAmount(amountValue(amount), code32).size() > 12) {
    raiseError(48, std::string(kOutOfRange) + "Invalid amount.");
    return false;
  }
  // Type 2 needs both a valid amount and a positive cashback.
  if (type == 2) {
    if (!validateNumberForSetAmount(cashback, code32)) {
      updateControllerState(kIdle);
      return false;
    }
    if (!(amountValue(cashback) > Decimal())) {
      raiseError(48, std::string(kOutOfRange) + "Cashback must be larger than zero.");
      return false;
    }
    Decimal total = amountValue(amount) + amountValue(cashback);
    // Scales the sum to minor units before comparing it with twelve nines. With minor unit 2,
    // 9999999999.99 + 0.01 becomes 1000000000000, which is rejected. Minor units other than 2 and
    // 3 are compared unscaled.
    if (minor == 2 || minor == 3) total = total.multiplyByPowerOf10(minor);
    if (total > Decimal::fromInt(999999999999)) {
      raiseError(48, std::string(kOutOfRange) + "Invalid amount and cashback.");
      return false;
    }
    if (appendLeadingZeroForSetAmount(amountValue(cashback), code32).size() > 12) {
      raiseError(48, std::string(kOutOfRange) + "Invalid cashback.");
      return false;
    }
    return true;
  }
  // Every other type rejects a positive cashback; an absent cashback reads as zero and passes.
  if (amountValue(cashback) > Decimal())
    return idleError(51, "VevErarizErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType");
  return true;
}

// ---------------------------------------------------------------- amount items

Bytes VevErarizController::getCommandPart_CurrencyCode(std::string_view code) {
  Bytes d;
  appendItem(d, "5F2A", std::string(code));
  return d;
}

Bytes VevErarizController::getCommandPart_NumOfDecimalPlace(std::string_view code) {
  Bytes d;
  // A negative (unsupported) minor unit is clamped to 0 before being packed into two digits.
  appendItem(d, "5F36", packedDigits(std::max(minorUnitOf(code), 0), 2));
  return d;
}

std::optional<Bytes> VevErarizController::getCommandPart_CurrencyCharacter(const Array* symbols) {
  // A null or empty list gives an empty payload rather than nullopt, so callers simply append
  // nothing. nullopt comes only after an error has been raised and the state set to kIdle.
  if (!symbols || symbols->empty()) return Bytes{};
  if (symbols->size() > 3) {
    updateControllerState(kIdle);
    raiseError(48, std::string(kOutOfRange) + "Invalid currencyCharacters.");
    return std::nullopt;
  }
  std::string glyphs;
  for (const Value& symbol : *symbols) {
    if (!symbol.isNumber()) {
      updateControllerState(kIdle);
      raiseError(46, "VevErarizErrorType_InvalidInput: Objects inside currencyCharacters must be class of NSNumber.");
      return std::nullopt;
    }
    const std::string glyph = getCurrencyCharacterHexString(static_cast<int32_t>(symbol.asInt()));
    // "NotFound" is the marker getCurrencyCharacterHexString returns for a symbol it has no glyph
    // for.
    if (glyph == "NotFound") {
      updateControllerState(kIdle);
      raiseError(46, "VevErarizErrorType_InvalidInput: Invalid CurrencyCharacter.");
      return std::nullopt;
    }
    // The glyphs of all symbols are concatenated in the caller's order into a single DF32 item.
    glyphs += glyph;
  }
  Bytes d;
  appendItem(d, "DF32", glyphs);
  return d;
}

// Builds the items in the order 9F02, 9F03, 5F2A, 5F36, an optional DF32, then 9C. It performs no
// validation of its own and relies on isAmountValid having passed in setAmount.
Bytes VevErarizController::getAmountCommandData(const Dictionary& input) {
  const int64_t type = input.get("transactionType").asInt();
  const std::string code = currencyCodeText(input);
  const int32_t code32 = static_cast<int32_t>(Value(code).asInt());
  Bytes d;
  appendItem(d, "9F02",
             type == 1 || type == 3 ? std::string(kZeroAmount)
                                    : appendLeadingZeroForSetAmount(amountValue(amountText(input, "amount")), code32));
  appendItem(d, "9F03",
             type == 2 ? appendLeadingZeroForSetAmount(amountValue(amountText(input, "cashbackAmount")), code32)
                       : std::string(kZeroAmount));
  const Bytes currency = getCommandPart_CurrencyCode(code);
  d.insert(d.end(), currency.begin(), currency.end());
  const Bytes places = getCommandPart_NumOfDecimalPlace(code);
  d.insert(d.end(), places.begin(), places.end());
  const Value* symbols = input.find("currencyCharacters");
  if (symbols && symbols->array() && !symbols->array()->empty()) {
    // When the symbols are rejected, the error is raised, DF32 is left out, and the remaining
    // items are still returned.
    if (const auto glyphs = getCommandPart_CurrencyCharacter(symbols->array()))
      d.insert(d.end(), glyphs->begin(), glyphs->end());
  }
  appendItem(d, "9C", amountTransactionType(type));
  // The amount is going out now, so any stored preset is dropped.
  temp_->with([](auto& f) { f.amountDataDict.erase(kKey_AmountDataDict_PresetAmountDict); });
  return d;
}

// ---------------------------------------------------------------- commands

bool VevErarizController::setAmount(const Dictionary& input) {
  // Validation comes first on every path. For an unknown product the input is kept as the preset
  // and the call reports success.
  if (!isAmountValid(input)) return false;
  const auto keepAsPreset = [&] {
    temp_->with([&](auto& f) { f.amountDataDict.set(kKey_AmountDataDict_PresetAmountDict, input); });
  };
  if (isUnknownProduct()) {
    keepAsPreset();
    return true;
  }
  // A legacy driver takes the amount straight, without this core's gate.
  const int32_t core = getApiCoreFormat();
  // Only the two named legacy cores get a forwarded call. For any other non-TLV core, accepted
  // stays empty, error 56 is raised and the call returns false.
  if (core != kApiCoreTlv) {
    std::optional<Value> accepted;
    if (core == kApiCoreRezOvodu0) {
      Dictionary legacy = input;
      legacy.set("transactionType", legacyTransactionType(input.get("transactionType")));
      accepted = forwardToLegacy(core, "setAmount:", legacy);
    } else if (core == kApiCoreZiriZav0) {
      // The second legacy core takes an explicit dictionary. Amounts are passed as text and only
      // when present, and symbols are converted to the legacy enum values.
      Dictionary legacy{{"currencyCode", input.get("currencyCode").asString()},
                        {"transactionType", legacyTransactionType(input.get("transactionType"))},
                        {"currencyCharacters", legacySymbols(input.get("currencyCharacters"))}};
      for (const char* key : {"amount", "cashbackAmount"})
        if (const Value* v = input.find(key)) legacy.set(key, v->asString());
      accepted = forwardToLegacy(core, "setAmount:cashbackAmount:currencyCode:transactionType:currencyCharacters:",
                                 legacy);
    }
    if (!accepted) raiseError(56, "ErrorType_CommandNotAvailable: Command not available.");
    return accepted.value_or(Value(false)).asBool();
  }
  bool accepted = false;
  runPublicCommand("HostCmd_SetAmount_0x8206", "setAmount:", &input, [&]() -> std::optional<Bytes> {
    // For a non-TLV core the builder returns an empty payload and leaves accepted false.
    if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
    accepted = true;
    const bool requested =
        temp_->with([](auto& f) { return f.amountDataDict.contains(kKey_AmountDataDict_isRequestSetAmountByDevice); });
    // The amount items are sent at once for the ZiriZav reader or when the device asked for an
    // amount. Otherwise the input is stored as the preset and no payload is returned. accepted is
    // already true, so setAmount still reports success.
    if (isZiriZav() || requested) return getAmountCommandData(input);
    // Start EMV carries it.
    keepAsPreset();
    return std::nullopt;
  });
  return accepted;
}

void VevErarizController::cancelSetAmount() {
  runPublicCommand("HostCmd_GenericCancel_0x8010", "cancelSetAmount", nullptr, [this]() -> std::optional<Bytes> {
    if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
    // Clearing the preset keeps a later Start EMV from carrying a cancelled amount. DF59 names
    // 8206, the same number as in the set-amount command's name.
    temp_->with([](auto& f) { f.amountDataDict.erase(kKey_AmountDataDict_PresetAmountDict); });
    Bytes d;
    appendItem(d, "DF59", "8206");
    return d;
  }, legacyRoute("cancelSetAmount", "cancelSetAmount"));
}

void VevErarizController::enableInputAmount(const Dictionary& input) {
  const int64_t type = input.get("amountInputType").asInt();
  // Input types 0 to 2 map to 9 to 11; any other value maps to 9. The currency code and symbols
  // are copied only when present.
  Dictionary wrapper{{kKey_Wrapper_EnumValue1, type >= 0 && type <= 2 ? type + 9 : 9}};
  if (const Value* code = input.find("currencyCode")) wrapper.set(kKey_Wrapper_StringData1, *code);
  if (const Value* symbols = input.find("currencyCharacters")) wrapper.set(kKey_Wrapper_ArrayData1, *symbols);
  enableInputAmount_Internal(wrapper);
}

// This overload sets no EnumValue1, so the legacy route uses the two-argument operation at the end
// of enableInputAmount_Internal.
void VevErarizController::enableInputAmount(const std::string& currencyCode, const Array& currencyCharacters) {
  enableInputAmount_Internal(
      Dictionary{{kKey_Wrapper_StringData1, currencyCode}, {kKey_Wrapper_ArrayData1, currencyCharacters}});
}

void VevErarizController::enableInputAmount_Internal(const Dictionary& wrapper) {
  runPublicCommand("HostCmd_EnableAmountMode_0x8202", "enableInputAmount_Internal:", &wrapper,
                   [&]() -> std::optional<Bytes> {
                     const std::string code = wrapper.get(kKey_Wrapper_StringData1).asString();
                     // Both checks run before the core is looked at, so they apply to TLV and
                     // legacy cores alike.
                     if (code.size() <= 2) {
                       raiseError(49, "ErrorType_InvalidInput_InvalidDataFormat: [currencyCode length] < 3");
                       return std::nullopt;
                     }
                     const Array* symbols = wrapper.get(kKey_Wrapper_ArrayData1).array();
                     if (!symbols || symbols->empty() || symbols->size() > 3) {
                       raiseError(48,
                                  "ErrorType_InvalidInput_InputValueOutOfRange: [currencyCharacters count] should "
                                  "between 1 and 3.");
                       return std::nullopt;
                     }
                     // Non-TLV cores get an empty payload, and the legacy route below performs the
                     // forwarding.
                     if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
                     Bytes d = getCommandPart_CurrencyCode(code);
                     const Bytes places = getCommandPart_NumOfDecimalPlace(code);
                     d.insert(d.end(), places.begin(), places.end());
                     // The count was checked above, but a non-number or unknown symbol still makes
                     // this return nullopt after an error. The payload then goes out without DF32.
                     if (const auto glyphs = getCommandPart_CurrencyCharacter(symbols))
                       d.insert(d.end(), glyphs->begin(), glyphs->end());
                     return d;
                   },
                   [this, &wrapper](int32_t core) {
                     // Only the ZiriZav legacy core is forwarded. Any other core reports false.
                     if (core != kApiCoreZiriZav0) return false;
                     const std::string code = wrapper.get(kKey_Wrapper_StringData1).asString();
                     const Array symbols = legacySymbols(wrapper.get(kKey_Wrapper_ArrayData1));
                     // The presence of EnumValue1 selects the operation that includes
                     // amountInputType.
                     if (const Value* type = wrapper.find(kKey_Wrapper_EnumValue1))
                       return forwardToLegacy(core, "enableInputAmount:",
                                              Dictionary{{"amountInputType", *type},
                                                         {"currencyCode", code},
                                                         {"currencyCharacters", symbols}})
                           .has_value();
                     return forwardToLegacy(core, "enableInputAmount:currencyCharacters:",
                                            Dictionary{{kKey_Wrapper_StringData1, code}, {kKey_Wrapper_ArrayData1, symbols}})
                         .has_value();
                   });
}

void VevErarizController::disableInputAmount() {
  // Builds the same payload with no checks for every core. DF59 names 8202, the number in the
  // enable-amount command's name.
  runPublicCommand("HostCmd_GenericCancel_0x8010", "disableInputAmount", nullptr, [] {
    Bytes d;
    appendItem(d, "DF59", "8202");
    return std::optional<Bytes>(d);
  }, legacyRoute(nullptr, "disableInputAmount"));
}
