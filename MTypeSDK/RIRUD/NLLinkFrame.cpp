/*
 * Implements the link-frame codec, the shared serial counters and the record of one request in
 * flight. Encoding builds a request frame in one pass and appends the LRC last. Decoding is a
 * state machine fed by push: it gathers one field at a time into field_, folds every byte except
 * the LRC into check_, and validates each field in completeField as soon as it is whole.
 * NLDataFramePackage takes its serial at construction, is packed into a frame and receives
 * outcomes through the notify methods. Every outcome passes through finish, which keeps only the
 * first and signals completion_, which awaitFinished waits on.
 */
#include "MTypeSDK/RIRUD/NLLinkFrame.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"

// --- Frame codec ------------------------------------------------------------

const char* NLLinkFrame::describe(Discard reason) {
  switch (reason) {
    case Discard::kNoise: return "bytes before STX";
    case Discard::kBadLength: return "frame length above the maximum";
    case Discard::kShortFrame: return "frame length below the minimum";
    case Discard::kUnknownType: return "unknown frame type";
    case Discard::kMissingETX: return "frame without ETX";
    case Discard::kBadLRC: return "frame with a bad LRC";
  }
  // Reached only for a value matching none of the enumerators, for example one cast from an
  // integer.
  return "frame dropped";
}

std::optional<platform::Bytes> NLLinkFrame::encode(uint8_t serial, std::span<const uint8_t> code,
                                                   std::span<const uint8_t> body) {
  if (code.size() != 2) return std::nullopt;
  auto length = encodeLength(body.size());
  if (!length) return std::nullopt;
  platform::Bytes frame;
  // Nine framing bytes: STX, two length bytes, two code bytes, type, serial, ETX and LRC.
  frame.reserve(body.size() + 9);
  frame.push_back(kSTX);
  frame.insert(frame.end(), length->begin(), length->end());
  frame.insert(frame.end(), code.begin(), code.end());
  frame.push_back(kTypeRequest);
  frame.push_back(serial);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(kETX);
  // The LRC covers everything after STX up to and including ETX. It is pushed last, so it does not
  // cover itself.
  frame.push_back(lrc(std::span<const uint8_t>(frame).subspan(1)));
  return frame;
}

uint8_t NLLinkFrame::lrc(std::span<const uint8_t> bytes) {
  uint8_t value = 0;
  for (uint8_t b : bytes) value ^= b;
  return value;
}

std::optional<platform::Bytes> NLLinkFrame::encodeLength(size_t bodyLength) {
  if (bodyLength > kMaxRequestBody) return std::nullopt;
  // The length counts the two code bytes, the type and the serial as well as the body. A 10-byte
  // body gives 14, stored as the bytes 0x00 0x14. The cap of 9995 keeps the value within 9999, the
  // most that four digits hold.
  size_t value = bodyLength + 4;
  // Four decimal digits, two a byte, high digit in the high nibble.
  uint8_t d[4];
  for (int i = 3; i >= 0; --i) {
    d[i] = static_cast<uint8_t>(value % 10);
    value /= 10;
  }
  return platform::Bytes{static_cast<uint8_t>(d[0] << 4 | d[1]), static_cast<uint8_t>(d[2] << 4 | d[3])};
}

int32_t NLLinkFrame::decodeLength(uint8_t high, uint8_t low) {
  const uint8_t nibbles[4] = {static_cast<uint8_t>(high >> 4), static_cast<uint8_t>(high & 0x0F),
                              static_cast<uint8_t>(low >> 4), static_cast<uint8_t>(low & 0x0F)};
  int32_t value = 0;
  for (uint8_t n : nibbles) {
    // For example, 0x9F 0x00 reads 9, then stops at F, so the result is 9.
    if (n > 9) break;  // a non-decimal digit ends the number
    value = value * 10 + n;
  }
  return value;
}

std::optional<int32_t> NLLinkFrame::resultCode(std::span<const uint8_t> body) {
  if (body.size() < 2) return std::nullopt;
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (!digit(body[0]) || !digit(body[1])) return std::nullopt;
  // A body starting with "07" gives 7, and one starting with "0A" gives nullopt.
  return (body[0] - '0') * 10 + (body[1] - '0');
}

// --- Frame decoder -----------------------------------------------------------

