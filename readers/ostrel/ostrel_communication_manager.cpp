/*
 * Sends reader commands over a transport and delivers the parsed replies to a delegate, as one
 * shared instance per process. Commands arrive from HandleData as hex text or from local packet
 * builders, become bytes, and pass through sendPacket. sendPacket arms a one-shot timer on a
 * private run-loop thread for the reader's own time-out plus a margin. Replies hop from the
 * transport's frame handler onto a serial reply queue, where handleFrame parses them, ends the
 * wait, chains further print packages or key-repair pages, and then calls the delegate. lock_
 * guards state_, both timers, the delegate, print packages and repair pages, and delegate calls
 * are made after it is released.
 */
#include "readers/ostrel/ostrel_communication_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"
#include "readers/ostrel/ostrel_hex.h"
#include "readers/ostrel/ostrel_print_job.h"

using platform::Bytes;

namespace {

constexpr int kExtraWaitSeconds = 5;  // the host waits the reader's own time-out and this
// Passed as the time argument of every key-repair page that publickeyRepair sends.
constexpr uint8_t kRepairPageTimeout = 10;

// A function-local static, built on first use, which registers the reset and exit hooks with the
// single-instance holder.
platform::SingleInstance<OstrelCommunicationManagerBase>& managerSlot() {
  static platform::SingleInstance<OstrelCommunicationManagerBase> slot(
      "OstrelCommunicationManagerBase", &OstrelCommunicationManagerBase::resetForTesting,
      &OstrelCommunicationManagerBase::stopForExit);
  return slot;
}

void managerDebugLine(bool on, const std::string& line) {
  if (on) platform::log::debug("ostrel", line);
}

}  // namespace

// init runs only after the shared_ptr owns the object, because weak_from_this, which init uses for
// every handler, is empty before that.
std::shared_ptr<OstrelCommunicationManagerBase> OstrelCommunicationManagerBase::getInstance() {
  return managerSlot().instance([] {
    auto made = std::shared_ptr<OstrelCommunicationManagerBase>(new OstrelCommunicationManagerBase());
    made->init();
    return made;
  });
}

// Removes the instance from the slot before shutting it down, so the next getInstance builds and
// initialises a fresh manager.
void OstrelCommunicationManagerBase::resetForTesting() {
  if (auto old = managerSlot().take()) old->shutdown();
}

// Unlike resetForTesting, this leaves the instance in the slot: it only stops its timers and
// thread, then releases whatever the transport is blocked on.
void OstrelCommunicationManagerBase::stopForExit() {
  std::shared_ptr<OstrelCommunicationManagerBase> instance = managerSlot().current();
  if (!instance) return;
  instance->shutdown();
  if (instance->transport_) instance->transport_->stopWaiting();
}

OstrelCommunicationManagerBase::OstrelCommunicationManagerBase() = default;

OstrelCommunicationManagerBase::~OstrelCommunicationManagerBase() {
  // Shutdown is skipped when the last reference drops on the timer thread itself, since shutdown
  // joins that thread and a thread cannot join itself.
  if (timerThread_ && !timerThread_->isCurrent()) shutdown();
}

void OstrelCommunicationManagerBase::init() {
  // The thread and queue must exist before the handlers below, which capture replyQueue_ and post
  // into it. The handlers hold only a weak pointer, so the transport never keeps the manager
  // alive.
  timerThread_ = platform::Thread::startWithRunLoop(kTimerThreadName);
  replyQueue_ = platform::DispatchQueue::serial(kReplyQueueLabel);
  transport_ = ITBluetoothController::create();
  std::weak_ptr<OstrelCommunicationManagerBase> self = weak_from_this();
  transport_->setFrameHandler([self, queue = replyQueue_](Bytes frame) {
    queue->async([self, frame = std::move(frame)] {
      if (auto me = self.lock()) me->handleFrame(frame);
    });
  });
  transport_->setLinkEndedHandler([self] {
    if (auto me = self.lock()) me->linkEnded();
  });
  transport_->open();
  myHandData_ = HandleData::getInstance();
  platform::MutexLock lock(lock_);
  // -1 stands for no kind known yet; reportNoReply picks its callback by comparing this with 5.
  state_.deviceKind = -1;
}

