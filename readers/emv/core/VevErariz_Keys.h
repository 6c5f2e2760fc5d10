/*
 * Declares the string keys shared by the reader core's wrapper dictionary and its scratch
 * dictionaries, grouped by the dictionary that uses them. Each key is an inline constexpr pointer,
 * so every file that includes this header shares one definition. Most values repeat the constant's
 * own name. The exceptions are the command-in-flight keys from kApiCommandName through
 * kSendNextBlockDelay and kIsSendNackAfterTimeout, which use short camel-case text, and the timer
 * and product-ID keys, whose values drop the leading k.
 */
#pragma once
// Keys of the wrapper (callback) dictionary and of the core's scratch dictionaries.

// Wrapper dictionary: every event and generic request of the reader stack.
inline constexpr const char* kKey_Wrapper_CallbackName = "kKey_Wrapper_CallbackName";
// The value, not the constant's name, is what gets stored as the dictionary key. Changing a value
// therefore changes the key that every user of this header reads and writes.
inline constexpr const char* kKey_Wrapper_FunctionName = "kKey_Wrapper_FunctionName";
inline constexpr const char* kKey_Wrapper_EnumValue1 = "kKey_Wrapper_EnumValue1";
inline constexpr const char* kKey_Wrapper_EnumValue2 = "kKey_Wrapper_EnumValue2";
inline constexpr const char* kKey_Wrapper_StringData1 = "kKey_Wrapper_StringData1";
inline constexpr const char* kKey_Wrapper_StringData2 = "kKey_Wrapper_StringData2";
inline constexpr const char* kKey_Wrapper_StringData3 = "kKey_Wrapper_StringData3";
inline constexpr const char* kKey_Wrapper_IntValue1 = "kKey_Wrapper_IntValue1";
inline constexpr const char* kKey_Wrapper_IntValue2 = "kKey_Wrapper_IntValue2";
inline constexpr const char* kKey_Wrapper_BoolStatus1 = "kKey_Wrapper_BoolStatus1";
inline constexpr const char* kKey_Wrapper_DictData = "kKey_Wrapper_DictData";
inline constexpr const char* kKey_Wrapper_ArrayData1 = "kKey_Wrapper_ArrayData1";
inline constexpr const char* kKey_Wrapper_ArrayData2 = "kKey_Wrapper_ArrayData2";
inline constexpr const char* kKey_Wrapper_NSDataData = "kKey_Wrapper_NSDataData";
inline constexpr const char* kKey_Wrapper_NSObject = "kKey_Wrapper_NSObject";
inline constexpr const char* kKey_Wrapper_EncryptionMethod = "kKey_Wrapper_EncryptionMethod";

// Command in flight (allCommandDataDict).
inline constexpr const char* kApiCommandName = "apiCommandName";
// From here through kSendNextBlockDelay, each value is the constant's name without its k, with the
// first letter lower-cased. For example, kIsResend is "isResend".
inline constexpr const char* kApiCommandID = "apiCommandID";
inline constexpr const char* kApiCommandData = "apiCommandData";
inline constexpr const char* kIntChannelStatus = "intChannelStatus";
inline constexpr const char* kCurrentBlockIndex = "currentBlockIndex";
inline constexpr const char* kMaxBlockIndex = "maxBlockIndex";
inline constexpr const char* kIsResend = "isResend";
inline constexpr const char* kIsStartNewTimer = "isStartNewTimer";
inline constexpr const char* kIsAudioCommand = "isAudioCommand";
inline constexpr const char* kIsRequireChannelEncryption = "isRequireChannelEncryption";
inline constexpr const char* kIsWithResponse = "isWithResponse";
inline constexpr const char* kIsFSK = "isFSK";
inline constexpr const char* kBlockSize = "blockSize";
inline constexpr const char* kSendNextBlockDelay = "sendNextBlockDelay";
// From here on, the allCommandDataDict keys carry their full constant name as their value.
inline constexpr const char* kKey_AllCommandData_PreviousChannelData = "kKey_AllCommandData_PreviousChannelData";
inline constexpr const char* kKey_AllCommandData_getDeviceInfoType = "kKey_AllCommandData_getDeviceInfoType";
// Split across two lines only for width; the value is still the constant's exact name.
inline constexpr const char* kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001 =
    "kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001";
inline constexpr const char* kKey_AllCommandData_OTA_resendCount = "kKey_AllCommandData_OTA_resendCount";
inline constexpr const char* kKey_AllCommandData_OTA_resendTimeout = "kKey_AllCommandData_OTA_resendTimeout";
inline constexpr const char* kKey_AllCommandData_vendorID = "kKey_AllCommandData_vendorID";
inline constexpr const char* kKey_AllCommandData_IsGetMagStripeCardNumber =
    "kKey_AllCommandData_IsGetMagStripeCardNumber";
inline constexpr const char* kKey_AllCommandData_LastCallbackName = "kKey_AllCommandData_LastCallbackName";

// The connected reader (deviceProductDict).
inline constexpr const char* kKey_deviceProductDict_deviceProductID = "kKey_deviceProductDict_deviceProductID";
inline constexpr const char* kKey_deviceProductDict_FirmwareMaxReceiveBlockSize =
    "kKey_deviceProductDict_FirmwareMaxReceiveBlockSize";
inline constexpr const char* kKey_deviceProductDict_IsLogChannelCommand =
    "kKey_deviceProductDict_IsLogChannelCommand";
inline constexpr const char* kKey_deviceProductDict_CheckCardTimeout = "kKey_deviceProductDict_CheckCardTimeout";
// These two sit in the deviceProductDict group but do not carry its name prefix.
inline constexpr const char* kKey_CmdNameAfterInitCmd = "kKey_CmdNameAfterInitCmd";
inline constexpr const char* kKey_CmdDataDictAfterInitCmd = "kKey_CmdDataDictAfterInitCmd";

// Amount preset (amountDataDict).
inline constexpr const char* kKey_AmountDataDict_PresetAmountDict = "kKey_AmountDataDict_PresetAmountDict";
// clearPresetAmountData erases this key and the preset-amount key from amountDataDict. Any other
// amount entries are left in place.
inline constexpr const char* kKey_AmountDataDict_isRequestSetAmountByDevice =
    "kKey_AmountDataDict_isRequestSetAmountByDevice";

// Resend timer (timerInfoDict).
inline constexpr const char* kTimerDict_TimerStartTime = "TimerDict_TimerStartTime";
// The three TimerDict values drop the leading k, so kTimerDict_maxResendCount is stored as
// "TimerDict_maxResendCount".
inline constexpr const char* kTimerDict_maxResendCount = "TimerDict_maxResendCount";
inline constexpr const char* kTimerDict_maxSecondToWait = "TimerDict_maxSecondToWait";
// Grouped with the timer keys but spelled in camel case, without a TimerDict prefix.
inline constexpr const char* kIsSendNackAfterTimeout = "isSendNackAfterTimeout";

// Product identifiers the receive path records for readers of old firmware.
inline constexpr const char* kProductID_OldFW_RezOvodu = "ProductID_OldFW_RezOvodu";
// Like the line above, the value is the constant's name with the leading k removed.
inline constexpr const char* kProductID_OldFW_ZiriZav = "ProductID_OldFW_ZiriZav";