size_t NLLinkFrame::Decoder::fieldSize() const {
  switch (stage_) {
    case Stage::kHunt: return 1;
    case Stage::kLength: return 2;
    case Stage::kCode: return 2;
    case Stage::kType: return 1;
    case Stage::kSerial: return 1;
    // This stage is reached only after the length passed its check against kMinLength (6), so the
    // body is at least 2 bytes, which leaves room for a result code.
    case Stage::kBody: return static_cast<size_t>(length_ - 4);
    case Stage::kETX: return 1;
    case Stage::kLRC: return 1;
  }
  return 1;
}

// push never takes more than this, so field_ never grows past fieldSize.
size_t NLLinkFrame::Decoder::needed() const { return fieldSize() - field_.size(); }

void NLLinkFrame::Decoder::reset() {
  stage_ = Stage::kHunt;
  field_.clear();
  noise_ = 0;
}

// Reports taken_, the bytes read of this frame including its STX. Hunting resumes at the next
// unread byte; bytes already taken are not searched again for an STX.
void NLLinkFrame::Decoder::drop(Discard reason, std::vector<Output>& out) {
  out.push_back(Output{std::nullopt, reason, taken_});
  stage_ = Stage::kHunt;
  field_.clear();
}

std::vector<NLLinkFrame::Decoder::Output> NLLinkFrame::Decoder::push(std::span<const uint8_t> bytes) {
  std::vector<Output> out;
  size_t i = 0;
  while (i < bytes.size()) {
    if (stage_ == Stage::kHunt) {
      if (bytes[i++] != kSTX) {
        ++noise_;
        continue;
      }
      // Noise is reported only when the next STX arrives, so a run split across several pushes
      // comes out as one Output.
      if (noise_ > 0) out.push_back(Output{std::nullopt, Discard::kNoise, noise_});
      noise_ = 0;
      frame_ = NLLinkFrame{};
      // The STX is left out of the check, which starts with the length field.
      check_ = 0;
      taken_ = 1;
      stage_ = Stage::kLength;
      continue;
    }
    // Bounded by needed(), so one pass never runs across two fields. Remaining bytes go to later
    // iterations, so a buffer holding two frames yields both.
    const size_t take = std::min(needed(), bytes.size() - i);
    for (size_t k = i; k < i + take; ++k) {
      field_.push_back(bytes[k]);
      // The received LRC byte is kept out of check_ so it can be compared against it.
      if (stage_ != Stage::kLRC) check_ ^= bytes[k];
    }
    i += take;
    taken_ += take;
    // completeField may move to a new stage, so fieldSize changes for the next iteration.
    if (field_.size() == fieldSize()) completeField(out);
  }
  return out;
}

void NLLinkFrame::Decoder::completeField(std::vector<Output>& out) {
  switch (stage_) {
    case Stage::kHunt:
      return;
    case Stage::kLength:
      length_ = decodeLength(field_[0], field_[1]);
      // Both checks run before any body byte is read, so a bad length costs only the three bytes
      // taken so far. Length bytes 0x00 0x05 give 5, below 6, and are dropped as kShortFrame.
      if (length_ > kMaxLength) return drop(Discard::kBadLength, out);
      if (length_ < kMinLength) return drop(Discard::kShortFrame, out);
      stage_ = Stage::kCode;
      break;
    case Stage::kCode:
      frame_.code = field_;
      stage_ = Stage::kType;
      break;
    case Stage::kType:
      if (!isKnownType(field_[0])) return drop(Discard::kUnknownType, out);
      frame_.type = field_[0];
      stage_ = Stage::kSerial;
      break;
    case Stage::kSerial:
      frame_.serial = field_[0];
      stage_ = Stage::kBody;
      break;
    case Stage::kBody:
      // After the move, field_ is valid but its contents are unspecified. The clear at the end of
      // this function makes it empty again.
      frame_.body = std::move(field_);
      stage_ = Stage::kETX;
      break;
    case Stage::kETX:
      if (field_[0] != kETX) return drop(Discard::kMissingETX, out);
      stage_ = Stage::kLRC;
      break;
    case Stage::kLRC:
      // The check covers every frame, the reader's own ones included.
      if (field_[0] != check_) return drop(Discard::kBadLRC, out);
      // When a frame is present, the reason and dropped count carry no meaning.
      out.push_back(Output{std::move(frame_), Discard::kNoise, 0});
      stage_ = Stage::kHunt;
      break;
  }
  field_.clear();
}

// --- Serial numbers ----------------------------------------------------------

namespace {

// The process-wide serial counters, by key.
struct Counters {
  platform::Mutex lock;
  std::map<std::string, int64_t> table GUARDED_BY(lock);
};

Counters& counters() {
  // A function-local static is initialised once on first use, which is thread-safe in C++11 and
  // later.
  static Counters counters;
  return counters;
}

}  // namespace