void OstrelCommunicationManagerBase::shutdown() {
  {
    platform::MutexLock lock(lock_);
    // Timers are invalidated under the lock so a callback already queued finds itTimer_ or ttimer_
    // cleared and does nothing.
    if (itTimer_) itTimer_->invalidate();
    if (ttimer_) ttimer_->invalidate();
    itTimer_.reset();
    ttimer_.reset();
  }
  // With both handlers cleared, no further frames or link ends reach this object.
  if (transport_) {
    transport_->setFrameHandler(nullptr);
    transport_->setLinkEndedHandler(nullptr);
  }
  if (timerThread_ && timerThread_->isExecuting()) {
    timerThread_->stopRunLoop();
    timerThread_->join();
  }
}

void OstrelCommunicationManagerBase::setDebug(int on) {
  {
    platform::MutexLock lock(lock_);
    state_.debug = on != 0;
  }
  transport_->setDebug(on);
}

void OstrelCommunicationManagerBase::setCommunication(std::weak_ptr<CommunicationCallBack> delegate) {
  {
    platform::MutexLock lock(lock_);
    communication_ = delegate;
  }
  transport_->setCommunication(std::move(delegate));
}

std::shared_ptr<CommunicationCallBack> OstrelCommunicationManagerBase::communication() const {
  platform::MutexLock lock(lock_);
  return communication_.lock();
}

void OstrelCommunicationManagerBase::setDeviceKind(int kind) {
  platform::MutexLock lock(lock_);
  state_.deviceKind = kind;
}

int OstrelCommunicationManagerBase::getDeviceKind() const {
  platform::MutexLock lock(lock_);
  return state_.deviceKind;
}

// --- search and link ------------------------------------------------------------

int OstrelCommunicationManagerBase::searchDevices(std::weak_ptr<DeviceSearchListener> listener, int timeoutMs) {
  transport_->startScan(listener);
  std::weak_ptr<OstrelCommunicationManagerBase> self = weak_from_this();
  // Whole seconds only: 2500 ms gives a 2 s timer, and anything under 1000 ms gives 0 s, so the
  // search stops on the timer thread's next pass. The result is always 0.
  auto timer = platform::Timer::create(std::chrono::seconds(timeoutMs / 1000), false, [self](platform::Timer&) {
    if (auto me = self.lock()) me->stopSearching();
  });
  {
    platform::MutexLock lock(lock_);
    // A second search replaces the first one's timer, so only the newest timer can call
    // stopSearching.
    if (ttimer_) ttimer_->invalidate();
    ttimer_ = timer;
    searchListener_ = listener;
  }
  timerThread_->runLoop()->addTimer(timer);
  return 0;
}

// Runs from the search timer or from openDevice. Clearing ttimer_ is what marks the search as
// over, and the listener is told outside the lock.
void OstrelCommunicationManagerBase::stopSearching() {
  std::weak_ptr<DeviceSearchListener> listener;
  {
    platform::MutexLock lock(lock_);
    if (ttimer_) ttimer_->invalidate();
    ttimer_.reset();
    listener = searchListener_;
  }
  transport_->stopScan();
  if (auto l = listener.lock()) l->discoverComplete();
}

int OstrelCommunicationManagerBase::openDevice(const std::string& identifier,
                                               std::weak_ptr<CommunicationCallBack> delegate, int timeoutMs) {
  bool searching;
  {
    platform::MutexLock lock(lock_);
    // A non-null ttimer_ means a search is still running; it is stopped before the transport opens
    // the chosen reader.
    searching = ttimer_ != nullptr;
    communication_ = delegate;
  }
  if (searching) stopSearching();
  return transport_->openDevice(identifier, std::move(delegate), timeoutMs);
}

int OstrelCommunicationManagerBase::openDevice(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                                               std::weak_ptr<CommunicationCallBack> delegate, int timeoutMs) {
  bool searching;
  {
    platform::MutexLock lock(lock_);
    searching = ttimer_ != nullptr;
    communication_ = delegate;
  }
  if (searching) stopSearching();
  return transport_->openDevice(peripheral, std::move(delegate), timeoutMs);
}

