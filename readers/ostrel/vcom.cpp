/*
 * Drives an Ostrel reader over the headset jack through the one instance getInstance hands out.
 * playCmd turns a command into audio with one of three synthesizers (F2F 4k, FSK, F2F 1k), chosen
 * by f2f4k_ and sendMode_, and plays it from playQueue_. The recorder feeds each captured buffer
 * to the receiver chosen by f2f4k_ and recvMode_. A finished frame is copied into retdata_ and
 * handed to replyQueue_, where onReply decodes it with OstrelAudioDecoder and turns the outcome
 * into listener calls, some posted or awaited on main. playCmd also arms a one-shot timer on
 * timerThread_, which a reply cancels and which otherwise reports a time-out; shared state lives
 * under lock_.
 */
#include "readers/ostrel/vcom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include <openssl/sha.h>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/audio/volumes.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/text.h"
#include "platform/foundation/thread_checker.h"
#include "readers/ostrel/ostrel_hex.h"
#include "readers/ostrel/ostrel_print_job.h"

namespace {

using platform::Bytes;
namespace audio = platform::audio;

constexpr const char* kNoHeadset = "耳机未插入";
constexpr const char* kCommandFailed = "命令获取失败";
constexpr size_t kSamplesPerBuffer = 735;  // 1470 bytes of 16-bit mono
constexpr int kPlayBuffers = 3;
constexpr int kRecordBuffers = 3;
constexpr double kRecordSeconds = 0.2;

// Which receiver produced a reply; onReply uses it to decide which outcomes turn into listener
// calls.
enum Link { kLinkF2F4k, kLinkFsk, kLinkF2F1k };

platform::SingleInstance<vcom>& vcomSlot() {
  static platform::SingleInstance<vcom> slot("vcom", &vcom::resetForTesting, &vcom::stopForExit);
  return slot;
}

void debugLine(bool on, const std::string& line) {
  if (on) platform::log::debug("ostrel.audio", line);
}

// The listener's error for each reader failure outcome.
struct ErrorText {
  int outcome, code;
  const char* text;
};
constexpr ErrorText kErrors[] = {
    {kOstrelAudioIcFailed, 134, "ic卡操作失败，请重新插卡"},
    {kOstrelAudioTrackUnreadable, 129, "磁道数据解析失败，请重新刷卡"},
    {kOstrelAudioUnknownSubcommand, 242, "不识别的子命令"},
    {kOstrelAudioCommandFailed, 252, "命令失败"},
};

// kOstrelAudioCommandFailed maps to an error only when withCommandFailed is set, which onReply
// passes for the 4k link; an outcome not in the table gives null and no onError.
const ErrorText* errorFor(int outcome, bool withCommandFailed) {
  for (const auto& e : kErrors)
    if (e.outcome == outcome && (withCommandFailed || outcome != kOstrelAudioCommandFailed)) return &e;
  return nullptr;
}

}  // namespace

// init runs right after construction because weak_from_this only works once a shared_ptr owns the
// object.
std::shared_ptr<vcom> vcom::getInstance() {
  return vcomSlot().instance([] {
    auto made = std::shared_ptr<vcom>(new vcom());
    made->init();
    return made;
  });
}

void vcom::resetForTesting() {
  if (auto old = vcomSlot().take()) old->shutdown();
}

void vcom::stopForExit() {
  if (auto instance = vcomSlot().current()) instance->shutdown();
}

// playSamples_ is sized once, to the synthesizer's buffer size plus one play buffer; recordBlock_
// holds the 4k receiver's largest block.
vcom::vcom()
    : rx4k_(std::make_unique<OstrelF2F4kReceiver>()),
      rx1k_(std::make_unique<OstrelF2F1kReceiver>()),
      rxFsk_(std::make_unique<OstrelFskReceiver>()),
      playSamples_(OstrelAudioSynthesizer::kBufferSamples + kSamplesPerBuffer),
      recordBlock_(OstrelF2F4kReceiver::kMaxBlock) {}

vcom::~vcom() = default;

// Sets up the shared audio session for play and record, then the threads the instance runs on:
// timerThread_ for time-outs, replyQueue_ for decoding and playQueue_ for starting playback.
// Failing session calls are only logged.
void vcom::init() {
  auto& session = audio::Session::shared();
  std::weak_ptr<vcom> self = weak_from_this();
  if (audio::Status s = session.initialize([self](bool began) {
        auto me = self.lock();
        if (!me || !began) return;
        platform::MutexLock lock(me->lock_);
        if (me->interrupted_ == 0) me->interrupted_ = 1;  // kept, never read
      }))
    platform::log::info("ostrel.audio", "ERROR INITIALIZING AUDIO SESSION! " + std::to_string(s));
  if (session.setCategory(audio::Category::PlayAndRecord))
    platform::log::info("ostrel.audio", "Couldn't Set Audio Category!");
  if (session.setActive(true)) platform::log::info("ostrel.audio", "AudioSessionSetActive (true) failed");
  session.setActive(true);
  // The timer thread runs its own run loop, which armTimeout adds its timers to.
  timerThread_ = platform::Thread::startWithRunLoop("kuvaro.ostrel.audio.timer");
  replyQueue_ = platform::DispatchQueue::serial("kuvaro.ostrel.audio.reply");
  playQueue_ = platform::DispatchQueue::serial("kuvaro.ostrel.audio.play");
  debugLine(false, "SDK version == " + GetSDKVerson());
}

// Members are taken out under lock_, so callbacks that run meanwhile find them empty; timer,
// queues and route listener are then released outside the lock.
void vcom::shutdown() {
  std::shared_ptr<audio::OutputQueue> output;
  std::shared_ptr<audio::InputQueue> input;
  std::shared_ptr<platform::Timer> timer;
  uint64_t token;
  {
    platform::MutexLock lock(lock_);
    output.swap(output_);
    input.swap(input_);
    timer.swap(itTimer_);
    token = routeToken_;
    routeToken_ = 0;
  }
  if (timer) timer->invalidate();
  if (output) output->dispose(true);
  if (input) input->dispose(true);
  if (token) audio::Session::shared().removeListener(token);
  // The play queue never waits on main; the reply queue may (a delivery on
  // main), so it is left to drain: what it still runs finds the queues gone.
  playQueue_->sync([] {});
  // The timer thread is stopped and joined only from another thread, since joining itself would
  // never return.
  if (timerThread_ && timerThread_->isExecuting() && !timerThread_->isCurrent()) {
    timerThread_->stopRunLoop();
    timerThread_->join();
  }
}

