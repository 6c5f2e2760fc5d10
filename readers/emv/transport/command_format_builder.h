#pragma once
// GA_CommandFormatBuilder: the client-code settings of the EMV transport and the
// frame formats in which commands are written for each reader family. It only
// produces bytes; the transport controller and its links send them.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

class GA_CommandFormatBuilder {
 public:
  // ---- settings (plain properties; the client code, the sub-protocol
  // version, the output frequency, the playing time and the debug text are
  // also read by other threads: a reader's acknowledgement is framed on its
  // own thread while main sets the client code for the next command) ----
  int32_t clientCode() const { return clientCode_; }
  void setClientCode(int32_t v) { clientCode_ = v; }
  int32_t audioCallbackCode() const { return audioCallbackCode_; }
  void setAudioCallbackCode(int32_t v) { audioCallbackCode_ = v; }
  double outputFrequency() const { return outputFrequency_; }
  void setOutputFrequency(double v) { outputFrequency_ = v; }
  double inputFrequency() const { return inputFrequency_; }
  void setInputFrequency(double v) { inputFrequency_ = v; }
  double audioVolume() const { return audioVolume_; }
  void setAudioVolume(double v) { audioVolume_ = v; }
  double signalPlayingTime() const { return signalPlayingTime_; }
  void setSignalPlayingTime(double v) { signalPlayingTime_ = v; }
  // Readable text of the last framed command (debug only; never logged here).
  std::string Debug_SendHexString() const { return debugSendHexString_.get(); }
  void setDebug_SendHexString(std::string v) { debugSendHexString_.set(std::move(v)); }
  bool isHideSystemVolumePopup() const { return isHideSystemVolumePopup_; }
  void setIsHideSystemVolumePopup(bool v) { isHideSystemVolumePopup_ = v; }
  bool isEnableCommandHistory() const { return isEnableCommandHistory_; }
  void setIsEnableCommandHistory(bool v) { isEnableCommandHistory_ = v; }
  bool isEnableAudio() const { return isEnableAudio_; }
  void setIsEnableAudio(bool v) { isEnableAudio_ = v; }
  bool isEnableBTv2() const { return isEnableBTv2_; }
  void setIsEnableBTv2(bool v) { isEnableBTv2_ = v; }
  bool isEnableBTv4() const { return isEnableBTv4_; }
  void setIsEnableBTv4(bool v) { isEnableBTv4_ = v; }
  int32_t subProtocolVersion() const { return subProtocolVersion_; }
  void setSubProtocolVersion(int32_t v) { subProtocolVersion_ = v; }

  // Loads the defaults of the current client code; codes 2 and above 13 change nothing.
  void setDefaultSettingByClientCode();
  // signalPlayingTime = byteCount x 8 / outputFrequency (0 while no frequency is set).
  void updataSignalPlayingTime(int32_t byteCount);

  // ---- dispatch by client code ----
  // nullopt for an unknown client code, or for client code 13 with any command but
  // 0x50: nothing is to be sent then.
  std::optional<platform::Bytes> getWholeCommandData(uint8_t cmd, bool isResend, const platform::Bytes& dataOut,
                                                     bool isRequirePreamble, bool isRequireDummy,
                                                     int32_t commandFormat);
  std::optional<platform::Bytes> getWholeCommandData(uint8_t cmd, bool isResend, const platform::Bytes& dataOut,
                                                     bool isRequirePreamble, bool isRequireDummy);
  std::optional<platform::Bytes> getWholeCommandData(uint8_t cmd, bool isResend, const platform::Bytes& dataOut);

  // ---- current formats ----
  // Empty result for empty data; command 0x55 returns its data unframed.
  platform::Bytes getWholeCommandData_C05(uint8_t cmd, bool isResend, const platform::Bytes& dataOut,
                                          int32_t numOfPreamble, int32_t numOfDummy, int32_t commandFormat);
  // The channel frame of client code 13 (or the C05 Init frame for "apiCommandID" "50").
  platform::Bytes getWholeCommandData_C11(const platform::Dictionary& input);
  // The API frame carried by a C11 frame. Channel encryption cannot be served (the
  // channel key is 4 bytes, too short for triple DES): asking for it gives an empty
  // result, which callers treat as failure.
  platform::Bytes getChannelData_C11(const platform::Dictionary& input);

  // ---- older formats ----
  platform::Bytes getWholeCommandData_C01(bool unused, const platform::Bytes& dataOut);
  platform::Bytes getWholeCommandData_C03(uint8_t cmd, bool isResend, const platform::Bytes& dataOut);
  platform::Bytes getWholeCommandData_C04(uint8_t cmd, bool isResend, const platform::Bytes& dataOut);
  platform::Bytes getWholeCommandData_C06(uint8_t cmd, bool isResend, const platform::Bytes& dataOut);
  platform::Bytes getWholeCommandData_C07(uint8_t cmd, bool isResend, const platform::Bytes& dataOut);
  platform::Bytes getWholeCommandData_C08(uint8_t cmd, bool isResend, const platform::Bytes& dataOut,
                                          int32_t numOfPreamble, int32_t numOfDummy);
  platform::Bytes getWholeCommandData_C09(uint8_t cmd, bool isResend, const platform::Bytes& dataOut,
                                          int32_t numOfPreamble, int32_t numOfDummy);
  platform::Bytes getWholeCommandData_C10(uint8_t cmd, bool isResend, const platform::Bytes& dataOut,
                                          int32_t numOfPreamble, int32_t numOfDummy);
  // The command byte given is not written (0x22 always is); cmdSetID gives the two
  // command-set bytes (missing bytes are 0x00).
  platform::Bytes getWholeCommandData_ZUdorarGenericCommand(uint8_t cmd, const platform::Bytes& cmdSetID,
                                                            const platform::Bytes& dataOut);
  // YES for the C01 start, end and escape bytes 0x9B, 0xB9, 0xD6.
  static bool isRequireAppendEscapeChar(uint8_t byte);

 private:
  // Values read from other threads; the builder stays copyable.
  template <class T>
  struct SharedValue {
    std::atomic<T> value;
    SharedValue(T v = T{}) : value(v) {}
    SharedValue(const SharedValue& o) : value(o.value.load()) {}
    SharedValue& operator=(const SharedValue& o) {
      value = o.value.load();
      return *this;
    }
    SharedValue& operator=(T v) {
      value = v;
      return *this;
    }
    operator T() const { return value.load(); }
  };
  struct SharedText {
    mutable platform::Mutex mutex;
    std::string text GUARDED_BY(mutex);
    SharedText() = default;
    SharedText(const SharedText& o) : text(o.get()) {}
    SharedText& operator=(const SharedText& o) {
      if (this != &o) set(o.get());
      return *this;
    }
    std::string get() const {
      platform::MutexLock lock(mutex);
      return text;
    }
    void set(std::string v) {
      platform::MutexLock lock(mutex);
      text = std::move(v);
    }
  };

  platform::Bytes finishFrame(platform::Bytes frame, std::string debugText);

  SharedValue<int32_t> clientCode_{0};
  int32_t audioCallbackCode_ = 0;
  SharedValue<double> outputFrequency_{0};
  double inputFrequency_ = 0;
  double audioVolume_ = 1.0;
  SharedValue<double> signalPlayingTime_{0};
  SharedText debugSendHexString_;
  bool isHideSystemVolumePopup_ = true;
  bool isEnableCommandHistory_ = false;
  bool isEnableAudio_ = false;
  bool isEnableBTv2_ = false;
  bool isEnableBTv4_ = false;
  SharedValue<int32_t> subProtocolVersion_{0};
};