bool OstrelCommunicationManagerBase::isConnected() const { return transport_->getCommState(); }

void OstrelCommunicationManagerBase::closeDevice() { transport_->closeDevice(); }

// --- sending ------------------------------------------------------------------------

int OstrelCommunicationManagerBase::mySendData(const std::string& packetText) {
  // Always answers 0, whether or not the transport accepted the bytes; failures arrive later
  // through the delegate.
  sendPacket(OstrelHex::hexToBytes(packetText));
  return 0;
}

void OstrelCommunicationManagerBase::send(const std::optional<std::string>& packetText) {
  // An empty result means the builder refused the arguments, reported to the delegate as -4.
  if (!packetText) {
    reportTooLong();
    return;
  }
  mySendData(*packetText);
}

void OstrelCommunicationManagerBase::sendPacket(const Bytes& packet) {
  // Byte 3 carries the command's own time-out in seconds: 30 gives a 35 s wait. Packets of three
  // bytes or fewer wait only kExtraWaitSeconds.
  const int readerTimeout = packet.size() > 3 ? packet[3] : 0;
  std::weak_ptr<OstrelCommunicationManagerBase> self = weak_from_this();
  auto timer = platform::Timer::create(std::chrono::seconds(readerTimeout + kExtraWaitSeconds), false,
                                       [self](platform::Timer& t) {
                                         if (auto me = self.lock()) me->responseTimedOut(t);
                                       });
  bool debug;
  {
    platform::MutexLock lock(lock_);
    if (itTimer_) itTimer_->invalidate();  // a new command ends the wait for the previous one
    itTimer_ = timer;
    debug = state_.debug;
  }
  // The timer is stored before it is scheduled, so by the time it can fire, responseTimedOut's
  // identity check will find it in itTimer_.
  timerThread_->runLoop()->addTimer(timer);
  managerDebugLine(debug, "command " + OstrelHex::bytesToHex(packet, 1, 2) + ", waiting " +
                       std::to_string(readerTimeout + kExtraWaitSeconds) + " s");
  if (transport_->sendTransparentData(packet) >= 0) return;
  // Nothing to send it on: no reply can come, so say so now.
  {
    platform::MutexLock lock(lock_);
    // A reply or a newer command may already have replaced this timer; then that path owns the
    // outcome and nothing is reported here.
    if (itTimer_ != timer) return;
    itTimer_.reset();
  }
  timer->invalidate();
  reportNoReply();
}

void OstrelCommunicationManagerBase::responseTimedOut(platform::Timer& timer) {
  // Timers fire only on the timer thread. Comparing addresses drops a fired timer that a later
  // command or a reply has already replaced.
  platform::assertOn(*timerThread_);
  {
    platform::MutexLock lock(lock_);
    if (itTimer_.get() != &timer) return;
    itTimer_.reset();
  }
  reportNoReply();
}

void OstrelCommunicationManagerBase::linkEnded() {
  // Nothing more comes for the command under way. Left running, its time-out
  // would land up to 30 s later on whoever listens by then, as if a command
  // of theirs had timed out: after a loss, the loss the delegate is about to
  // hear is the command's answer; after an open of another reader ended the
  // link, the command is the earlier reader's, and nobody waits for it.
  std::shared_ptr<platform::Timer> pending;
  {
    platform::MutexLock lock(lock_);
    pending = std::move(itTimer_);
    itTimer_.reset();
  }
  // Invalidated outside the lock, like the other timer paths once they hold their own reference.
  if (pending) pending->invalidate();
}

void OstrelCommunicationManagerBase::reportNoReply() {
  auto delegate = communication();
  if (!delegate) return;
  // Kind 5 is told through onTimeout; every other kind gets dataArrive with no record and status
  // -3.
  if (getDeviceKind() == 5)
    delegate->onTimeout();
  else
    delegate->dataArrive(nullptr, -3);
}