void vcom::setMacKey(std::optional<OstrelMacKey> key) {
  platform::MutexLock lock(lock_);
  macKey_ = key;
}

void vcom::setDebug(int on) {
  platform::MutexLock lock(lock_);
  debug_ = on;
  // The decoder's flag follows, so its diagnostic lines switch on and off with this one.
  decoder_.debug = on != 0;
}

// Mode 0 sends FSK and receives at 1000 baud, 1 and 2 use the 4k link both ways, and 3 uses FSK
// both ways; other values are only stored. Mode 2 also changes how playCmd and timedOut report
// failures.
void vcom::setCommmunicatinMode(long mode) {
  {
    platform::MutexLock lock(lock_);
    cMode_ = mode;
  }
  switch (mode) {
    case 0: setMode(1, 0); setF2F4k(false); break;
    case 1:
    case 2: setMode(0, 0); setF2F4k(true); break;
    case 3: setMode(1, 1); setF2F4k(false); break;
    default: break;  // only stored
  }
}

long vcom::getCommunicationMode() const {
  platform::MutexLock lock(lock_);
  return cMode_;
}

void vcom::setMode(int sendMode, int recvMode) {
  platform::MutexLock lock(lock_);
  sendMode_ = sendMode;
  recvMode_ = recvMode;
}

int vcom::getSendMode() const {
  platform::MutexLock lock(lock_);
  return sendMode_;
}

int vcom::getRecvMode() const {
  platform::MutexLock lock(lock_);
  return recvMode_;
}

// Turning the 4k link on also zeroes both modes; turning it off leaves them as they are.
void vcom::setF2F4k(bool on) {
  platform::MutexLock lock(lock_);
  f2f4k_ = on;
  if (on) sendMode_ = recvMode_ = 0;
}

void vcom::setMac(bool on) {
  platform::MutexLock lock(lock_);
  mac_ = on;
}

void vcom::setEventListener(std::weak_ptr<ZUdorarStateChangedListener> listener) {
  platform::MutexLock lock(lock_);
  listener_ = std::move(listener);
}

std::shared_ptr<ZUdorarStateChangedListener> vcom::listener() const {
  platform::MutexLock lock(lock_);
  return listener_.lock();
}

// ----------------------------------------------------------------- route

void vcom::open() {
  // A second open replaces the earlier route listener rather than adding another; the session is
  // then deactivated and reactivated before the route is read.
  auto& session = audio::Session::shared();
  std::weak_ptr<vcom> self = weak_from_this();
  const auto token = session.addRouteChangeReasonListener([self](const platform::Dictionary& info) {
    if (auto me = self.lock()) me->onRouteChange(info);
  });
  {
    platform::MutexLock lock(lock_);
    if (routeToken_) session.removeListener(routeToken_);
    routeToken_ = token;
  }
  session.setActive(false);
  session.setActive(true);
  // plugged_ is only set here; without a headset it keeps whatever a route change last left.
  const bool headset = hasHeadset() == 1;
  if (headset) {
    platform::MutexLock lock(lock_);
    plugged_ = true;
  }
  if (auto l = listener()) headset ? l->onDevicePlugged() : l->onDeviceUnPlugged();
}

void vcom::close() {
  // Recording stops before the route listener is removed, and the session is left inactive.
  StopRec();
  uint64_t token;
  {
    platform::MutexLock lock(lock_);
    token = routeToken_;
    routeToken_ = 0;
  }
  if (token) audio::Session::shared().removeListener(token);
  audio::Session::shared().setActive(false);
}

int vcom::hasHeadset() const {
  std::string route;
  audio::Session::shared().currentRoute(&route);
  // 1 only when a route name is reported and contains the headset in/out route.
  return !route.empty() && route.find(audio::kRouteHeadsetInOut) != std::string::npos ? 1 : 0;
}

void vcom::MicIn() {
  if (auto l = listener()) l->onDevicePlugged();
}

void vcom::MicOut() {
  if (auto l = listener()) l->onDeviceUnPlugged();
}

// routeChanges_ counts every route change and is not reset by open. Plug and unplug are reported
// only from the second change on, while plugged_ follows them from the first. A category change to
// play-and-record counts twice and reports the reader ready.
void vcom::onRouteChange(const platform::Dictionary& info) {
  const platform::Value* reasonValue = info.find(audio::Session::kRouteChangeReasonKey);
  const int reason = reasonValue ? static_cast<int>(reasonValue->asInt()) : 0;
  enum { kNone, kPlugged, kUnplugged, kReady } event = kNone;
  {
    platform::MutexLock lock(lock_);
    ++routeChanges_;
    switch (reason) {
      case audio::Session::kReasonNewDevice:
        plugged_ = true;
        if (routeChanges_ >= 2) event = kPlugged;
        break;
      case audio::Session::kReasonOldDeviceUnavailable:
        if (routeChanges_ >= 2) event = kUnplugged;
        plugged_ = false;
        break;
      case audio::Session::kReasonCategoryChange:
        if (audio::Session::shared().category() == audio::Category::PlayAndRecord) {
          ++routeChanges_;
          event = kReady;
        }
        break;
      default:
        break;
    }
  }
  // Listener calls come after lock_ is released.
  auto l = listener();
  if (!l) return;
  if (event == kPlugged) l->onDevicePlugged();
  if (event == kUnplugged) l->onDeviceUnPlugged();
  if (event == kReady) l->onDeviceReady();
}

// Volume in percent mapped to the application volume: 75 sets 0.75, and getVloumn turns it back
// into 75.
void vcom::setVloumn(long volume) { audio::Volumes::shared().setApplicationVolume(static_cast<float>(volume / 100.0)); }

float vcom::getVloumn() const { return audio::Volumes::shared().applicationVolume() * 100; }

// ----------------------------------------------------------------- recording

