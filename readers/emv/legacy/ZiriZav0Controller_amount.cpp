// ZiriZav0Controller: the amount, printing, amount input on the reader, the
// glyph table, the battery curve and the deferred deliveries.
#include <algorithm>
#include <cstdio>

#include "platform/foundation/decimal.h"
#include "platform/foundation/operation_queue.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "readers/emv/transport/transport_toolbox.h"

using enum LegacyCmd;

using platform::Array;
using platform::Bytes;
using platform::Decimal;
using platform::Dictionary;

namespace {

// Twelve zero digits, the amount and cashback text recorded when a transaction type carries no
// amount or no cashback.
constexpr const char* kZeroAmount = "000000000000";

// One entry of the glyph table: the character key a caller passes and the hex text of its bitmap,
// sent to the reader as it stands.
struct Glyph {
  int32_t key;
  // Always 32 hex digits, so each glyph adds 16 bytes to a command.
  const char* hex;
};
// Currency-character glyphs for the reader's display: 8 columns of 16-bit
// words, low byte first, bit 0 the top row.
constexpr Glyph kGlyphs[] = {
    {134, "0000E03F1002080204020402FC3F0000"},
    {135, "0000FC3F8420842084208420781F0000"},
    {136, "0000F00F081004200420042008100000"},
    {137, "0000FC3F0420042004200420F81F0000"},
    {138, "0000FC3F842084208420842004200000"},
    {139, "0000FC3F840084008400840004000000"},
    {140, "0000F81F0420042004220422081e0000"},
    {141, "0000FC3F8000800080008000FC3F0000"},
    {142, "0000042004200420FC3F042004200000"},
    {143, "000000180420042004200420FC1F0000"},
    {144, "0000FC3F800160011002080404380000"},
    {145, "0000FC3F002000200020002000200000"},
    {146, "0000FC3F0800100010000800FC3F0000"},
    {147, "0000FC3F2000400080000001FC3F0000"},
    {148, "0000F81F0420042004200420F81F0000"},
    {149, "0000FC3F840084008400840078000000"},
    {150, "0000F81F0410041004100410F82F0000"},
    {151, "0000FC3F0401040104030405F8380000"},
    {152, "000078108420842084208420081F0000"},
    {153, "0000040004000400FC3F040004000000"},
    {154, "0000FC3F0020002000200020FC3F0000"},
    {155, "0000FC0F0010002000200010FC0F0000"},
    {156, "0000FC3F0020003C00200020FC1F0000"},
    {157, "00003C3C40028000000140023C3C0000"},
    {158, "00003C0040008000803F40003C000000"},
    {159, "0000043C04220421842044203C200000"},
    {160, "00000000000000000000000000000000"},
    {161, "FE6700000010000030086008C0088007"},
    {162, "000070088810FC3F8810100F00000000"},
    {163, "00004001F81FFC3F442144214C301818"},
    {164, "00003603360FBE3DFEF1F6C036000000"},
    {165, "00000061F87FFC5F0C410C4118400000"},
    {166, "0000000E0018001000100018FC0F0000"},
    {167, "FC4F001800500018004E0060003C0000"},
    {168, "8002F80F8012F80F8012F80F80020000"},
    {169, "00001C056005803F803F60051C050000"},
    {170, "00000030000C0003C00030300C300000"},
    {171, "00000030003000000000000000000000"},
    {172, "00001C056005803F803F60051C050000"},
};

// Battery thresholds in volts for 0 %, 5 %, ..., 100 %.
constexpr const char* kBatteryCurve[] = {"3.402", "3.561", "3.609", "3.630", "3.653", "3.671", "3.689",
                                         "3.700", "3.713", "3.726", "3.745", "3.762", "3.783", "3.807",
                                         "3.833", "3.864", "3.893", "3.927", "3.963", "4.002", "4.044"};

// The number a text begins with, as a reader's firmware and the amount
// checks read it ("03.34" is 3.34, "1.000.50" is 1.000, "" and "x" are 0).
Decimal leadingDecimal(std::string_view text) {
  // Leading spaces are skipped; the number may then start with one sign.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t end = i;
  // A sign is kept in the span, so "-3" reads as a negative value that the range checks reject.
  if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
  bool point = false, digits = false;
  // Only the first point counts: scanning stops at a second point or at any other character, which
  // is why "1.000.50" ends after "1.000".
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // No digit at all ("", "x", "-", ".") gives the default Decimal, which the callers treat as
  // zero.
  if (!digits) return Decimal();
  std::string number(text.substr(i, end - i));
  // A trailing point and a leading plus are dropped so the text is in a form parse accepts: "3."
  // becomes "3", "+2" becomes "2".
  if (number.back() == '.') number.pop_back();
  if (number.front() == '+') number.erase(0, 1);
  // A text parse still refuses falls back to 999999999999999, above every amount limit checked in
  // this file, so it fails as out of range rather than passing as zero.
  return Decimal::parse(number).value_or(Decimal::fromInt(999999999999999LL));
}

// Lets "12,50" be read as 12.50 by leadingDecimal, which only knows the point.
std::string commaAsPoint(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

// Drops every point and comma, so "1.234,5" becomes "12345".
std::string withoutSeparators(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '.' && c != ',') out.push_back(c);
  return out;
}

// Two decimal digits read as one hex byte (2 -> 0x02, 12 -> 0x12).
uint8_t decimalDigitsAsByte(int32_t n) {
  // The buffer is larger than two digits so a value of three digits is not cut by snprintf.
  char two[16];
  std::snprintf(two, sizeof two, "%02d", n);
  return GA_TransportToolbox::hexStringToUnsignedChar(two);
}

void appendBytes(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The integer a currency-code text spells (its leading digits), saturating.
int64_t codeValue(const std::string& code) {
  // Reading stops at the first non-digit: "840" gives 840, "12a" gives 12, "" gives 0.
  int64_t v = 0;
  for (char c : code) {
    if (c < '0' || c > '9') break;
    // The cap keeps a long digit string from overflowing; any capped value is still at least
    // 10000, which setAmount rejects.
    v = std::min<int64_t>(v * 10 + (c - '0'), 1000000000LL);
  }
  return v;
}

}  // namespace

// ---- amount ----

void ZiriZav0Controller::amountError(int32_t type, std::string message, bool toIdle) {
  {
    // The error type, the message and the optional fall back to Idle are written together under
    // the lock, so the error delivery reads a consistent pair.
    platform::MutexLock lock(temp_->mutex);
    setAmountErrorType_ = type;
    temp_->setAmountErrorMessage = std::move(message);
    if (toIdle) state_ = kIdle;
  }
  // Delivery runs after the lock is released.
  performSelector_onErrorForSetAmount();
}

// Each failing check reports its own error through amountError without changing state, and returns
// false. The caller then sets Idle itself.
bool ZiriZav0Controller::validateNumberForSetAmount(const std::string& number, int32_t currencyCode) {
  const auto count = [&](char c) { return std::count(number.begin(), number.end(), c); };
  // One point and one comma may both appear; only two of the same kind are refused.
  if (count('.') > 1 || count(',') > 1) {
    amountError(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Only accept one '.' or ','.", false);
    return false;
  }
  // The digit test runs on the text without separators, so "12.50" passes while "12.5a" or "-12"
  // fail.
  const std::string digits = withoutSeparators(number);
  if (!GA_TransportToolbox::isNumeric(digits)) {
    amountError(47, "GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric", false);
    return false;
  }
  // The decimal places allowed come from the currency's minor unit.
  const int32_t minorUnit = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(currencyCode);
  for (char separator : {'.', ','}) {
    const size_t at = number.find(separator);
    // The characters after the separator are counted: "1.234" with minor unit 2 leaves 4, which is
    // more than 3, so it is refused; "1.23" leaves 3 and passes.
    if (at != std::string::npos && static_cast<int64_t>(number.size() - at) > minorUnit + 1) {
      char message[200];
      std::snprintf(message, sizeof message,
                    "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid decimal places. Maximum "
                    "decimal places of currency code %d is %d.",
                    currencyCode, minorUnit);
      amountError(49, message, false);
      return false;
    }
  }
  // The value checked is the digit string with separators removed, so "12.34" is tested as 1234
  // against the twelve-digit limit.
  const Decimal value = leadingDecimal(digits);
  if (value.isNegative() || value > Decimal::fromInt(999999999999LL)) {
    amountError(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid amount.", false);
    return false;
  }
  return true;
}

// Turns an amount text into the twelve digits the reader expects, in minor units. Example with
// minor unit 2: "12,5" becomes 12.5, then "12.50", then "1250", then "000000001250".
std::string ZiriZav0Controller::appendLeadingZeroForSetAmount(const std::string& amount, int32_t currencyCode) {
  const int32_t minorUnit = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(currencyCode);
  // Any minor unit other than 0 or 3, including 1, is formatted with two places.
  const int places = minorUnit == 3 ? 3 : minorUnit == 0 ? 0 : 2;
  std::string digits = withoutSeparators(leadingDecimal(commaAsPoint(amount)).toFixed(places));
  const size_t nonZero = digits.find_first_not_of('0');
  // Leading zeros are stripped before padding, so a zero amount becomes all twelve zeros. A result
  // longer than twelve digits comes back unpadded and unchanged, and setAmount refuses it by its
  // length.
  digits = nonZero == std::string::npos ? "" : digits.substr(nonZero);
  if (digits.size() < 12) digits.insert(0, 12 - digits.size(), '0');
  return digits;
}

// Checks the inputs, builds the amount block and records its fields for later replies. It then
// sends either a short activation or the full block. Every refusal is reported through amountError
// before it returns false.
bool ZiriZav0Controller::setAmount(const std::optional<std::string>& amountIn,
                                   const std::optional<std::string>& cashbackIn, const std::string& currencyCode,
                                   int32_t transactionType, const Array& currencyCharacters) {
  // An absent amount or cashback counts as "0", which is valid only where that value must be zero.
  const std::string amount = amountIn.value_or("0");
  const std::string cashback = cashbackIn.value_or("0");
  // By default the amount is preset and only activation goes out. When the reader asked for the
  // amount itself, the full SetAmount command answers it.
  LegacyCmd name = kCmdSet_ActiveSetAmount_0x7C;
  {
    platform::MutexLock lock(temp_->mutex);
    // The earlier preset and its record are cleared first, so a call that fails leaves no stale
    // amount behind.
    temp_->tempAmountDataDict.clear();
    temp_->presetAmountCmdData.clear();
    temp_->presetAmountCmdDataWithCurrencyCharacters.clear();
    if (temp_->currReceivedCmdName == kCmdSet_SetAmount_0x05) {
      name = kCmdSet_SetAmount_0x04;
    } else if (temp_->currReceivedCmdName == kCmdSet_DeviceReturnAmount_0x57) {
      temp_->isRequestSetAmountByDevice = true;
      name = kCmdSet_SetAmount_0x04;
    }
  }
  // Nothing is checked or recorded when the controller is not ready to send this command.
  if (!isPassedCheckingBeforeSendCommand(name)) return false;

  // Currency code.
  const int64_t code = codeValue(currencyCode);
  // The currency-code checks run in this order: non-numeric text, a value of 10000 or more, fewer
  // than three characters, then a currency whose minor unit is unknown (a negative value). These
  // errors also return the controller to Idle.
  if (!GA_TransportToolbox::isNumeric(currencyCode)) {
    amountError(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid currencyCode 2", true);
    return false;
  }
  if (code >= 10000) {
    amountError(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid currencyCode 1", true);
    return false;
  }
  if (currencyCode.size() < 3) {
    amountError(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: [currencyCode length] < 3", true);
    return false;
  }
  const int32_t minorUnit = GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(static_cast<int32_t>(code));
  if (minorUnit < 0) {
    amountError(46, "GlobalEmvEnum_ErrorType_InvalidInput: Do not support currency code: '" + currencyCode + "'.",
                true);
    return false;
  }
  // SetAmount requires one to three currency characters, while the character part on its own would
  // accept an empty list.
  if (currencyCharacters.empty() || currencyCharacters.size() > 3) {
    amountError(48,
                "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: [currencyCharacters count] should "
                "between 1 and 3.",
                true);
    return false;
  }

  uint8_t typeByte;
  // Maps the transaction types to the reader's type byte. Any other value is sent as 0xFF.
  switch (transactionType) {
    case 89: typeByte = 0x04; break;
    case 90: typeByte = 0x08; break;
    case 91: typeByte = 0x02; break;
    case 92: typeByte = 0x06; break;
    case 93: typeByte = 0x10; break;
    case 94: typeByte = 0x12; break;
    case 95: typeByte = 0x14; break;
    default: typeByte = 0xFF; break;
  }
  Dictionary record;
  char typeHex[3];
  // The record keeps the type byte as two hex digits, for example 0x12 as "12".
  std::snprintf(typeHex, sizeof typeHex, "%02X", typeByte);
  record.set("transactionType", typeHex);

  Bytes block;
  // Types 90 and 92 take no amount: a positive amount is refused, and twelve zero bytes stand in
  // for both amount and cashback.
  if (transactionType == 90 || transactionType == 92) {
    if (leadingDecimal(commaAsPoint(amount)) > Decimal()) {
      amountError(50, "GlobalEmvEnum_ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType", true);
      return false;
    }
    block.assign(12, 0x00);
    record.set("amount", kZeroAmount);
    record.set("cashback", kZeroAmount);
  } else {
    // A failed number check has already reported its error but not left the current state, so Idle
    // is set here.
    if (!validateNumberForSetAmount(amount, static_cast<int32_t>(code))) {
      updateControllerState(kIdle);
      return false;
    }
    const Decimal amountValue = leadingDecimal(commaAsPoint(amount));
    if (amountValue <= Decimal()) {
      amountError(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Amount must be larger than zero.",
                  false);
      return false;
    }
    // Twelve decimal digits become six bytes through the hex conversion, one byte per digit pair:
    // "000000001250" gives 00 00 00 00 12 50.
    const std::string amount12 = appendLeadingZeroForSetAmount(amount, static_cast<int32_t>(code));
    if (amount12.size() > 12) {
      amountError(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid amount.", false);
      return false;
    }
    appendBytes(block, GA_TransportToolbox::hexStringToBytes(amount12));
    record.set("amount", amount12);

    // Only type 91 carries a cashback. Its sum with the amount, scaled to minor units, must stay
    // within twelve digits.
    if (transactionType == 91) {
      if (!validateNumberForSetAmount(cashback, static_cast<int32_t>(code))) {
        updateControllerState(kIdle);
        return false;
      }
      const Decimal cashbackValue = leadingDecimal(commaAsPoint(cashback));
      if (cashbackValue <= Decimal()) {
        amountError(48,
                    "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Cashback must be larger than zero.",
                    false);
        return false;
      }
      // This scale uses 0 for every minor unit except 2 and 3, unlike the two places used when
      // formatting.
      const int scale = minorUnit == 3 ? 3 : minorUnit == 2 ? 2 : 0;
      if ((amountValue + cashbackValue).multiplyByPowerOf10(scale) > Decimal::fromInt(999999999999LL)) {
        amountError(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid amount and cashback.",
                    false);
        return false;
      }
      const std::string cashback12 = appendLeadingZeroForSetAmount(cashback, static_cast<int32_t>(code));
      if (cashback12.size() > 12) {
        amountError(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid cashback.", false);
        return false;
      }
      appendBytes(block, GA_TransportToolbox::hexStringToBytes(cashback12));
      record.set("cashback", cashback12);
    } else {
      // Other types get six zero bytes of cashback. A positive cashback is still refused, after
      // the zero part has been appended.
      block.insert(block.end(), 6, 0x00);
      record.set("cashback", kZeroAmount);
      if (leadingDecimal(commaAsPoint(cashback)) > Decimal()) {
        amountError(51, "GlobalEmvEnum_ErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType", true);
        return false;
      }
    }
  }

  // The layout is amount (6 bytes), cashback (6), currency code and type byte. The extended form
  // then adds the decimal-places byte and the currency-character part.
  appendBytes(block, getCommandPart_CurrencyCode(currencyCode));
  record.set("currencyCode", currencyCode);
  block.push_back(typeByte);

  const Bytes decimalPlaces = getCommandPart_NumOfDecimalPlace(currencyCode);
  record.set("numberOfDecimalPlace", decimalPlaces);
  const auto characters = getCommandPart_CurrencyCharacter(currencyCharacters);
  // A failed character part has already reported its error.
  if (!characters) return false;
  record.set("numberOfCurrencyCharacter", std::to_string(currencyCharacters.size()));
  record.set("currencyCharacters", *characters);
  Bytes withExtension = block;
  appendBytes(withExtension, decimalPlaces);
  appendBytes(withExtension, *characters);

  Bytes data;
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->tempAmountDataDict = record;
    // A request from the reader is answered at once. The extended block goes out only when the
    // reader's amount-command format is version 1 or later, and the request flag is cleared so it
    // serves only once.
    if (temp_->isRequestSetAmountByDevice) {
      temp_->isRequestSetAmountByDevice = false;
      if (name == kCmdSet_SetAmount_0x04) data = temp_->setAmountCommandFormatVersion >= 1 ? withExtension : block;
    } else {
      // Both forms of the preset are stored. Activation then sends only 0x10, while a SetAmount
      // command sends the extended block.
      temp_->presetAmountCmdData = block;
      temp_->presetAmountCmdDataWithCurrencyCharacters = withExtension;
      data = name == kCmdSet_ActiveSetAmount_0x7C ? Bytes{0x10} : withExtension;
    }
  }
  sendCommand(name, std::move(data));
  return true;
}

// The currency-code text is read as hex digits, so "0840" becomes the two bytes 08 40.
Bytes ZiriZav0Controller::getCommandPart_CurrencyCode(const std::string& currencyCode) {
  return GA_TransportToolbox::hexStringToBytes(currencyCode);
}

// One byte holding the minor unit as a decimal digit pair: minor unit 2 gives 0x02.
Bytes ZiriZav0Controller::getCommandPart_NumOfDecimalPlace(const std::string& currencyCode) {
  return {decimalDigitsAsByte(
      GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(static_cast<int32_t>(codeValue(currencyCode))))};
}

// Builds the count byte followed by one 16-byte glyph per character. An empty list gives no bytes
// at all, not even a count; more than three entries, a non-number or an unknown key are reported
// and give nothing.
std::optional<Bytes> ZiriZav0Controller::getCommandPart_CurrencyCharacter(const Array& characters) {
  if (characters.empty()) return Bytes{};
  if (characters.size() > 3) {
    amountError(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Invalid currencyCharacters.", true);
    return std::nullopt;
  }
  Bytes out{decimalDigitsAsByte(static_cast<int32_t>(characters.size()))};
  for (const auto& c : characters) {
    if (!c.isInt() && !c.isDouble()) {
      amountError(46,
                  "GlobalEmvEnum_ErrorType_InvalidInput: Objects inside currencyCharacters must be class of NSNumber.",
                  true);
      return std::nullopt;
    }
    const std::string glyph = getCurrencyCharacterHexString(static_cast<int32_t>(c.asInt()));
    if (glyph == "NotFound") {
      amountError(46, "GlobalEmvEnum_ErrorType_InvalidInput: Invalid CurrencyCharacter.", true);
      return std::nullopt;
    }
    appendBytes(out, GA_TransportToolbox::hexStringToBytes(glyph));
  }
  return out;
}

// Linear search of the glyph table. An unknown key gives the text "NotFound", which the caller
// tests for.
std::string ZiriZav0Controller::getCurrencyCharacterHexString(int32_t key) {
  for (const auto& g : kGlyphs)
    if (g.key == key) return g.hex;
  return "NotFound";
}

std::string ZiriZav0Controller::batteryVoltageToPercentage(const std::string& voltage) {
  // The percentage is the step of the highest threshold in an unbroken run of thresholds the
  // voltage is strictly above: "3.70" is above "3.689" but not "3.700", so it gives 30. Anything
  // at or below "3.402" gives 0, and anything above "4.044" gives 100.
  const Decimal v = leadingDecimal(voltage);
  int passed = -1;
  for (int i = 0; i < 21 && v > *Decimal::parse(kBatteryCurve[i]); ++i) passed = i;
  return std::to_string(passed < 0 ? 0 : 5 * passed);
}

// ---- printing ----

void ZiriZav0Controller::startPrinting(int32_t numberOfReceipts, int32_t printNextDataTimeout,
                                       int32_t noPaperTimeout) {
  // Earlier command history is cleared and the Printing state is set before the start command goes
  // out.
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartPrintingMode_0x52)) return;
  transport()->clearCommandHistory();
  updateControllerState(kPrinting);
  // The payload is 0x10, the receipt count as one byte, then each timeout as two bytes, high byte
  // first: 300 gives 01 2C.
  sendCommand(kCmdSet_StartPrintingMode_0x52,
              {0x10, static_cast<uint8_t>(numberOfReceipts), static_cast<uint8_t>(printNextDataTimeout >> 8),
               static_cast<uint8_t>(printNextDataTimeout), static_cast<uint8_t>(noPaperTimeout >> 8),
               static_cast<uint8_t>(noPaperTimeout)});
}

// Checks the receipt, cuts it into blocks and sends the first. Each later block goes out through
// sendCommand_sendPrintData.
void ZiriZav0Controller::sendPrintData(const platform::Value& receipt) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PrintCommand_0x5E)) return;
  const Bytes* bytes = receipt.bytes();
  const char* problem = nullptr;
  if (!bytes)
    problem = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Not array of NSData.";
  else if (bytes->empty())
    problem = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Receipt data length is zero.";
  else if (bytes->size() > 240 * 255)
    problem = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long.";
  if (problem) {
    // An invalid receipt ends printing by returning to Idle before the error is delivered.
    updateControllerState(kIdle);
    deliverError(49, problem);
    return;
  }
  const std::string hex = GA_TransportToolbox::nsDataToHexString(*bytes);
  Array blocks;
  // 480 hex digits make 240 bytes per block: a receipt of 500 bytes gives blocks of 240, 240 and
  // 20 bytes.
  for (size_t at = 0; at < hex.size(); at += 480) blocks.emplace_back(hex.substr(at, 480));
  {
    platform::MutexLock lock(temp_->mutex);
    temp_->tempSplittedReceiptDataArray = std::move(blocks);
    // Block numbering starts at 1, and the stored index selects which block goes out next.
    temp_->currSendPrinterSplittedDataIndex = 1;
  }
  sendCommand_sendPrintData(1);
}

// The block sent is chosen by the stored index. The index argument only fills the header byte.
void ZiriZav0Controller::sendCommand_sendPrintData(int32_t index) {
  Bytes data;
  {
    platform::MutexLock lock(temp_->mutex);
    const int32_t k = temp_->currSendPrinterSplittedDataIndex;
    const platform::Array blocks = temp_->tempSplittedReceiptDataArray;
    // The blocks are copied under the lock. An index outside 1 to the block count sends nothing.
    if (k <= 0 || static_cast<size_t>(k) > blocks.size()) return;
    // Each block's header is 0x10, the total block count and the block's number.
    data = {0x10, static_cast<uint8_t>(blocks.size()), static_cast<uint8_t>(index)};
    appendBytes(data, GA_TransportToolbox::hexStringToBytes(blocks[static_cast<size_t>(k - 1)].asString()));
  }
  sendCommand(kCmdSet_PrintCommand_0x5E, std::move(data));
}

// ---- amount input on the reader ----

void ZiriZav0Controller::enableInputAmount(const Dictionary& input) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnableInputAmount_0x5C)) return;
  transport()->clearCommandHistory();
  const std::string code = input.get("currencyCode").asString();
  const platform::Value& list = input.get("currencyCharacters");
  // A missing or non-array character list is treated as empty, which sends no character part.
  const auto characters = getCommandPart_CurrencyCharacter(list.array() ? *list.array() : Array{});
  // A failed character part has been reported; nothing goes out.
  if (!characters) return;
  // The payload is 0x10 0x00, then the currency code, its decimal-places byte and the character
  // part.
  Bytes data{0x10, 0x00};
  appendBytes(data, getCommandPart_CurrencyCode(code));
  appendBytes(data, getCommandPart_NumOfDecimalPlace(code));
  appendBytes(data, *characters);
  std::string firmware;
  {
    platform::MutexLock lock(temp_->mutex);
    firmware = temp_->unifiedDeviceInfoDict.get("firmwareVersion").asString();
  }
  // The firmware version is read by its leading number, so "3.40.1" counts as 3.40. From 3.34 on,
  // the input-type byte is appended: type 10 sends 0x01, type 11 sends 0x02, anything else 0x00.
  if (leadingDecimal(firmware) >= *Decimal::parse("3.34")) {
    const int64_t type = input.get("amountInputType").asInt();
    data.push_back(type == 10 ? 0x01 : type == 11 ? 0x02 : 0x00);
  }
  sendCommand(kCmdSet_EnableInputAmount_0x5C, std::move(data));
}

