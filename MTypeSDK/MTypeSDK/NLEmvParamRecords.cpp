/*
 * Registers four EMV records with the reflection macro: a CA public key, one application's
 * parameters, the terminal configuration and card data. It gives each record a static map from
 * field name to EMV tag. Each map is a function-local static built on the first call and returned
 * by reference, so all callers share one instance for the life of the program. The factory helpers
 * fill a fresh shared_ptr record from their arguments. The Date overload of the CA key factory
 * only formats the date and forwards to the string overload, so both paths end in the same
 * assignments.
 */
#include "MTypeSDK/MTypeSDK/NLEmvParamRecords.h"

#include "MTypeSDK/MTypeSDK/NLDump.h"
#include "platform/foundation/date_format.h"

namespace {

using nlemv::tagged;

}  // namespace

// --- NLCAPublicKey -----------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLCAPublicKey, NLAbstractEmvPackage,
    .field("rid", &NLCAPublicKey::rid)
    .field("index", &NLCAPublicKey::index)
    .field("expirationDate", &NLCAPublicKey::expirationDate)
    .field("hashAlgorithmIndicator", &NLCAPublicKey::hashAlgorithmIndicator)
    .field("publicKeyAlgorithmIndicator", &NLCAPublicKey::publicKeyAlgorithmIndicator)
    .field("modulus", &NLCAPublicKey::modulus)
    .field("exponent", &NLCAPublicKey::exponent)
    .field("sha1CheckSum", &NLCAPublicKey::sha1CheckSum))

const NLEmvTagDefineds& NLCAPublicKey::emvTagDefineds() {
  // The keys repeat the field-name strings registered in KUVARO_DEFINE_CLASS above, letter for
  // letter, so a renamed field has to be renamed in both places to keep its tag. C++ initialises
  // this static once, on the first call, even when several threads make that first call together.
  static const NLEmvTagDefineds map = {
      {"rid", tagged(0x9F06)},
      {"index", tagged(0x9F22)},
      {"expirationDate", tagged(0xDF05)},
      {"hashAlgorithmIndicator", tagged(0xDF06)},
      {"publicKeyAlgorithmIndicator", tagged(0xDF07)},
      {"modulus", tagged(0xDF02)},
      {"exponent", tagged(0xDF04)},
      {"sha1CheckSum", tagged(0xDF03)},
  };
  // Returns a reference to the static, which stays valid after the call, so callers can hold it
  // without copying.
  return map;
}

// Stores the expiration string exactly as given, with no check that it has the eight-digit form.
// rid is not a parameter and stays an empty byte string in the new key.
std::shared_ptr<NLCAPublicKey> NLCAPublicKey::initWithIndex(int32_t index, int32_t hashAlgorithmIndicator,
                                                            int32_t publicKeyAlgorithmIndicator,
                                                            platform::Bytes modulus, platform::Bytes exponent,
                                                            platform::Bytes sha1CheckSum,
                                                            std::string expirationDateString) {
  // Every field not assigned below keeps its in-class default, which is zero for the integers and
  // empty for the byte and string members.
  auto key = std::make_shared<NLCAPublicKey>();
  key->index = index;
  key->hashAlgorithmIndicator = hashAlgorithmIndicator;
  key->publicKeyAlgorithmIndicator = publicKeyAlgorithmIndicator;
  // The byte buffers are taken by value and moved in. A caller that passes an rvalue gives up its
  // buffer without a copy, and a caller that passes an lvalue keeps its own copy.
  key->modulus = std::move(modulus);
  key->exponent = std::move(exponent);
  key->sha1CheckSum = std::move(sha1CheckSum);
  key->expirationDate = std::move(expirationDateString);
  return key;
}

std::shared_ptr<NLCAPublicKey> NLCAPublicKey::initWithIndex(int32_t index, int32_t hashAlgorithmIndicator,
                                                            int32_t publicKeyAlgorithmIndicator,
                                                            platform::Bytes modulus, platform::Bytes exponent,
                                                            platform::Bytes sha1CheckSum,
                                                            const platform::Date& expirationDate) {
  // Formats the date with the "yyyyMMdd" pattern into an eight-character year-month-day string. It
  // then moves the buffers on to the string overload, so the stored key looks the same whichever
  // overload was called.
  return initWithIndex(index, hashAlgorithmIndicator, publicKeyAlgorithmIndicator, std::move(modulus),
                       std::move(exponent), std::move(sha1CheckSum),
                       platform::DateFormatter("yyyyMMdd").string(expirationDate));
}