void vcom::StartRec() {
  // Without a headset the listener gets error -2 and nothing records. Otherwise any running
  // recording stops and a new input queue is built, which is stored only after all its buffers are
  // queued and it has started, so a failure leaves no recording.
  bool plugged;
  bool f2f4k;
  {
    platform::MutexLock lock(lock_);
    plugged = plugged_;
    f2f4k = f2f4k_;
  }
  if (!plugged) {
    platform::log::info("ostrel.audio", "Mic Not In,Recording Not Start");
    if (auto l = listener()) l->onError(-2, kNoHeadset);
    return;
  }
  StopRec();
  audio::StreamFormat format;
  // The rate is fixed for this queue; changing the link later does not change it until the next
  // StartRec.
  format.sampleRate = f2f4k ? 32000 : 8000;
  std::weak_ptr<vcom> self = weak_from_this();
  std::shared_ptr<audio::InputQueue> input;
  audio::Status s = audio::InputQueue::create(
      format,
      [self](audio::InputQueue& q, const audio::BufferRef& b) {
        if (auto me = self.lock()) me->recorderCallback(q, b);
      },
      &input);
  // Each buffer holds 0.2 s: 6400 frames at 32 kHz or 1600 at 8 kHz, times the frame size.
  const size_t bytes = static_cast<size_t>(std::ceil(kRecordSeconds * format.sampleRate)) * format.bytesPerFrame();
  for (int i = 0; s == audio::kNoErr && i < kRecordBuffers; ++i) {
    audio::BufferRef buffer;
    s = input->allocateBuffer(bytes, &buffer);
    if (s == audio::kNoErr) s = input->enqueue(buffer);
  }
  if (s == audio::kNoErr) s = input->start();
  if (s != audio::kNoErr) {
    platform::log::info("ostrel.audio", "Error: recording (" + audio::statusText(s) + ")");
    if (input) input->dispose(true);
    return;
  }
  platform::MutexLock lock(lock_);
  input_ = std::move(input);
}

// The queue pointer is cleared under lock_ and the queue disposed outside it.
void vcom::StopRec() {
  std::shared_ptr<audio::InputQueue> input;
  {
    platform::MutexLock lock(lock_);
    input.swap(input_);
  }
  if (input) input->dispose(true);
}

// Runs on the recorder's thread for each filled buffer: samples go into recordBlock_ and one
// receiver, a completed frame is copied into retdata_, and the buffer is queued again at the end.
void vcom::recorderCallback(audio::InputQueue& queue, const audio::BufferRef& buffer) {
  const size_t count = buffer->byteSize / 2;
  if (count > 0) {
    int link = -1;
    const uint8_t* frame = nullptr;
    size_t frameLength = 0;
    {
      platform::MutexLock lock(lock_);
      recordedPackets_ += static_cast<int64_t>(count);
      // count is the number of 16-bit samples; a buffer larger than recordBlock_ gives an empty
      // block.
      const size_t n = std::min(count, recordBlock_.size());
      std::memcpy(recordBlock_.data(), buffer->data.data(), n * 2);
      const std::span<const int16_t> block(recordBlock_.data(), count <= recordBlock_.size() ? count : 0);
      // The receiver is chosen per buffer from the live settings: the 4k link first, then FSK if
      // recvMode_ is set, otherwise 1000 baud.
      if (f2f4k_) {
        if (count <= OstrelF2F4kReceiver::kMaxBlock && rx4k_->store(block)) {
          rx4k_->process();
          // Only a good frame of at least 4 bytes is used; with bytes 1-2 of 00 10 the frame is
          // its first 20 bytes, or fewer if the burst is shorter.
          if (auto e = rx4k_->take(); e && e->status == OstrelF2F4kReceiver::kGoodFrame && e->bytes.size() >= 4) {
            // The entry holds every byte of the burst; the frame is its first L + 4.
            frameLength = std::min(e->bytes.size(), (size_t{e->bytes[1]} << 8 | e->bytes[2]) + 4);
            frame = e->bytes.data();
            link = kLinkF2F4k;
          }
        }
      } else if (recvMode_ != 0) {
        if (count <= OstrelFskReceiver::kMaxBlock && rxFsk_->store(block) &&
            rxFsk_->process() == kOstrelFrameReady) {
          const auto f = rxFsk_->takeFrame();
          frame = f.data();
          frameLength = f.size();
          link = kLinkFsk;
        }
      } else if (count <= OstrelF2F1kReceiver::kMaxBlock && rx1k_->store(block) &&
                 rx1k_->process() == kOstrelFrameReady) {
        frame = rx1k_->frame().data();
        frameLength = rx1k_->frame().size();
        link = kLinkF2F1k;
      }
      if (frame) {
        // retdata_ keeps the latest frame, cut to its capacity, for retdata(), GetKsnRetData and
        // the other readers below.
        retdatalen_ = std::min(frameLength, retdata_.size());
        std::copy_n(frame, retdatalen_, retdata_.begin());
      }
    }
    if (link >= 0) {
      // Decoding and reporting leave the audio thread, so that a listener or
      // a main-thread delivery never holds up the recording.
      Bytes copy;
      copy.reserve(std::tuple_size_v<decltype(retdata_)>);  // made before the lock: nothing is allocated under it
      {
        platform::MutexLock lock(lock_);
        copy.assign(retdata_.begin(), retdata_.begin() + static_cast<long>(retdatalen_));
      }
      std::weak_ptr<vcom> self = weak_from_this();
      // The frame travels to replyQueue_ by value, so a later frame overwriting retdata_ cannot
      // change a reply being decoded.
      replyQueue_->async([self, link, copy = std::move(copy)]() mutable {
        if (auto me = self.lock()) me->onReply(link, std::move(copy));
      });
    }
  }
  // Queued again whether or not a frame was found, so recording keeps running.
  queue.enqueue(buffer);
}