int64_t NLSimIdGenerator::serialId(const std::string& key, int64_t plus) {
  auto& all = counters();
  platform::MutexLock lock(all.lock);
  auto& table = all.table;
  auto it = table.find(key);
  int64_t next = 1;
  if (it != table.end()) {
    // Compare before adding, so a counter near the top cannot overflow.
    next = (it->second > maxValue_ - plus) ? 1 : it->second + plus;
  }
  table[key] = next;
  return next;
}

void NLSimIdGenerator::clear(const std::string& key) {
  auto& all = counters();
  platform::MutexLock lock(all.lock);
  auto it = all.table.find(key);
  // The key stays in the table, so the next serialId returns 0 + plus rather than 1.
  if (it != all.table.end() && it->second != 0) it->second = 0;
}

void NLSimIdGenerator::clearAll() {
  auto& all = counters();
  platform::MutexLock lock(all.lock);
  // Removing every key makes the next call for any key return 1.
  all.table.clear();
}

// --- One request in flight ---------------------------------------------------

namespace {

const char* kTimeoutReason = "device invoke timeout!";

// The two code characters as they may be shown: printable ASCII as is,
// anything else as hexadecimal so the reason stays valid text.
std::string resultCodeText(std::span<const uint8_t> body) {
  // At most the first two bytes are used; an empty body gives an empty string.
  std::span<const uint8_t> code = body.first(std::min<size_t>(2, body.size()));
  for (uint8_t c : code)
    if (c < 0x20 || c > 0x7E) return NLISOUtils::hexStringWithData(code);
  return std::string(code.begin(), code.end());
}

}  // namespace

NLDataFramePackage::NLDataFramePackage(std::shared_ptr<NLDeviceCommand> cmd,
                                       const std::shared_ptr<NLAbstractDuplexDeviceConnection>& duplexConn)
    : cmd_(std::move(cmd)), duplexConn_(duplexConn) {
  auto generator = duplexConn ? duplexConn->simIdGenerator() : nullptr;
  // Without a connection or generator, the serial is 0. Stepping by 2 leaves serial + 1 free for
  // the reply.
  serialId_ = generator ? generator->serialId(NLAbstractDuplexDeviceConnection::idGenSync(), 2) : 0;
  // Expiry is measured from creation until the timestamp is moved on.
  timestamp_.store(platform::Clock::current().ticks());
}

bool NLDataFramePackage::requestFinished() const {
  platform::MutexLock lock(mutex_);
  return finished_;
}

std::shared_ptr<NLInvokeStateNotifyListener> NLDataFramePackage::eventListener() const {
  platform::MutexLock lock(mutex_);
  return eventListener_;
}

void NLDataFramePackage::setEventListener(std::shared_ptr<NLInvokeStateNotifyListener> listener) {
  platform::MutexLock lock(mutex_);
  eventListener_ = std::move(listener);
}

std::optional<platform::Bytes> NLDataFramePackage::pack(NLErrorPtr* serializationError) const {
  // The connection is held weakly; once it is gone, nothing can be packed.
  auto conn = duplexConn_.lock();
  if (!conn || !cmd_) return std::nullopt;
  auto desc = conn->descriptionForDeviceCmd(*cmd_);
  if (!desc || desc->cmdCode().size() != 2) return std::nullopt;
  auto body = conn->requestToPayload(*cmd_, serializationError);
  if (!body) return std::nullopt;
  // Only the low byte travels in the frame: serial 257 is sent as 0x01.
  auto frame = NLLinkFrame::encode(static_cast<uint8_t>(serialId_ & 0xFF), desc->cmdCode(), *body);
  // Wipes the serialized body after framing. The frame holds its own copy of those bytes.
  if (cmd_->carriesSecrets()) nlWipeBytes(*body);
  return frame;
}

void NLDataFramePackage::finish(std::shared_ptr<NLDeviceResponse> response) {
  {
    platform::MutexLock lock(mutex_);
    // The first caller wins; later calls leave the recorded response untouched.
    if (finished_) return;
    finished_ = true;
    response_ = std::move(response);
  }
  // Signalled outside the lock, so a woken waiter can take mutex_ at once.
  completion_.set();
}