// The same payload without firmware or input-type handling, for callers that pass the code and
// characters directly.
void ZiriZav0Controller::enableInputAmount(const std::string& currencyCode, const Array& currencyCharacters) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnableInputAmount_0x5C)) return;
  transport()->clearCommandHistory();
  const auto characters = getCommandPart_CurrencyCharacter(currencyCharacters);
  if (!characters) return;
  Bytes data{0x10, 0x00};
  appendBytes(data, getCommandPart_CurrencyCode(currencyCode));
  appendBytes(data, getCommandPart_NumOfDecimalPlace(currencyCode));
  appendBytes(data, *characters);
  sendCommand(kCmdSet_EnableInputAmount_0x5C, std::move(data));
}

void ZiriZav0Controller::disableInputAmount() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_DisableInputAmount_0x5C)) return;
  transport()->clearCommandHistory();
  // The same command name as enabling, told apart by the second byte 0x01.
  sendCommand(kCmdSet_DisableInputAmount_0x5C, {0x10, 0x01});
}

// ---- deferred and connection deliveries ----

void ZiriZav0Controller::performSelector_onReturnDeviceInfo() {
  // The state change and the copy of the info are made under the lock. The delegate then gets the
  // copy outside it.
  Dictionary info;
  {
    platform::MutexLock lock(temp_->mutex);
    state_ = kIdle;
    info = temp_->deviceInfo;
  }
  deliver([info](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnDeviceInfo(info); });
}