// Runs on replyQueue_ for each received frame. The time-out is cancelled on every path before the
// listener is checked. A record outcome goes to dataArrive. Other outcomes are reported only on
// the links they belong to, and an FSK reply gets no call other than dataArrive.
void vcom::onReply(int link, Bytes frame) {
  platform::assertOn(*replyQueue_);
  bool debug;
  {
    platform::MutexLock lock(lock_);
    debug = debug_ != 0;
  }
  debugLine(debug, "recv f2f len=" + std::to_string(frame.size()) +
                       (frame.size() >= 7 ? " class " + OstrelHex::bytesToHex(frame, 4, 2) + " status " +
                                                OstrelHex::bytesToHex(frame, 6, 1)
                                          : ""));
  auto l = listener();
  auto record = std::make_unique<OstrelResultData>();
  if (link == kLinkF2F1k && frame.size() >= 7 && (frame[6] == 0x0A || frame[6] == 0x01)) {
    // The 1000-baud link answers these two statuses without the decoder.
    cancelTimeout();
    if (!l) return;
    // Status 0x01 is reported as a time-out; 0x0A as a record holding only status 10, with no raw
    // frame.
    if (frame[6] == 0x01) {
      l->onTimeout();
      return;
    }
    record->status = 10;
    l->dataArrive(record.get(), 0);
    return;
  }
  cancelTimeout();
  // Decoding runs even without a listener, so decoder state, key-repair pages and print packages
  // still advance.
  const int outcome = ParseResult(frame, *record);
  if (!l) return;
  if (outcome == kOstrelAudioRecord) {
    l->dataArrive(record.get(), 0);
    return;
  }
  // On the FSK link only record outcomes reach the listener.
  if (link == kLinkFsk) return;
  switch (outcome) {
    case kOstrelAudioReaderTimeout: l->onTimeout(); return;
    case kOstrelAudioWaitingForCard:
      // On the 1000-baud link the high nibble of byte 5 decides: any value but 9 gets the quick
      // variant.
      if (link == kLinkF2F1k && frame.size() >= 6 && (frame[5] >> 4) != 9)
        l->onWaitingForCardSwipeForQuick();
      else
        l->onWaitingForCardSwipe();
      return;
    // deliverOnMain has already run onDecodeCompleted synchronously, so on the 1000-baud link this
    // call follows it.
    case kOstrelAudioCardReadDelivered:
      if (link == kLinkF2F1k) l->secondReturnDataFromQuick();
      return;
    case kOstrelAudioEmvBusy:
      if (link == kLinkF2F4k) l->EmvOperationWaitiing();
      return;
    default:
      break;
  }
  // Remaining outcomes map to onError through kErrors; an outcome without an entry gets no call.
  if (const ErrorText* e = errorFor(outcome, link == kLinkF2F4k)) l->onError(e->code, e->text);
}

// Decodes on a copy of decoder_. Link settings are refreshed into it under lock_, the decode runs
// unlocked, and only the KSN flag and repair progress are written back, so fields that commands
// set meanwhile are kept. Follow-ups then run: stop recording, schedule the next repair page on
// the global queue, send the next print package, and the main-thread deliveries.
int vcom::ParseResult(std::span<const uint8_t> frame, OstrelResultData& res) {
  OstrelAudioDecoderState state;
  {
    platform::MutexLock lock(lock_);
    decoder_.sendMode = sendMode_;
    decoder_.f2f4k = f2f4k_;
    decoder_.communicationMode = cMode_;
    state = decoder_;
  }
  const OstrelAudioDecodeResult result = OstrelAudioDecoder::ParseResult(frame, res, state);
  {
    platform::MutexLock lock(lock_);
    decoder_.getKsnPending = state.getKsnPending;
    decoder_.repairActive = state.repairActive;
    decoder_.repairPage = state.repairPage;
  }
  if (result.stopRecording) StopRec();
  if (result.repairNextPage) {
    std::weak_ptr<vcom> self = weak_from_this();
    platform::DispatchQueue::global()->async([self] {
      if (auto me = self.lock()) me->publickeyRepair();
    });
  }
  if (result.printNext) {
    Bytes package;
    int count;
    {
      platform::MutexLock lock(lock_);
      // An index past the stored list sends an empty package; package number, total and copies
      // come from the decode result and decoder_.
      if (result.printNext->index < decoder_.printList.size()) package = decoder_.printList[result.printNext->index];
      count = decoder_.printCount;
    }
    Request_PrtData(static_cast<uint8_t>(result.printNext->package), static_cast<uint8_t>(result.printNext->total),
                    static_cast<uint8_t>(count), package);
  }
  deliverOnMain(result);
  return result.outcome;
}

void vcom::deliverOnMain(const OstrelAudioDecodeResult& result) {
  // Nothing is delivered without a listener; each block holds the listener by shared_ptr, so it
  // stays alive until the block runs.
  auto l = listener();
  if (!l) return;
  // In the decoder's order, on main. A delivery that this queue follows with a
  // call of its own for the same reply waits for main; the others are posted.
  auto main = platform::DispatchQueue::main();
  if (result.ksn) main->async([l, ksn = *result.ksn] { l->onGetKsnCompleted(ksn); });
  if (result.ksnAndVersion) main->async([l, v = *result.ksnAndVersion] { l->onGetKsnAndVersionCompleted(v); });
  // The card read must come as 16 strings, otherwise it is dropped. Entries 2, 3, 4 and 11 are
  // parsed as numbers and 0, 1, 5 and 7 are upper-cased; entry 15 is passed before entry 11's
  // number.
  if (result.decodeCompleted && result.decodeCompleted->size() == 16) {
    const auto& a = *result.decodeCompleted;
    auto upper = [](const std::string& s) { return platform::text::toUpper(s); };
    // Waits: on the 1000-baud link onReply calls secondReturnDataFromQuick next, after the card read.
    main->sync([&] {
      // Capturing a and upper by reference holds only because sync blocks until the block has run.
      l->onDecodeCompleted("d", upper(a[0]), upper(a[1]), platform::text::intValue(a[2]),
                           platform::text::intValue(a[3]), platform::text::intValue(a[4]), upper(a[5]), a[6],
                           upper(a[7]), a[8], a[9], a[10], a[15], static_cast<int>(platform::text::intValue(a[11])),
                           a[12], a[13], a[14]);
    });
  }
  if (result.deviceKind) {
    // The kind arrives as text and is parsed as a number.
    const int kind = static_cast<int>(platform::text::intValue(*result.deviceKind));
    // Waits: a kind of -1 comes with the reply's record, which onReply hands to dataArrive next.
    main->sync([&] { l->onDeviceKind(kind); });
  }
  if (result.param) main->async([l, param = *result.param] { l->onLoadParam(param); });
  if (result.repairFinished) {
    main->async([l] {
      if (l->respondsToDidfinishICUpdate()) l->didfinishICUpdate();
    });
  }
  // The IC response needs exactly three strings; the first is parsed as the result number, the
  // other two are passed as they are.
  if (result.icReturn && result.icReturn->size() == 3) {
    main->async([l, v = *result.icReturn] {
      l->onICResponse(static_cast<int>(platform::text::intValue(v[0])), v[1], v[2]);
    });
  }
  if (result.emvWaiting) main->async([l] { l->EmvOperationWaitiing(); });
}

// ----------------------------------------------------------------- playing

