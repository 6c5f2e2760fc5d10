#pragma once
// vcom: the Ostrel stack's audio-jack transport, one per process. A command
// packet (hex text) is framed for the link in use, synthesized and played on
// the headset output; the reader's reply is demodulated from the microphone,
// checked, decoded into an OstrelResultData and reported to the listener.
//
// Links by communication mode (setCommmunicatinMode):
//   before any mode  F2F 1000 baud both ways (played at 16 kHz, recorded at 8 kHz)
//   0                commands FSK 1200 baud with the MAC, replies F2F 1000 baud
//   1, 2             F2F 4000 baud both ways at 32 kHz (mode 2 differs in decoding
//                    and time-outs)
//   3                FSK both ways, commands with the MAC
//   other            only stored
// The MAC key is a setting with no default (setMacKey): without it the MAC
// links send nothing (playCmd answers -1 and the listener hears error -1).
//
// Threads. Commands run on the caller's thread. Each command waits for its
// reply for the packet's time-out byte + 5 s on the stack's own timer thread;
// a new command ends the previous wait. Playback runs on the output queue's
// thread, demodulation on the input queue's thread; the frame found is
// decoded and reported on the stack's serial reply queue, and the decoder's
// own deliveries (KSN, card read of mode 2, detector read, device kind,
// parameters, second issuance, EMV waiting) go through main. One lock guards
// the modem, frame, decoder, print and route state; nothing is allocated on
// the audio threads under it.
//
// Nothing of a frame carrying keys, PIN or MAC blocks, tracks or card numbers
// is logged: with setDebug the diagnostic lines give class, code, status and
// lengths only.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/queues.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "readers/ostrel/handle_data.h"
#include "readers/ostrel/ostrel_audio_decoder.h"
#include "readers/ostrel/ostrel_audio_frame.h"
#include "readers/ostrel/ostrel_audio_modem.h"
#include "readers/ostrel/ostrel_result_data.h"
#include "readers/ostrel/transactioninfo.h"

// The listener of vcom; every operation is optional. The record passed to
// dataArrive is valid during the call only.
class ZUdorarStateChangedListener {
 public:
  virtual ~ZUdorarStateChangedListener() = default;
  virtual void onDevicePlugged() {}
  virtual void onDeviceUnPlugged() {}
  virtual void onDeviceReady() {}
  virtual void onError(int code, const std::string& message) {}
  virtual void dataArrive(const OstrelResultData* record, int status) {}
  virtual void onTimeout() {}
  virtual void onWaitingForCardSwipe() {}
  virtual void onWaitingForCardSwipeForQuick() {}
  virtual void secondReturnDataFromQuick() {}
  virtual void EmvOperationWaitiing() {}
  virtual void onGetKsnCompleted(const std::string& ksn) {}
  virtual void onGetKsnAndVersionCompleted(const std::vector<std::string>& ksnAndVersion) {}
  virtual void onDeviceKind(int kind) {}
  virtual void onLoadParam(const std::string& param) {}
  virtual void onICResponse(int result, const std::string& resScript, const std::string& data) {}
  // formatId is "d"; the texts as the reader's values (see vcom.cpp).
  virtual void onDecodeCompleted(const std::string& formatId, const std::string& ksn, const std::string& encTracks,
                                 int track1Length, int track2Length, int track3Length, const std::string& randomNumber,
                                 const std::string& cardNumber, const std::string& pan, const std::string& expiryDate,
                                 const std::string& cardHolderName, const std::string& mac,
                                 const std::string& readBuf, int cardType, const std::string& cardSerial,
                                 const std::string& emvDataInfo, const std::string& cvmData) {}
  virtual bool respondsToDidfinishICUpdate() const { return false; }
  virtual void didfinishICUpdate() {}
};

// A certification-authority public key for the reader's key repair.
struct OstrelCaKey {
  std::array<uint8_t, 5> rid{};
  uint8_t index = 0;
  std::string expiry;  // YYYYMMDD
  platform::Bytes modulus;
  uint8_t exponent = 3;
};

class vcom : public std::enable_shared_from_this<vcom> {
 public:
  static constexpr int kExtraWaitSeconds = 5;

  static std::shared_ptr<vcom> getInstance();
  static void resetForTesting();
  // Quitting: when the instance was made, ends its audio queues and joins its
  // timer thread. The instance stays; it plays and reports nothing more.
  static void stopForExit();
  ~vcom();

  static std::string GetSDKVerson() { return "voclib sdk ver 5.10 2015-02-09"; }
  // The MAC key shared with the reader; none by default.
  void setMacKey(std::optional<OstrelMacKey> key);