std::shared_ptr<NLDeviceResponse> NLDataFramePackage::responseForFinalReply(const platform::Bytes& body,
                                                                            int32_t code) const {
  // The reader's own time-out is reported with code 7, distinct from -101, which marks local
  // expiry.
  if (code == 7) return NLErrorResponse::initWithError(NLProcessTimeoutError::errorWithCode(7, kTimeoutReason));
  if (code != 0) {
    return NLErrorResponse::initWithError(
        NLDeviceInvokeError::errorWithCode(code, "device invoke failed! " + resultCodeText(body)));
  }
  auto conn = duplexConn_.lock();
  // Safe to skip two bytes: a result code exists only when resultCode found at least two bytes.
  platform::Bytes payload(body.begin() + 2, body.end());
  // If the connection is gone or the payload fails to load, the reply falls through to the
  // serialization error below.
  auto response = conn ? conn->loadDeviceResponseWithCmd(*cmd_, payload) : nullptr;
  if (response) return response;
  // Code and length only: a reply body may hold clear track data.
  return NLErrorResponse::initWithError(NLDeviceRTError::errorWithCode(
      kNLErrorCodeSerialization,
      "serialize response failed![" + resultCodeText(body) + ", " + std::to_string(body.size()) + " bytes]"));
}

bool NLDataFramePackage::notifyResult(const platform::Bytes& body) {
  if (requestFinished()) return true;
  if (body.empty()) {
    // Without isProcessTimeout set, the request finishes with a null response, and waitResult then
    // returns nullptr even though the request is finished.
    finish(isProcessTimeout() ? timeoutResponse() : nullptr);
    return true;
  }
  auto code = NLLinkFrame::resultCode(body);
  if (code && *code == 8) {
    // Moving the timestamp pushes expiresAt on, so a request that keeps sending progress replies
    // does not expire.
    refreshedTime();
    if (auto listener = eventListener()) {
      auto conn = duplexConn_.lock();
      platform::Bytes payload(body.begin() + 2, body.end());
      if (conn) listener->notify(conn->loadNotifiedDeviceResponseWithCmd(*cmd_, payload));
    }
    // A progress reply leaves the request unfinished.
    return false;
  }
  if (code) {
    finish(responseForFinalReply(body, *code));
  } else {
    // Only two ASCII digits make a result code; anything else is a refusal
    // whose raw characters travel in the reason.
    finish(NLErrorResponse::initWithError(NLDeviceInvokeError::errorWithReason(
        "device invoke failed! " + resultCodeText(body))));
  }
  return true;
}

void NLDataFramePackage::notifyResultForDoCancel() { finish(std::make_shared<NLCancelResponse>()); }

std::shared_ptr<NLDeviceResponse> NLDataFramePackage::timeoutResponse() {
  return NLErrorResponse::initWithError(NLProcessTimeoutError::errorWithCode(-101, kTimeoutReason));
}

void NLDataFramePackage::notifyResultForTimeout() {
  // awaitFinished sets the flag just before calling this, so expiry there always gets recorded.
  if (!isProcessTimeout()) return;
  finish(timeoutResponse());
}

void NLDataFramePackage::notifyResultForDeviceDisconnet() {
  // Recorded only if no other outcome came first.
  finish(NLErrorResponse::initWithError(NLDeviceOutofLineError::errorWithCode(-102, "device disconnet")));
}

void NLDataFramePackage::refreshedTime() { timestamp_.store(platform::Clock::current().ticks()); }

std::shared_ptr<NLDeviceResponse> NLDataFramePackage::waitResult() const {
  platform::MutexLock lock(mutex_);
  // Returns whatever is recorded at the moment; awaitFinished is the call that blocks.
  return response_;
}

platform::TimeTicks NLDataFramePackage::expiresAt() const {
  const platform::TimeTicks last = timestamp();
  // "More than the cap": the first tick past it.
  platform::TimeTicks at =
      platform::deadlineAfter(last, std::chrono::seconds(kLifeCapSeconds) + platform::Duration(1));
  // With a 30 s time-out, the request expires 30 s after the last sign of life. With 300 s, the
  // 120 s cap (plus one tick) ends it first.
  if (timeout() > 0) at = std::min(at, expectedTimeoutInterval());
  return at;
}

void NLDataFramePackage::awaitFinished() {
  for (;;) {
    // True means finish signalled completion before the deadline.
    if (completion_.waitUntil(expiresAt())) return;
    // A progress reply may have moved the expiry on while this waited.
    if (platform::Clock::current().ticks() < expiresAt()) continue;
    // Set first because notifyResultForTimeout records nothing without the flag.
    setIsProcessTimeout(true);
    notifyResultForTimeout();  // changes nothing when another outcome came first
    return;
  }
}