int vcom::playCmd(const std::string& packetHex) {
  // Synthesizes a hex command packet and schedules its playback. Returns -1 without a headset
  // (dataArrive -2 unless in mode 2, then error -2), without a MAC key on the FSK link, or when
  // the synthesizer gives no samples. Returns 0 once playback is scheduled, which does not mean it
  // started.
  bool plugged, debug;
  long mode;
  {
    platform::MutexLock lock(lock_);
    plugged = plugged_;
    mode = cMode_;
    debug = debug_ != 0;
  }
  debugLine(debug, "Excute cmd start.");
  auto l = listener();
  if (!plugged) {
    if (l) {
      if (mode != 2) l->dataArrive(nullptr, -2);
      l->onError(-2, kNoHeadset);
    }
    return -1;
  }
  enum { kOk, kNoKey, kTooLong } refusal = kOk;
  {
    platform::MutexLock lock(lock_);
    Bytes frame;
    OstrelAudioSynthesizer* synth;
    // The sending link follows f2f4k_ and sendMode_, in the same order the recorder uses to choose
    // its receiver.
    if (f2f4k_) {
      frame = OstrelAudioFrame::buildF2F4k(packetHex);
      synth = &synthF2F4k_;
    } else if (sendMode_ != 0) {
      frame = OstrelAudioFrame::buildFsk(packetHex, macKey_);
      synth = &synthFsk_;
      // The frame is built before the key check, but without a key nothing is synthesized.
      if (!macKey_) refusal = kNoKey;
    } else {
      frame = OstrelAudioFrame::buildF2F1k(packetHex);
      synth = &synthF2F1k_;
    }
    if (refusal == kOk) {
      const auto samples = synth->synthesize(frame);
      // No samples means the frame is too long for the synthesizer, which only the return value
      // reports.
      if (samples.empty()) {
        refusal = kTooLong;
      } else {
        // The samples are copied under lock_, so playerCallback never sees half a command;
        // playback restarts from position 0.
        std::copy(samples.begin(), samples.end(), playSamples_.begin());
        playTotal_ = samples.size();
        playPosition_ = 0;
        playRate_ = synth->sampleRate();
      }
    }
  }
  if (refusal == kNoKey) {
    if (l) l->onError(-1, "MAC key not set");
    return -1;
  }
  if (refusal == kTooLong) return -1;
  // The reader's own time-out, the packet's fourth byte, plus time for the reply to come back.
  const Bytes packet = OstrelHex::hexToBytes(packetHex.substr(0, 8));
  const int readerTimeout = packet.size() >= 4 ? packet[3] : 0;
  debugLine(debug, "time-out " + std::to_string(readerTimeout) + " s");
  armTimeout(readerTimeout + kExtraWaitSeconds);
  std::weak_ptr<vcom> self = weak_from_this();
  // The timer is already armed, so a playback that fails to start still ends in a time-out report.
  playQueue_->async([self] {
    if (auto me = self.lock()) {
      if (!me->startPlayer()) platform::log::info("ostrel.audio", "OSStatus Error");
    }
  });
  return 0;
}

// Replaces any output queue with one at the synthesizer's rate, primes kPlayBuffers buffers
// through playerCallback and starts it; on any failure the new queue is disposed and output_ stays
// empty.
bool vcom::startPlayer() {
  platform::assertOn(*playQueue_);
  std::shared_ptr<audio::OutputQueue> old;
  double rate;
  {
    platform::MutexLock lock(lock_);
    old.swap(output_);
    rate = playRate_;
  }
  if (old) old->dispose(true);
  audio::StreamFormat format;
  format.sampleRate = rate;
  std::weak_ptr<vcom> self = weak_from_this();
  std::shared_ptr<audio::OutputQueue> output;
  audio::Status s = audio::OutputQueue::create(
      format,
      [self](audio::OutputQueue& q, const audio::BufferRef& b) {
        if (auto me = self.lock()) me->playerCallback(q, b);
      },
      &output);
  std::vector<audio::BufferRef> buffers;
  for (int i = 0; s == audio::kNoErr && i < kPlayBuffers; ++i) {
    audio::BufferRef buffer;
    s = output->allocateBuffer(kSamplesPerBuffer * 2, &buffer);
    if (s != audio::kNoErr) {
      platform::log::info("ostrel.audio", "AudioQueueAllocateBuffer error");
      break;
    }
    buffers.push_back(buffer);
  }
  if (s != audio::kNoErr) {
    if (output) output->dispose(true);
    return false;
  }
  {
    platform::MutexLock lock(lock_);
    // Reset before priming, because each primed buffer counts itself as outstanding.
    playOutstanding_ = 0;
  }
  for (auto& b : buffers) playerCallback(*output, b);
  output->setVolume(1.0f);
  s = output->start();
  if (s != audio::kNoErr) {
    output->dispose(true);
    return false;
  }
  platform::MutexLock lock(lock_);
  output_ = std::move(output);
  return true;
}

// Fills each buffer with the next 735 samples, so a 2000-sample command takes three buffers, the
// last holding 530 samples and silence. playOutstanding_ counts filled buffers; each return with
// nothing left to play takes one off, and at zero the queue stops.
void vcom::playerCallback(audio::OutputQueue& queue, const audio::BufferRef& buffer) {
  bool enqueue = false, stop = false;
  {
    platform::MutexLock lock(lock_);
    if (playPosition_ < playTotal_) {
      const size_t n = std::min(kSamplesPerBuffer, playTotal_ - playPosition_);
      auto* out = reinterpret_cast<int16_t*>(buffer->data.data());
      std::copy_n(playSamples_.begin() + static_cast<long>(playPosition_), n, out);
      // What the last buffer holds beyond the command is silence.
      std::fill(out + n, out + kSamplesPerBuffer, int16_t{0});
      buffer->byteSize = kSamplesPerBuffer * 2;
      playPosition_ += n;
      ++playOutstanding_;
      enqueue = true;
    }
    if (!enqueue && playOutstanding_ > 0) --playOutstanding_;
    stop = !enqueue && playOutstanding_ == 0;
  }
  if (enqueue) queue.enqueue(buffer);
  // Every sample handed over has played: the queue stops.
  if (stop) queue.stop(true);
}

void vcom::stopPlayQueue() {
  std::shared_ptr<audio::OutputQueue> output;
  {
    platform::MutexLock lock(lock_);
    output = output_;
  }
  // Stops the current output queue without releasing it; the next startPlayer disposes it.
  if (output) output->stop(true);
}

// ----------------------------------------------------------------- time-out