  void setDebug(int on);
  void setCommmunicatinMode(long mode);
  long getCommunicationMode() const;
  void setMode(int sendMode, int recvMode);
  int getSendMode() const;
  int getRecvMode() const;
  void setF2F4k(bool on);
  void setMac(bool on);
  void setEventListener(std::weak_ptr<ZUdorarStateChangedListener> listener);

  // Route.
  void open();
  void close();
  int hasHeadset() const;
  void MicIn();
  void MicOut();
  void setVloumn(long volume);
  float getVloumn() const;

  // Recording and playing.
  void StartRec();
  void StopRec() EXCLUDES(lock_);
  int playCmd(const std::string& packetHex) EXCLUDES(lock_);
  void stopPlayQueue();

  // The last reply frame.
  platform::Bytes retdata() const;
  int retdatalen() const;
  // 8 bytes at 9 and 10 at 17 of the last reply; -1 (nothing written) without one.
  int GetExtKsnRetData(uint8_t (&ksn)[8], uint8_t (&hardNo)[10]) const;
  std::string GetKsnRetData() const;
  platform::Bytes SetNullToRetData();

  // Commands.
  int Request_GetKsn();
  int f2f_getksn();
  int cashboxControl(int timeout);
  int startDetector(int flags, OstrelField random, OstrelField data, int time);
  int stat_RezOvodur(int mode, int pinKeyIndex, int desKeyIndex, int macKeyIndex, OstrelField ctrlMode,
                     OstrelField parameterRandom, OstrelField cash, OstrelField appendData, int time,
                     const Transactioninfo& info);
  int f2f_getMiWenCiKa(uint8_t flags, uint8_t timeout, OstrelField random, OstrelField additional);
  int Request_GetExtKsn();
  int Request_GetCardNo(uint8_t timeout);
  int Request_GetTrackPlaintext(uint8_t timeout);
  int getTerminalType();
  // The MAC commands also set the MAC value the reply is compared with: a
  // check of 12 data bytes or more saves the 4 bytes that start 8 before the
  // end; a MAC request and the second check clear it.
  int Request_GetMac(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data);
  int Request_CheckMac(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data);
  int Request_CheckMac2(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data, OstrelField mac);
  int Request_ExtCtrlConOper(uint8_t mode, uint8_t pinKeyIndex, uint8_t desKeyIndex, uint8_t macKeyIndex,
                             uint8_t ctrlMode, OstrelField parameterRandom, OstrelField cash, OstrelField appendData,
                             uint8_t time);
  int UpdateTerminalParameters(uint8_t first, uint8_t pageNum, OstrelField data, uint8_t time);
  int secondIssuance(std::array<uint8_t, 2> prefix, OstrelField data, uint8_t time);
  int Request_PrtData(uint8_t package, uint8_t totalPackage, uint8_t count, OstrelField data);
  // The rest of the reader's command set, as on Bluetooth LE (handle_data.h).
  int Request_GetRandom(uint8_t count);
  int Request_VT();
  int Request_Exit();
  int Request_BatLevel();
  int Request_ReTrans();
  int Request_PrtState();
  int Request_ReNewVT(OstrelField vendor, OstrelField terid);
  int Request_ReNewKey(uint8_t first, OstrelField pinKey, OstrelField macKey, OstrelField desKey);
  int Request_GetDes(uint8_t first, uint8_t keyIndex, OstrelField random, uint8_t time);
  int Request_GetPin(uint8_t first, uint8_t keyIndex, OstrelField cash, OstrelField random, OstrelField panData,
                     uint8_t time);
  int Request_CheckMacEx(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data, OstrelField mac);
  int Get_Userinput(uint8_t first, uint8_t timeout, uint8_t min, uint8_t max, uint8_t keyindex, OstrelField random,
                    OstrelField title);
  int Request_ConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash, OstrelField appendData,
                      uint8_t time);
  int Request_ExtConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash, OstrelField appendData,
                         uint8_t time);
  int Request_DataEnc(uint8_t first, uint8_t timeout, uint8_t mode, OstrelField parameterRandom, OstrelField data);
  int Request_ThroughOrders(uint8_t first, uint8_t ordersIndex, OstrelField ordersData, uint8_t timeout);
  int display(std::string_view utf8Text, uint8_t timer);
  // The PIN reply's data of a frame, as on Bluetooth LE.
  static int GetEnPinData(std::span<const uint8_t> frame, std::span<uint8_t> pin) {
    return HandleData::GetEnPinData(frame, pin);
  }
  int rmPrint2(const std::vector<std::string>& lines, int count);

  // Key repair: sends the next page (0, then 1) of the repair keys; the
  // decoder goes on with it until the reader has all keys. The pages are the
  // keys given here (the published UnionPay keys of RID A000000333, indexes
  // 03 and 02, in the product); with none, the repair reports "-1".
  void setRepairKeys(std::vector<OstrelCaKey> keys);
  int publickeyRepair();
  int rmPrint3(const std::vector<std::string>& lines, int count, int packageLength) { return rmPrint2(lines, count); }

  // The decoder, for the receive path and tests: fills res, answers the outcome
  // and makes the decoder's own deliveries.
  int ParseResult(std::span<const uint8_t> frame, OstrelResultData& res) EXCLUDES(lock_);

 private:
  vcom();
  void init();
  void shutdown();
  std::shared_ptr<ZUdorarStateChangedListener> listener() const EXCLUDES(lock_);
  void onRouteChange(const platform::Dictionary& info) EXCLUDES(lock_);
  void armTimeout(int seconds) EXCLUDES(lock_);
  void cancelTimeout() EXCLUDES(lock_);
  void timedOut(platform::Timer& timer) EXCLUDES(lock_);
  bool startPlayer() EXCLUDES(lock_);
  void playerCallback(platform::audio::OutputQueue& queue, const platform::audio::BufferRef& buffer) EXCLUDES(lock_);
  void recorderCallback(platform::audio::InputQueue& queue, const platform::audio::BufferRef& buffer) EXCLUDES(lock_);
  void onReply(int link, platform::Bytes frame) EXCLUDES(lock_);
  void deliver(int outcome, const OstrelAudioDecodeResult& result, const OstrelResultData& record);
  void deliverOnMain(const OstrelAudioDecodeResult& result) EXCLUDES(lock_);
  int send(const std::optional<std::string>& packetHex) EXCLUDES(lock_);
  static platform::Bytes repairPage(const OstrelCaKey& key);

  mutable platform::Mutex lock_;
  std::weak_ptr<ZUdorarStateChangedListener> listener_ GUARDED_BY(lock_);
  std::optional<OstrelMacKey> macKey_ GUARDED_BY(lock_);
  std::vector<OstrelCaKey> repairKeys_ GUARDED_BY(lock_);
  int debug_ GUARDED_BY(lock_) = 0;
  long cMode_ GUARDED_BY(lock_) = 0;
  int sendMode_ GUARDED_BY(lock_) = 0;
  int recvMode_ GUARDED_BY(lock_) = 0;
  bool f2f4k_ GUARDED_BY(lock_) = false;
  bool mac_ GUARDED_BY(lock_) = true;
  bool plugged_ GUARDED_BY(lock_) = false;
  int routeChanges_ GUARDED_BY(lock_) = 0;
  uint64_t routeToken_ GUARDED_BY(lock_) = 0;
  int interrupted_ GUARDED_BY(lock_) = 0;

  OstrelAudioSynthesizer synthF2F4k_ GUARDED_BY(lock_){OstrelAudioLink::F2F4k};
  OstrelAudioSynthesizer synthF2F1k_ GUARDED_BY(lock_){OstrelAudioLink::F2F1k};
  OstrelAudioSynthesizer synthFsk_ GUARDED_BY(lock_){OstrelAudioLink::Fsk};
  std::unique_ptr<OstrelF2F4kReceiver> rx4k_ PT_GUARDED_BY(lock_);
  std::unique_ptr<OstrelF2F1kReceiver> rx1k_ PT_GUARDED_BY(lock_);
  std::unique_ptr<OstrelFskReceiver> rxFsk_ PT_GUARDED_BY(lock_);
  OstrelAudioDecoderState decoder_ GUARDED_BY(lock_);

  // Player: the samples of the command being played.
  std::vector<int16_t> playSamples_ GUARDED_BY(lock_);
  size_t playTotal_ GUARDED_BY(lock_) = 0;
  size_t playPosition_ GUARDED_BY(lock_) = 0;
  int playOutstanding_ GUARDED_BY(lock_) = 0;
  double playRate_ GUARDED_BY(lock_) = 16000;
  std::shared_ptr<platform::audio::OutputQueue> output_ GUARDED_BY(lock_);
  // Recorder.
  std::shared_ptr<platform::audio::InputQueue> input_ GUARDED_BY(lock_);
  std::vector<int16_t> recordBlock_ GUARDED_BY(lock_);
  int64_t recordedPackets_ GUARDED_BY(lock_) = 0;

  std::array<uint8_t, 1024> retdata_ GUARDED_BY(lock_){};
  size_t retdatalen_ GUARDED_BY(lock_) = 0;

  std::shared_ptr<platform::Timer> itTimer_ GUARDED_BY(lock_);
  // Set by init() before the instance is handed out, never changed after.
  std::shared_ptr<platform::Thread> timerThread_;
  std::shared_ptr<platform::DispatchQueue> replyQueue_;
  std::shared_ptr<platform::DispatchQueue> playQueue_;
};