void OstrelCommunicationManagerBase::reportTooLong() {
  // -4 is the status for a command whose fields or packet are too long.
  if (auto delegate = communication()) delegate->dataArrive(nullptr, -4);
}

// --- replies ---------------------------------------------------------------------------

std::optional<Bytes> OstrelCommunicationManagerBase::printPackageLocked(int number, int total) const {
  // Numbers are 1-based and must lie within the stored packages, or there is nothing to send.
  // Reads printPackages_ and printCopies_, so the caller holds lock_.
  if (number < 1 || static_cast<size_t>(number) > printPackages_.size()) return std::nullopt;
  auto text = myHandData_->Request_PrtData(static_cast<uint8_t>(number), static_cast<uint8_t>(total),
                                           static_cast<uint8_t>(printCopies_), printPackages_[number - 1]);
  if (!text) return std::nullopt;
  return OstrelHex::hexToBytes(*text);
}

void OstrelCommunicationManagerBase::handleFrame(const Bytes& frame) {
  // Parsing happens under the lock and only gathers what to do; sending and delegate calls follow
  // after the lock is released, because sendPacket takes lock_ itself.
  platform::assertOn(*replyQueue_);
  auto record = std::make_unique<OstrelResultData>();
  OstrelDecodeResult result;
  std::optional<Bytes> nextPackage;
  std::shared_ptr<CommunicationCallBack> delegate;
  {
    platform::MutexLock lock(lock_);
    // Any frame, print reply or not, ends the wait for the command under way.
    if (itTimer_) itTimer_->invalidate();
    itTimer_.reset();
    result = OstrelReplyDecoder::ParseResult(frame, *record, state_);
    // A print reply names the package the reader wants next (high half) and
    // the package count (low half).
    const bool printReply = frame.size() > 10 && frame[4] == 0x0B && frame[5] == 0x01 && frame[6] == 0x00 &&
                            (frame[7] != 0 || frame[8] != 0);
    if (result.outcome == kOstrelRecord && printReply) {
      // frame[9] = 0x23 gives n = 2 and t = 3: package 2 of 3 goes out and the outcome becomes
      // kOstrelPrintContinued, so no dataArrive for this reply. 0x33 sends package 3 with total 3
      // and still reports the record; 0x00 sends nothing.
      const int n = frame[9] >> 4, t = frame[9] & 0x0F;
      if (n < t) {
        nextPackage = printPackageLocked(n, t);
        if (nextPackage) result.outcome = kOstrelPrintContinued;
      } else if (n == t && n != 0) {
        nextPackage = printPackageLocked(n, n);
      }
    }
    delegate = communication_.lock();
  }
  if (nextPackage) sendPacket(*nextPackage);
  if (result.repairNextPage) {
    std::weak_ptr<OstrelCommunicationManagerBase> self = weak_from_this();
    // Posted rather than called, so the next repair page is built only after this reply's delegate
    // calls have run.
    replyQueue_->async([self] {
      if (auto me = self.lock()) me->publickeyRepair();
    });
  }
  if (!delegate) return;
  if (result.deviceKind) delegate->onDeviceKind(*result.deviceKind);
  if (result.icResponse) delegate->onICResponse(result.icResponse->result, result.icResponse->script,
                                                result.icResponse->data);
  if (result.loadParam) delegate->onLoadParam(*result.loadParam);
  if (result.ksnAndVersion) {
    platform::DispatchQueue::main()->async([delegate, values = *result.ksnAndVersion] {
      delegate->onGetKsnCompleted(values.at(0));
      delegate->onGetKsnAndVersionCompleted(values);
    });
  }
  // Posted: no call of this reply follows them on this queue.
  if (result.decodeCompleted) {
    platform::DispatchQueue::main()->async(
        [delegate, values = *result.decodeCompleted] { delegate->onDecodeCompleted("d", values); });
  }
  if (result.repairFinished) platform::DispatchQueue::main()->async([delegate] { delegate->didfinishICUpdate(); });
  // Only these four outcomes reach the delegate; kOstrelPrintContinued and any other outcome end
  // here silently.
  switch (result.outcome) {
    case kOstrelRecord: delegate->dataArrive(record.get(), 0); break;
    case kOstrelEmvBusy: delegate->EmvOperationWaitiing(); break;
    case kOstrelWaitingForCard: delegate->onWaitingForCardSwipe(); break;
    case kOstrelReaderTimeout: delegate->onTimeout(); break;
    default: break;
  }
}