void ZiriZav0Controller::performSelector_onReturnTransactionResult() {
  // Timers and temporary data are reset and the preset amount is dropped, then the stored result
  // is delivered with an empty dictionary.
  ResetTimerAndResetTempData();
  temp_->clearPresetAmountData();
  int32_t result;
  {
    platform::MutexLock lock(temp_->mutex);
    result = static_cast<int32_t>(temp_->tempTransactionResultData.get("TransactionResult").asInt());
  }
  deliver([result](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnTransactionResult(result, Dictionary{}); });
}

void ZiriZav0Controller::performSelector_onReturnEncryptDataResult() {
  std::string result, ksn;
  {
    platform::MutexLock lock(temp_->mutex);
    state_ = kIdle;
    result = temp_->tempEncryptDataResult;
    ksn = temp_->tempEncryptDataKsn;
  }
  deliver([result, ksn](ZiriZav0ControllerDelegate& d) { d.onZiriZav0ReturnEncryptDataResult(result, ksn); });
}

void ZiriZav0Controller::performSelector_onRequestVerifyID() {
  std::string tlv;
  {
    platform::MutexLock lock(temp_->mutex);
    state_ = kIdle;
    tlv = temp_->tlvHexString;
  }
  // The TLV is emptied after the call, also when no delegate takes it.
  auto self = shared_from_this();
  platform::OperationQueue::main()->addOperation([self, tlv] {
    if (auto d = self->delegate()) d->onZiriZav0RequestVerifyID(tlv);
    platform::MutexLock lock(self->temp_->mutex);
    self->temp_->tlvHexString.clear();
  });
}

// Delivers the stored device info exactly as performSelector_onReturnDeviceInfo does.
void ZiriZav0Controller::performSelector_onReturnAmountByWP2() { performSelector_onReturnDeviceInfo(); }

void ZiriZav0Controller::triggerCallback_onZiriZav0BTv2Connected() {
  // Any pending resend or wait is stopped and the state set to Idle before the delegate hears of
  // the connection.
  stopTimerInAllThread();
  updateControllerState(kIdle);
  deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0BTv2Connected(); });
}

void ZiriZav0Controller::triggerCallback_onZiriZav0BTv4Connected() {
  stopTimerInAllThread();
  updateControllerState(kIdle);
  deliver([](ZiriZav0ControllerDelegate& d) { d.onZiriZav0BTv4Connected(); });
  // After the plain notice, the connected peripheral is delivered in a second call.
  const GA_Peripheral peripheral = transport()->getConnectedPeripheral();
  deliver([peripheral](ZiriZav0ControllerDelegate& d) { d.onZiriZav0BTv4Connected(peripheral); });
}