void vcom::armTimeout(int seconds) {
  // One-shot timer on timerThread_'s run loop; its callback holds only a weak reference.
  std::weak_ptr<vcom> self = weak_from_this();
  auto timer = platform::Timer::create(std::chrono::seconds(seconds), false, [self](platform::Timer& t) {
    if (auto me = self.lock()) me->timedOut(t);
  });
  std::shared_ptr<platform::Timer> previous;
  {
    platform::MutexLock lock(lock_);
    previous = std::move(itTimer_);  // a new command ends the wait for the previous one
    itTimer_ = timer;
  }
  if (previous) previous->invalidate();
  // Added after itTimer_ is set, so timedOut recognises the firing as current.
  timerThread_->runLoop()->addTimer(timer);
}

void vcom::cancelTimeout() {
  std::shared_ptr<platform::Timer> timer;
  {
    platform::MutexLock lock(lock_);
    timer = std::move(itTimer_);
  }
  if (timer) timer->invalidate();
}

// Acts only if this timer is still the armed one, so a reply or newer command that cleared or
// replaced itTimer_ turns a late firing into nothing. A pending KSN request reports error -3 on
// main and clears the flag; mode 2 reports onTimeout on main; other modes call dataArrive(nullptr,
// -3) straight from the timer thread.
void vcom::timedOut(platform::Timer& timer) {
  platform::assertOn(*timerThread_);
  bool ksnPending;
  long mode;
  {
    platform::MutexLock lock(lock_);
    if (itTimer_.get() != &timer) return;
    itTimer_.reset();
    ksnPending = decoder_.getKsnPending;
    decoder_.getKsnPending = false;
    mode = cMode_;
  }
  auto l = listener();
  if (!l) return;
  if (ksnPending) {
    platform::DispatchQueue::main()->async([l] { l->onError(-3, kCommandFailed); });
  } else if (mode == 2) {
    platform::DispatchQueue::main()->async([l] { l->onTimeout(); });
  } else {
    l->dataArrive(nullptr, -3);
  }
}

// ----------------------------------------------------------------- last reply

Bytes vcom::retdata() const {
  platform::MutexLock lock(lock_);
  return Bytes(retdata_.begin(), retdata_.begin() + static_cast<long>(retdatalen_));
}

int vcom::retdatalen() const {
  platform::MutexLock lock(lock_);
  return static_cast<int>(retdatalen_);
}

int vcom::GetExtKsnRetData(uint8_t (&ksn)[8], uint8_t (&hardNo)[10]) const {
  platform::MutexLock lock(lock_);
  // Needs at least 27 bytes: the KSN is bytes 9-16 and the hardware number bytes 17-26 of the last
  // frame; a shorter frame returns -1 and leaves both arrays untouched.
  if (retdatalen_ < 27) return -1;
  std::copy_n(retdata_.begin() + 9, 8, ksn);
  std::copy_n(retdata_.begin() + 17, 10, hardNo);
  return 0;
}

std::string vcom::GetKsnRetData() const {
  platform::MutexLock lock(lock_);
  // Hex of the last frame, limited to the 1000-baud receiver's current frame length.
  const size_t n = std::min(rx1k_->frame().size(), retdatalen_);
  return OstrelHex::bytesToHex(std::span<const uint8_t>(retdata_.data(), n));
}

Bytes vcom::SetNullToRetData() {
  platform::MutexLock lock(lock_);
  // Zeroes the first 25 bytes, or the whole frame if shorter, in place and returns a copy of the
  // full frame; the zeroes stay until the next frame arrives.
  std::fill_n(retdata_.begin(), std::min<size_t>(25, retdatalen_), 0);
  return Bytes(retdata_.begin(), retdata_.begin() + static_cast<long>(retdatalen_));
}

// ----------------------------------------------------------------- commands

int vcom::send(const std::optional<std::string>& packetHex) {
  // A missing packet, which the callers below pass for oversize fields, is reported as
  // dataArrive(nullptr, -4) and returns -1.
  if (!packetHex) {
    if (auto l = listener()) l->dataArrive(nullptr, -4);
    return -1;
  }
  return playCmd(*packetHex);
}

int vcom::Request_GetKsn() {
  {
    platform::MutexLock lock(lock_);
    // The pending flag tells the decoder and timedOut that a KSN request is out; the 1000-baud
    // receiver's forget runs after playCmd returns.
    decoder_.getKsnPending = true;
  }
  const int r = playCmd("000200030000");
  platform::MutexLock lock(lock_);
  rx1k_->forget();
  return r;
}

int vcom::f2f_getksn() { return playCmd("000200000000"); }

int vcom::cashboxControl(int timeout) {
  // Class 00 0B 02, the time-out byte, then a zero data length: a timeout of 30 gives
  // 000B021E0000.
  const uint8_t packet[] = {0x00, 0x0B, 0x02, static_cast<uint8_t>(timeout), 0x00, 0x00};
  return playCmd(OstrelHex::bytesToHex(packet));
}

int vcom::startDetector(int flags, OstrelField random, OstrelField data, int time) {
  return f2f_getMiWenCiKa(static_cast<uint8_t>(flags), static_cast<uint8_t>(time), random, data);
}

int vcom::f2f_getMiWenCiKa(uint8_t flags, uint8_t time, OstrelField random, OstrelField data) {
  // Either field over kMaxString is refused through send. The packet is 00 02 03, time, a two-byte
  // length, flags, then random and data, each behind a one-byte length.
  if (random.size() > HandleData::kMaxString || data.size() > HandleData::kMaxString) return send(std::nullopt);
  Bytes packet{0x00, 0x02, 0x03, time, 0x00, 0x00, flags};
  for (OstrelField s : {random, data}) {
    packet.push_back(static_cast<uint8_t>(s.size()));
    packet.insert(packet.end(), s.begin(), s.end());
  }
  // The length counts everything after the 6-byte header: 2-byte random and 3-byte data give 1 + 1
  // + 2 + 1 + 3 = 8, so bytes 4-5 are 00 08.
  const size_t n = packet.size() - 6;
  packet[4] = static_cast<uint8_t>(n >> 8);
  packet[5] = static_cast<uint8_t>(n);
  {
    platform::MutexLock lock(lock_);
    // Kept so the decoder can read the reply to this command.
    decoder_.detectorFlags = static_cast<uint8_t>(flags);
  }
  return playCmd(OstrelHex::bytesToHex(packet));
}