// --- key repair -------------------------------------------------------------------------

void OstrelCommunicationManagerBase::setPublicKeyRepairPages(std::vector<Bytes> pages) {
  platform::MutexLock lock(lock_);
  // Replaces any earlier pages; publickeyRepair reads them by the page index kept in state_.
  repairPages_ = std::move(pages);
}

// Each call sends one page, index state_.repairPage, and advances it; replies asking for the next
// page call it again. With two pages: page 0, then page 1, then the third call returns at once.
// With one page the second call clears the repair state.
void OstrelCommunicationManagerBase::publickeyRepair() {
  std::optional<std::string> packet;
  {
    platform::MutexLock lock(lock_);
    state_.repairActive = true;
    const int page = state_.repairPage;
    if (page > 1) return;
    if (static_cast<size_t>(page) >= repairPages_.size()) {
      // No key to load: nothing is repaired.
      state_.repairActive = false;
      state_.repairPage = 0;
      return;
    }
    managerDebugLine(state_.debug, "key repair page " + std::to_string(page));
    ++state_.repairPage;
    packet = myHandData_->UpdateTerminalParameters(0, static_cast<uint8_t>(page), repairPages_[page],
                                                   kRepairPageTimeout);
  }
  // Sent outside the lock; a page the builder refuses is reported as too long.
  send(packet);
}

// --- commands ---------------------------------------------------------------------------

void OstrelCommunicationManagerBase::Request_GetKsn() { mySendData(myHandData_->Request_GetKsn()); }
// Commands without variable fields go through mySendData, since their builder answers plain hex
// text that cannot be refused.
void OstrelCommunicationManagerBase::Request_GetExtKsn() { mySendData(myHandData_->Request_GetExtKsn()); }
void OstrelCommunicationManagerBase::Request_GetRandom(uint8_t count) {
  mySendData(myHandData_->Request_GetRandom(count));
}
void OstrelCommunicationManagerBase::Request_VT() { mySendData(myHandData_->Request_VT()); }
void OstrelCommunicationManagerBase::Request_GetCardNo(uint8_t t) { mySendData(myHandData_->Request_GetCardNo(t)); }
void OstrelCommunicationManagerBase::Request_GetTrackPlaintext(uint8_t t) {
  mySendData(myHandData_->Request_GetTrackPlaintext(t));
}
void OstrelCommunicationManagerBase::Request_Exit() { mySendData(myHandData_->Request_Exit()); }
void OstrelCommunicationManagerBase::Request_BatLevel() { mySendData(myHandData_->Request_BatLevel()); }
void OstrelCommunicationManagerBase::Request_ReTrans() { mySendData(myHandData_->Request_ReTrans()); }
void OstrelCommunicationManagerBase::getTerminalType() { mySendData(myHandData_->getTerminalType()); }
void OstrelCommunicationManagerBase::Request_PrtState() { mySendData(myHandData_->Request_PrtState()); }