std::string NLCAPublicKey::description() const {
  // The key size is the modulus byte count times eight: a 248-byte modulus, the largest the DF02
  // row of the tag table allows, prints "1984-bit", and an empty modulus prints "0-bit". The rid,
  // index, expiration date and algorithm indicators are not part of this text.
  return "CA Public Key:[KeySize: " + std::to_string(modulus.size() * 8) + "-bit,Exponent:" +
         NLDump::hexDumpWithData(exponent) + ",Modulus:" + NLDump::hexDumpWithData(modulus) +
         ",Checksum:" + NLDump::hexDumpWithData(sha1CheckSum) + "]";
}

// --- NLAIDConfig ---------------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLAIDConfig, NLAbstractEmvPackage,
    .field("aid", &NLAIDConfig::aid)
    .field("appSelectIndicator", &NLAIDConfig::appSelectIndicator)
    .field("appVersionNumberTerminal", &NLAIDConfig::appVersionNumberTerminal)
    .field("tacDefault", &NLAIDConfig::tacDefault)
    .field("tacOnLine", &NLAIDConfig::tacOnLine)
    .field("tacDenial", &NLAIDConfig::tacDenial)
    .field("terminalFloorLimit", &NLAIDConfig::terminalFloorLimit)
    .field("thresholdValueForBiasedRandomSelection", &NLAIDConfig::thresholdValueForBiasedRandomSelection)
    .field("maxTargetPercentageForBiasedRandomSelection", &NLAIDConfig::maxTargetPercentageForBiasedRandomSelection)
    .field("targetPercentageForRandomSelection", &NLAIDConfig::targetPercentageForRandomSelection)
    .field("defaultDDOL", &NLAIDConfig::defaultDDOL)
    .field("onLinePinCapability", &NLAIDConfig::onLinePinCapability)
    .field("ecTransLimit", &NLAIDConfig::ecTransLimit)
    .field("nciccOffLineFloorLimit", &NLAIDConfig::nciccOffLineFloorLimit)
    .field("nciccTransLimit", &NLAIDConfig::nciccTransLimit)
    .field("nciccCVMLimit", &NLAIDConfig::nciccCVMLimit)
    .field("ecCapability", &NLAIDConfig::ecCapability)
    .field("coreConfigType", &NLAIDConfig::coreConfigType)
    .field("transactionType", &NLAIDConfig::transactionType))

const NLEmvTagDefineds& NLAIDConfig::emvTagDefineds() {
  // 9F06 also tags NLCAPublicKey::rid, and 9C also tags transaction types in the transaction
  // records. Each class has its own map, so reusing a tag across classes never puts two fields of
  // one record on the same tag.
  static const NLEmvTagDefineds map = {
      {"aid", tagged(0x9F06)},
      {"appSelectIndicator", tagged(0xDF01)},
      {"appVersionNumberTerminal", tagged(0x9F09)},
      {"tacDefault", tagged(0xDF11)},
      {"tacOnLine", tagged(0xDF12)},
      {"tacDenial", tagged(0xDF13)},
      {"terminalFloorLimit", tagged(0x9F1B)},
      {"thresholdValueForBiasedRandomSelection", tagged(0xDF15)},
      {"maxTargetPercentageForBiasedRandomSelection", tagged(0xDF16)},
      {"targetPercentageForRandomSelection", tagged(0xDF17)},
      {"defaultDDOL", tagged(0xDF14)},
      {"onLinePinCapability", tagged(0xDF18)},
      {"ecTransLimit", tagged(0x9F7B)},
      {"nciccOffLineFloorLimit", tagged(0xDF19)},
      {"nciccTransLimit", tagged(0xDF20)},
      {"nciccCVMLimit", tagged(0xDF21)},
      {"ecCapability", tagged(0xDF24)},
      {"coreConfigType", tagged(0xDF25)},
      {"transactionType", tagged(0x9C)},
  };
  return map;
}