int vcom::stat_RezOvodur(int mode, int pinKeyIndex, int desKeyIndex, int macKeyIndex, OstrelField ctrlMode,
                         OstrelField parameterRandom, OstrelField cash, OstrelField appendData, int time,
                         const Transactioninfo& info) {
  // Card read with PIN: header 00 02 A0, time and length, then the mode, four control bytes
  // (zero-padded or cut to four), the current date and time as seven packed digit bytes, three key
  // indexes, random and cash behind one-byte lengths, the transaction block and the append data.
  // An oversize field or a packet over kMaxPacket is refused through send.
  if (parameterRandom.size() > HandleData::kMaxString || cash.size() > HandleData::kMaxString ||
      appendData.size() > HandleData::kMaxString)
    return send(std::nullopt);
  const Bytes transaction = OstrelHex::hexToBytes(info.getString());
  Bytes packet{0x00, 0x02, 0xA0, static_cast<uint8_t>(time), 0x00, 0x00, static_cast<uint8_t>(mode)};
  for (size_t i = 0; i < 4; ++i) packet.push_back(i < ctrlMode.size() ? ctrlMode[i] : 0x00);
  const std::string now = platform::DateFormatter("yyyyMMddHHmmss").string(platform::Clock::current().now());
  const Bytes packed = OstrelHex::hexToBytes(now);
  packet.insert(packet.end(), packed.begin(), packed.end());
  packet.push_back(static_cast<uint8_t>(pinKeyIndex));
  packet.push_back(static_cast<uint8_t>(desKeyIndex));
  packet.push_back(static_cast<uint8_t>(macKeyIndex));
  for (OstrelField s : {parameterRandom, cash}) {
    packet.push_back(static_cast<uint8_t>(s.size()));
    packet.insert(packet.end(), s.begin(), s.end());
  }
  packet.insert(packet.end(), transaction.begin(), transaction.end());
  packet.push_back(static_cast<uint8_t>(appendData.size()));
  packet.insert(packet.end(), appendData.begin(), appendData.end());
  if (packet.size() > HandleData::kMaxPacket) return send(std::nullopt);
  const size_t n = packet.size() - 6;
  packet[4] = static_cast<uint8_t>(n >> 8);
  packet[5] = static_cast<uint8_t>(n);
  {
    platform::MutexLock lock(lock_);
    // The decoder needs the mode, the random length and the fourth control byte to read the reply;
    // they are stored only once the packet is accepted.
    decoder_.cardReadMode = mode;
    decoder_.randomLength = static_cast<int>(parameterRandom.size());
    decoder_.detectorFlags = ctrlMode.size() > 3 ? ctrlMode[3] : 0;
  }
  return playCmd(OstrelHex::bytesToHex(packet));
}

// The commands below build their packet with HandleData; the ones taking fields go through send,
// so a refused packet is reported, while the rest play the packet directly.
int vcom::Request_GetExtKsn() { return playCmd(HandleData::getInstance()->Request_GetExtKsn()); }

int vcom::Request_GetCardNo(uint8_t timeout) { return playCmd(HandleData::getInstance()->Request_GetCardNo(timeout)); }

int vcom::Request_GetTrackPlaintext(uint8_t timeout) {
  return playCmd(HandleData::getInstance()->Request_GetTrackPlaintext(timeout));
}

int vcom::getTerminalType() { return playCmd(HandleData::getInstance()->getTerminalType()); }

int vcom::Request_GetMac(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data) {
  {
    platform::MutexLock lock(lock_);
    // savedMac is cleared for a MAC request and for CheckMac2; Request_CheckMac fills it instead.
    decoder_.savedMac.fill(0);
  }
  return send(HandleData::getInstance()->Request_GetMac(first, keyIndex, random, data));
}

int vcom::Request_CheckMac(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data) {
  // With at least 12 data bytes, the 4 bytes starting 8 from the end are saved (bytes 8-11 of 16);
  // shorter data leaves the previous value.
  if (data.size() >= 12) {
    platform::MutexLock lock(lock_);
    std::copy_n(data.end() - 8, 4, decoder_.savedMac.begin());
  }
  return send(HandleData::getInstance()->Request_CheckMac(first, keyIndex, random, data));
}

int vcom::Request_CheckMac2(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data, OstrelField mac) {
  {
    platform::MutexLock lock(lock_);
    decoder_.savedMac.fill(0);
  }
  return send(HandleData::getInstance()->Request_CheckMac2(first, keyIndex, random, data, mac));
}

int vcom::Request_ExtCtrlConOper(uint8_t mode, uint8_t pinKeyIndex, uint8_t desKeyIndex, uint8_t macKeyIndex,
                                 uint8_t ctrlMode, OstrelField parameterRandom, OstrelField cash,
                                 OstrelField appendData, uint8_t time) {
  {
    platform::MutexLock lock(lock_);
    // Stored before the packet is built, so it is set even if send refuses the packet.
    decoder_.controlMode = mode;
  }
  return send(HandleData::getInstance()->Request_ExtCtrlConOper(mode, pinKeyIndex, desKeyIndex, macKeyIndex, ctrlMode,
                                                                parameterRandom, cash, appendData, time));
}

int vcom::UpdateTerminalParameters(uint8_t first, uint8_t pageNum, OstrelField data, uint8_t time) {
  return send(HandleData::getInstance()->UpdateTerminalParameters(first, pageNum, data, time));
}

int vcom::secondIssuance(std::array<uint8_t, 2> prefix, OstrelField data, uint8_t time) {
  return send(HandleData::getInstance()->secondIssuance(prefix, data, time));
}

int vcom::Request_GetRandom(uint8_t count) { return playCmd(HandleData::getInstance()->Request_GetRandom(count)); }
int vcom::Request_VT() { return playCmd(HandleData::getInstance()->Request_VT()); }
int vcom::Request_Exit() { return playCmd(HandleData::getInstance()->Request_Exit()); }
int vcom::Request_BatLevel() { return playCmd(HandleData::getInstance()->Request_BatLevel()); }
int vcom::Request_ReTrans() { return playCmd(HandleData::getInstance()->Request_ReTrans()); }
int vcom::Request_PrtState() { return playCmd(HandleData::getInstance()->Request_PrtState()); }

int vcom::Request_ReNewVT(OstrelField vendor, OstrelField terid) {
  return send(HandleData::getInstance()->Request_ReNewVT(vendor, terid));
}

int vcom::Request_ReNewKey(uint8_t first, OstrelField pinKey, OstrelField macKey, OstrelField desKey) {
  return send(HandleData::getInstance()->Request_ReNewKey(first, pinKey, macKey, desKey));
}