// Commands with variable fields go through send, because their builder answers no text when a
// field is too long.
void OstrelCommunicationManagerBase::Request_ReNewVT(OstrelField vendor, OstrelField terid) {
  send(myHandData_->Request_ReNewVT(vendor, terid));
}
void OstrelCommunicationManagerBase::Request_ReNewKey(uint8_t first, OstrelField pinKey, OstrelField macKey,
                                                      OstrelField desKey) {
  send(myHandData_->Request_ReNewKey(first, pinKey, macKey, desKey));
}
void OstrelCommunicationManagerBase::Request_GetDes(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                    uint8_t time) {
  send(myHandData_->Request_GetDes(first, keyIndex, random, time));
}
void OstrelCommunicationManagerBase::Request_GetPin(uint8_t first, uint8_t keyIndex, OstrelField cash,
                                                    OstrelField random, OstrelField panData, uint8_t time) {
  send(myHandData_->Request_GetPin(first, keyIndex, cash, random, panData, time));
}
void OstrelCommunicationManagerBase::Request_GetMac(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                    OstrelField data) {
  send(myHandData_->Request_GetMac(first, keyIndex, random, data));
}
void OstrelCommunicationManagerBase::Request_CheckMac(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                      OstrelField data) {
  send(myHandData_->Request_CheckMac(first, keyIndex, random, data));
}
void OstrelCommunicationManagerBase::Request_CheckMac2(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                       OstrelField data, OstrelField mac) {
  send(myHandData_->Request_CheckMac2(first, keyIndex, random, data, mac));
}
void OstrelCommunicationManagerBase::Request_CheckMacEx(uint8_t first, uint8_t keyIndex, OstrelField random,
                                                        OstrelField data, OstrelField mac) {
  send(myHandData_->Request_CheckMacEx(first, keyIndex, random, data, mac));
}
void OstrelCommunicationManagerBase::Get_Userinput(uint8_t first, uint8_t timeout, uint8_t min, uint8_t max,
                                                   uint8_t keyindex, OstrelField random, OstrelField title) {
  send(myHandData_->Get_Userinput(first, timeout, min, max, keyindex, random, title));
}
void OstrelCommunicationManagerBase::Request_ConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash,
                                                     OstrelField appendData, uint8_t time) {
  send(myHandData_->Request_ConOper(first, parameterRandom, cash, appendData, time));
}
void OstrelCommunicationManagerBase::Request_ExtConOper(uint8_t first, OstrelField parameterRandom,
                                                        OstrelField cash, OstrelField appendData, uint8_t time) {
  send(myHandData_->Request_ExtConOper(first, parameterRandom, cash, appendData, time));
}
void OstrelCommunicationManagerBase::Request_ExtCtrlConOper(uint8_t mode, uint8_t pinKeyIndex, uint8_t desKeyIndex,
                                                            uint8_t macKeyIndex, uint8_t ctrlMode,
                                                            OstrelField parameterRandom, OstrelField cash,
                                                            OstrelField appendData, uint8_t time) {
  auto packet = myHandData_->Request_ExtCtrlConOper(mode, pinKeyIndex, desKeyIndex, macKeyIndex, ctrlMode,
                                                    parameterRandom, cash, appendData, time);
  // The control mode is recorded only for a packet that was built, so a refused command leaves the
  // earlier mode in place.
  if (packet) {
    platform::MutexLock lock(lock_);
    state_.controlMode = mode;
  }
  send(packet);
}
void OstrelCommunicationManagerBase::Request_DataEnc(uint8_t first, uint8_t timeout, uint8_t mode,
                                                     OstrelField parameterRandom, OstrelField data) {
  send(myHandData_->Request_DataEnc(first, timeout, mode, parameterRandom, data));
}
void OstrelCommunicationManagerBase::Request_ThroughOrders(uint8_t first, uint8_t ordersIndex, OstrelField ordersData,
                                                           uint8_t timeout) {
  send(myHandData_->Request_ThroughOrders(first, ordersIndex, ordersData, timeout));
}
void OstrelCommunicationManagerBase::UpdateTerminalParameters(uint8_t first, uint8_t pageNum, OstrelField data,
                                                              uint8_t time) {
  send(myHandData_->UpdateTerminalParameters(first, pageNum, data, time));
}
void OstrelCommunicationManagerBase::secondIssuance(std::array<uint8_t, 2> prefix, OstrelField data, uint8_t time) {
  send(myHandData_->secondIssuance(prefix, data, time));
}
void OstrelCommunicationManagerBase::display(std::string_view utf8Text, uint8_t timer) {
  send(myHandData_->display(utf8Text, timer));
}

// --- card read and printing -------------------------------------------------------------