// --- NLTerminalConfig ------------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLTerminalConfig, NLAbstractEmvPackage,
    .field("trmnlICSConfig", &NLTerminalConfig::trmnlICSConfig)
    .field("terminalType", &NLTerminalConfig::terminalType)
    .field("terminalCapabilities", &NLTerminalConfig::terminalCapabilities)
    .field("additionalTerminalCapabilities", &NLTerminalConfig::additionalTerminalCapabilities)
    .field("pointOfServiceEntryMode", &NLTerminalConfig::pointOfServiceEntryMode)
    .field("acquirerIdentifier", &NLTerminalConfig::acquirerIdentifier)
    .field("merchantCategryCode", &NLTerminalConfig::merchantCategryCode)
    .field("merchantIdentifier", &NLTerminalConfig::merchantIdentifier)
    .field("transactionCurrencyCode", &NLTerminalConfig::transactionCurrencyCode)
    .field("transactionCurrencyExp", &NLTerminalConfig::transactionCurrencyExp)
    .field("transationReferenceCurrencyCode", &NLTerminalConfig::transationReferenceCurrencyCode)
    .field("transationReferenceCurrencyExp", &NLTerminalConfig::transationReferenceCurrencyExp)
    .field("terminalCountryCode", &NLTerminalConfig::terminalCountryCode)
    .field("interfaceDeviceSerialNumber", &NLTerminalConfig::interfaceDeviceSerialNumber)
    .field("terminalIdentification", &NLTerminalConfig::terminalIdentification)
    .field("defaultTDOL", &NLTerminalConfig::defaultTDOL)
    .field("aidPartlyMatchSupported", &NLTerminalConfig::aidPartlyMatchSupported)
    .field("fallbackPosentry", &NLTerminalConfig::fallbackPosentry))

const NLEmvTagDefineds& NLTerminalConfig::emvTagDefineds() {
  // DF01 here stands for aidPartlyMatchSupported, while NLAIDConfig's map gives DF01 to
  // appSelectIndicator. Because the maps are per class, each record reads DF01 into its own field.
  static const NLEmvTagDefineds map = {
      {"trmnlICSConfig", tagged(0xDF7A)},
      {"terminalType", tagged(0x9F35)},
      {"terminalCapabilities", tagged(0x9F33)},
      {"additionalTerminalCapabilities", tagged(0x9F40)},
      {"pointOfServiceEntryMode", tagged(0x9F39)},
      {"acquirerIdentifier", tagged(0x9F01)},
      {"merchantCategryCode", tagged(0x9F15)},
      {"merchantIdentifier", tagged(0x9F16)},
      {"transactionCurrencyCode", tagged(0x5F2A)},
      {"transactionCurrencyExp", tagged(0x5F36)},
      {"transationReferenceCurrencyCode", tagged(0x9F3C)},
      {"transationReferenceCurrencyExp", tagged(0x9F3D)},
      {"terminalCountryCode", tagged(0x9F1A)},
      {"interfaceDeviceSerialNumber", tagged(0x9F1E)},
      {"terminalIdentification", tagged(0x9F1C)},
      {"defaultTDOL", tagged(0xDF45)},
      {"aidPartlyMatchSupported", tagged(0xDF01)},
      {"fallbackPosentry", tagged(0xDF40)},
  };
  return map;
}

// --- NLEmvCardInfo -----------------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLEmvCardInfo, NLAbstractEmvPackage,
    .field("cardNo", &NLEmvCardInfo::cardNo)
    .field("interface_device_serial_number", &NLEmvCardInfo::interface_device_serial_number)
    .field("card_sequence_number", &NLEmvCardInfo::card_sequence_number)
    .field("cardExpirationDate", &NLEmvCardInfo::cardExpirationDate)
    .field("cardBalance", &NLEmvCardInfo::cardBalance))

const NLEmvTagDefineds& NLEmvCardInfo::emvTagDefineds() {
  // These tags also appear in NLEmvTransInfo's map under other key spellings, for example
  // cardSequenceNumber there against card_sequence_number here. A key copied between the two
  // classes must be spelled the way the target class registers it.
  static const NLEmvTagDefineds map = {
      {"cardNo", tagged(0x5A)},
      {"interface_device_serial_number", tagged(0x9F1E)},
      {"card_sequence_number", tagged(0x5F34)},
      {"cardExpirationDate", tagged(0x5F24)},
      {"cardBalance", tagged(0x9F79)},
  };
  return map;
}

// All four strings are moved in and stored unchecked. cardBalance has no parameter and stays empty
// until it is set or unpacked from 9F79.
std::shared_ptr<NLEmvCardInfo> NLEmvCardInfo::initWithCardNo(std::string cardNo,
                                                             std::string interfaceDeviceSerialNumber,
                                                             std::string cardSequenceNumber,
                                                             std::string cardExpirationDate) {
  auto info = std::make_shared<NLEmvCardInfo>();
  info->cardNo = std::move(cardNo);
  info->interface_device_serial_number = std::move(interfaceDeviceSerialNumber);
  info->card_sequence_number = std::move(cardSequenceNumber);
  info->cardExpirationDate = std::move(cardExpirationDate);
  return info;
}