int vcom::Request_GetDes(uint8_t first, uint8_t keyIndex, OstrelField random, uint8_t time) {
  return send(HandleData::getInstance()->Request_GetDes(first, keyIndex, random, time));
}

int vcom::Request_GetPin(uint8_t first, uint8_t keyIndex, OstrelField cash, OstrelField random, OstrelField panData,
                         uint8_t time) {
  return send(HandleData::getInstance()->Request_GetPin(first, keyIndex, cash, random, panData, time));
}

int vcom::Request_CheckMacEx(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data, OstrelField mac) {
  return send(HandleData::getInstance()->Request_CheckMacEx(first, keyIndex, random, data, mac));
}

int vcom::Get_Userinput(uint8_t first, uint8_t timeout, uint8_t min, uint8_t max, uint8_t keyindex,
                        OstrelField random, OstrelField title) {
  return send(HandleData::getInstance()->Get_Userinput(first, timeout, min, max, keyindex, random, title));
}

int vcom::Request_ConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash, OstrelField appendData,
                          uint8_t time) {
  return send(HandleData::getInstance()->Request_ConOper(first, parameterRandom, cash, appendData, time));
}

int vcom::Request_ExtConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash, OstrelField appendData,
                             uint8_t time) {
  return send(HandleData::getInstance()->Request_ExtConOper(first, parameterRandom, cash, appendData, time));
}

int vcom::Request_DataEnc(uint8_t first, uint8_t timeout, uint8_t mode, OstrelField parameterRandom,
                          OstrelField data) {
  return send(HandleData::getInstance()->Request_DataEnc(first, timeout, mode, parameterRandom, data));
}

int vcom::Request_ThroughOrders(uint8_t first, uint8_t ordersIndex, OstrelField ordersData, uint8_t timeout) {
  return send(HandleData::getInstance()->Request_ThroughOrders(first, ordersIndex, ordersData, timeout));
}

int vcom::display(std::string_view utf8Text, uint8_t timer) {
  return send(HandleData::getInstance()->display(utf8Text, timer));
}

// publickeyRepair takes the keys by page number: key 0 for page 0, key 1 for page 1.
void vcom::setRepairKeys(std::vector<OstrelCaKey> keys) {
  platform::MutexLock lock(lock_);
  repairKeys_ = std::move(keys);
}

// One public-key page: byte 0x31, then TLVs for RID, index, expiry, two fixed 01 values, modulus,
// exponent and the check value.
Bytes vcom::repairPage(const OstrelCaKey& key) {
  // The key's check value: SHA-1 over RID, index, modulus and exponent.
  Bytes hashed(key.rid.begin(), key.rid.end());
  hashed.push_back(key.index);
  hashed.insert(hashed.end(), key.modulus.begin(), key.modulus.end());
  hashed.push_back(key.exponent);
  uint8_t check[SHA_DIGEST_LENGTH];
  SHA1(hashed.data(), hashed.size(), check);
  Bytes page{0x31};
  auto tlv = [&page](std::initializer_list<uint8_t> tag, const Bytes& value) {
    page.insert(page.end(), tag);
    // Values of 128 bytes or more get the 81 length prefix: a 144-byte modulus is written 81 90.
    if (value.size() >= 0x80) page.push_back(0x81);
    page.push_back(static_cast<uint8_t>(value.size()));
    page.insert(page.end(), value.begin(), value.end());
  };
  tlv({0x9F, 0x06}, Bytes(key.rid.begin(), key.rid.end()));
  tlv({0x9F, 0x22}, {key.index});
  tlv({0xDF, 0x05}, OstrelHex::hexToBytes(key.expiry));
  tlv({0xDF, 0x06}, {0x01});
  tlv({0xDF, 0x07}, {0x01});
  tlv({0xDF, 0x02}, key.modulus);
  tlv({0xDF, 0x04}, {key.exponent});
  tlv({0xDF, 0x03}, Bytes(check, check + SHA_DIGEST_LENGTH));
  return page;
}

// Sends the next repair page, at most pages 0 and 1: once repairPage has passed 1 a call returns 0
// and sends nothing. With no key for the page number the repair ends and the listener hears
// onLoadParam("-1") on main.
int vcom::publickeyRepair() {
  Bytes page;
  int number;
  bool debug;
  {
    platform::MutexLock lock(lock_);
    decoder_.repairActive = true;
    if (decoder_.repairPage > 1) return 0;
    number = decoder_.repairPage;
    if (static_cast<size_t>(number) >= repairKeys_.size()) {
      // No key to send: the repair cannot go on.
      decoder_.repairActive = false;
      decoder_.repairPage = 0;
      number = -1;
    } else {
      page = repairPage(repairKeys_[static_cast<size_t>(number)]);
      ++decoder_.repairPage;
    }
    debug = debug_ != 0;
  }
  if (number < 0) {
    if (auto l = listener()) platform::DispatchQueue::main()->async([l] { l->onLoadParam("-1"); });
    return -1;
  }
  debugLine(debug, "key repair page " + std::to_string(number));
  // Page number and page go out as a parameter update with time-out 10; the reply decides through
  // ParseResult whether the next page follows.
  return UpdateTerminalParameters(0, static_cast<uint8_t>(number), page, 10);
}

int vcom::Request_PrtData(uint8_t package, uint8_t totalPackage, uint8_t count, OstrelField data) {
  return send(HandleData::getInstance()->Request_PrtData(package, totalPackage, count, data));
}

// Splits the lines into packages and sends the first, numbered 1; ParseResult sends each later one
// from decoder_.printList as replies arrive. A build refusal of -4 is reported as
// dataArrive(nullptr, -4); any refusal or an empty job returns -1.
int vcom::rmPrint2(const std::vector<std::string>& lines, int count) {
  auto job = OstrelPrintJob::build(lines);
  if (const int* refusal = std::get_if<int>(&job)) {
    if (*refusal == -4) {
      if (auto l = listener()) l->dataArrive(nullptr, -4);
    }
    return -1;
  }
  auto& packages = std::get<std::vector<Bytes>>(job);
  if (packages.empty()) return -1;
  const Bytes first = packages.front();
  // The total and copy count travel as single bytes, so they are cut to 8 bits.
  const auto total = static_cast<uint8_t>(packages.size());
  {
    platform::MutexLock lock(lock_);
    decoder_.printList = std::move(packages);
    decoder_.printCount = count;
  }
  Request_PrtData(1, total, static_cast<uint8_t>(count), first);
  return 0;
}