void OstrelCommunicationManagerBase::stat_RezOvodur(int mode, int pinKeyIndex, int desKeyIndex, int macKeyIndex,
                                                    OstrelField ctrlMode, OstrelField parameterRandom,
                                                    OstrelField cash, OstrelField appendData, int time,
                                                    const Transactioninfo& info) {
  // Builds its packet here rather than through HandleData: header 00 02 A0 and time, two length
  // bytes, mode, four control bytes, the packed local time, three key indexes, length-prefixed
  // random and cash, the transaction bytes and length-prefixed extra data.
  const Bytes transaction = OstrelHex::hexToBytes(info.getString());
  // Each of these lengths is written as a single byte below, so a field over kMaxString refuses
  // the whole command.
  if (parameterRandom.size() > HandleData::kMaxString || cash.size() > HandleData::kMaxString ||
      appendData.size() > HandleData::kMaxString) {
    reportTooLong();
    return;
  }
  {
    platform::MutexLock lock(lock_);
    state_.cardReadMode = mode;
  }
  Bytes packet{0x00, 0x02, 0xA0, static_cast<uint8_t>(time), 0x00, 0x00, static_cast<uint8_t>(mode)};
  // Control bytes are cut or zero-padded to exactly four.
  for (size_t i = 0; i < 4; ++i) packet.push_back(i < ctrlMode.size() ? ctrlMode[i] : 0x00);
  const std::string now = platform::DateFormatter("yyyyMMddHHmmss").string(platform::Clock::current().now());
  // Fourteen digits of time become seven bytes.
  const Bytes packed = OstrelHex::hexToBytes(now);  // two digits a byte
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
  if (packet.size() > HandleData::kMaxPacket) {
    reportTooLong();
    return;
  }
  // The length counts everything after the six header bytes, high byte first: a 100-byte packet
  // stores 94 as 0x00 0x5E.
  const size_t n = packet.size() - 6;
  packet[4] = static_cast<uint8_t>(n >> 8);
  packet[5] = static_cast<uint8_t>(n);
  sendPacket(packet);
}

// The third argument is ignored.
int OstrelCommunicationManagerBase::rmPrint3(const std::vector<std::string>& lines, int copies, int) {
  return rmPrint2(lines, copies);
}

int OstrelCommunicationManagerBase::rmPrint2(const std::vector<std::string>& lines, int copies) {
  auto built = OstrelPrintJob::build(lines);
  // The builder answers either a refusal code or the packages. Only -4 is reported to the
  // delegate; every refusal returns -1.
  if (const int* refused = std::get_if<int>(&built)) {
    if (*refused == -4) reportTooLong();
    return -1;
  }
  std::optional<Bytes> first;
  {
    platform::MutexLock lock(lock_);
    printCopies_ = copies;
    printPackages_ = std::move(std::get<std::vector<Bytes>>(built));
    // Copies and packages are kept for handleFrame, which sends each following package when the
    // reader asks for it; only package 1 goes out from here.
    first = printPackageLocked(1, static_cast<int>(printPackages_.size()));
  }
  if (!first) return -1;
  sendPacket(*first);
  return 0;
}

void OstrelCommunicationManagerBase::Request_PrtData(uint8_t package, uint8_t totalPackage, uint8_t count,
                                                     OstrelField data) {
  send(myHandData_->Request_PrtData(package, totalPackage, count, data));
}

// --- conversions and accessors ------------------------------------------------------------

std::string OstrelCommunicationManagerBase::HexValue(OstrelField bytes) { return OstrelHex::bytesToHex(bytes); }

// Hex text of length bytes from offset in the given bytes.
std::string OstrelCommunicationManagerBase::BinToHex2(OstrelField bytes, size_t offset, size_t length) {
  return OstrelHex::bytesToHex(bytes, offset, length);
}

Bytes OstrelCommunicationManagerBase::HexToBin1(std::string_view hex) { return OstrelHex::hexToBytes(hex); }

// Forwards to HandleData unchanged; the manager's state plays no part.
int OstrelCommunicationManagerBase::GetEnPinData(std::span<const uint8_t> frame, std::span<uint8_t> pin) {
  return HandleData::GetEnPinData(frame, pin);
}
