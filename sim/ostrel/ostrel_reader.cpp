/*
 * Simulates the Ostrel reader as a peripheral on the simulated BLE radio. attach publishes a
 * device information service and a service with command, reply, parameter and vendor
 * characteristics, and routes every write to onWrite. Command writes collect in pending_ until
 * whole 'M' frames are in; each frame whose check byte matches is recorded and answered by a
 * script. Replies are built by frameOf, delayed on the reader's serial queue by later and notified
 * in 20-byte pieces. A card read with no preset card waits for a person: presentCard, keyPin and
 * cancelPin change state under mutex_ and schedule step, while the read_ counter lets timers from
 * an earlier read see that it is over.
 */
#include "sim/ostrel/ostrel_reader.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/mutex.h"
#include "platform/foundation/text.h"
#include "sim/cards/cards.h"
#include "sim/ostrel/ostrel_sim_bytes.h"

namespace sim {

namespace {

using ostrel_bytes::amountBcd;
using ostrel_bytes::appendString;
using ostrel_bytes::chipBlock;
using ostrel_bytes::asciiOf;
using ostrel_bytes::packDigits;
using ostrel_bytes::xorOf;

using namespace std::chrono_literals;
using platform::Bytes;
using platform::ble::Uuid;

// Keeps each parsed UUID in a static list under its own mutex, so repeated lookups from onWrite
// compare strings instead of parsing again. The parse result is dereferenced without a check, so
// only strings that parse are passed in.
const Uuid& uuid(const char* text) {
  static platform::Mutex mutex;
  static std::vector<std::pair<std::string, Uuid>> parsed;
  platform::MutexLock lock(mutex);
  for (const auto& [t, u] : parsed)
    if (t == text) return u;
  parsed.emplace_back(text, *Uuid::fromString(text));
  return parsed.back().second;
}

const char* const kService = "49535343-FE7D-4AE5-8FA9-9FAFD205E455";
const char* const kCommand = "49535343-8841-43F4-A8D4-ECBE34729BB3";
const char* const kReply = "49535343-1E4D-4BD9-BA61-23C647249616";
const char* const kParameters = "49535343-6DAA-4D02-ABF6-19569ACA69FE";
const char* const kVendor = "49535343-ACA3-481C-91EC-D85E28A60318";
// The one address whose word the vendor commands 0x08 and 0x09 keep in patchWord_. Reads of any
// other address answer 0.
constexpr uint16_t kPatchAddress = 0xD97E;
// Largest piece of a reply frame sent in one notification.
constexpr size_t kNotification = 20;
using ostrel_bytes::kCipher;

}  // namespace

// attach needs weak_from_this, which works only once a shared_ptr owns the reader, so it runs here
// after construction rather than in the constructor.
std::shared_ptr<OstrelReader> OstrelReader::create(Options options) {
  auto reader = std::shared_ptr<OstrelReader>(new OstrelReader(std::move(options)));
  reader->attach();
  return reader;
}

OstrelReader::OstrelReader(Options options)
    : options_(std::move(options)), queue_(platform::DispatchQueue::serial("kuvaro.sim.ostrel")) {}

// The write handler is cleared before the peripheral is taken off the radio. device_ is null only
// if attach never ran.
OstrelReader::~OstrelReader() {
  if (device_) {
    device_->setWriteHandler(nullptr);
    platform::ble::SimulatedRadio::shared().removePeripheral(device_);
  }
}

// Options are copied under the lock and the config is built from the copy. patchedModule only
// changes the strings read from the 0x2A27 and 0x2A26 characteristics.
void OstrelReader::attach() {
  using namespace platform::ble;
  Options options;
  {
    platform::MutexLock lock(mutex_);
    options = options_;
  }
  SimulatedPeripheral::Config config;
  config.localName = options.name;
  config.identifier = options.identifier;
  const std::string hardware = options.patchedModule ? "5348534895 BM70" : "BM78 2.0";
  const std::string firmware = options.patchedModule ? "50485051485048 1.0" : "2.0";
  config.services = {
      {Uuid::from16(0x180A),
       {{Uuid::from16(0x2A29), kPropertyRead, asciiOf("Kuvaro sim")},
        {Uuid::from16(0x2A27), kPropertyRead, asciiOf(hardware)},
        {Uuid::from16(0x2A26), kPropertyRead, asciiOf(firmware)}}},
      {uuid(kService),
       {{uuid(kCommand), kPropertyWrite | kPropertyWriteWithoutResponse, {}},
        {uuid(kReply), kPropertyNotify, {}},
        {uuid(kParameters), kPropertyRead | kPropertyWrite, {0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0x90, 0x01}},
        {uuid(kVendor), kPropertyWrite | kPropertyNotify, {}}}},
  };
  device_ = SimulatedRadio::shared().addPeripheral(config);
  std::weak_ptr<OstrelReader> self = weak_from_this();
  // The handler holds a weak pointer, so a write arriving after the reader is gone is dropped.
  device_->setWriteHandler([self](const Uuid& c, const Bytes& value, WriteType) {
    if (auto me = self.lock()) me->onWrite(c, value);
  });
}

const std::string& OstrelReader::identifier() const { return device_->identifier(); }

// Clearing faultDone_ lets LinkDrop or BluetoothOff fire once more on the next command frame.
void OstrelReader::setFault(Fault fault) {
  platform::MutexLock lock(mutex_);
  options_.fault = fault;
  faultDone_ = false;
}

void OstrelReader::setCard(std::string name) {
  platform::MutexLock lock(mutex_);
  options_.card = std::move(name);
}

std::vector<std::string> OstrelReader::printedLines() const {
  platform::MutexLock lock(mutex_);
  return printed_;
}

std::vector<Bytes> OstrelReader::commands() const {
  platform::MutexLock lock(mutex_);
  return commands_;
}

uint16_t OstrelReader::patchWord() const {
  platform::MutexLock lock(mutex_);
  return patchWord_;
}

void OstrelReader::onWrite(const Uuid& characteristic, const Bytes& value) {
  if (characteristic == uuid(kVendor)) {
    onVendor(value);
    return;
  }
  // Only 9-byte writes are accepted. They are stored with the first byte set to 00 as the value
  // the phone reads back, and any other length is ignored.
  if (characteristic == uuid(kParameters)) {
    if (value.size() == 9) {
      Bytes accepted = value;
      accepted[0] = 0x00;
      device_->setValue(uuid(kParameters), accepted);
    }
    return;
  }
  // Bytes are appended to pending_, and whole frames are cut from the front. A leading byte other
  // than 'M' discards everything buffered, including frames behind it, and a frame with a wrong
  // check byte is consumed silently. For example, a 20-byte write then a 5-byte write complete a
  // frame whose length 0x0015 gives total 25.
  if (characteristic != uuid(kCommand)) return;
  std::vector<Bytes> frames;
  {
    platform::MutexLock lock(mutex_);
    pending_.insert(pending_.end(), value.begin(), value.end());
    while (!pending_.empty()) {
      if (pending_[0] != 'M') {
        pending_.clear();
        break;
      }
      if (pending_.size() < 3) break;
      const size_t total = (size_t{pending_[1]} << 8 | pending_[2]) + 4;
      if (pending_.size() < total) break;
      Bytes frame(pending_.begin(), pending_.begin() + total);
      pending_.erase(pending_.begin(), pending_.begin() + total);
      if (xorOf(frame, total - 1) == frame.back()) frames.push_back(std::move(frame));
    }
  }
  // Frames are handled after the lock is released, because onFrame and the reply path take mutex_
  // themselves.
  for (const auto& f : frames) onFrame(f);
}

// 0x03 and 0x0B are echoed as 00 and the command byte. 0x08 reads the 2-byte word at the address
// in bytes 1 and 2. 0x09 stores bytes 4 and 5 only for kPatchAddress, yet acknowledges every 0x09.
void OstrelReader::onVendor(const Bytes& command) {
  if (command.empty()) return;
  switch (command[0]) {
    case 0x03:
    case 0x0B:
      device_->notify(uuid(kVendor), {0x00, command[0]});
      break;
    case 0x08: {
      if (command.size() < 4) return;
      const uint16_t address = static_cast<uint16_t>(command[1] << 8 | command[2]);
      const uint16_t word = address == kPatchAddress ? patchWord() : 0;
      device_->notify(uuid(kVendor), {0x00, 0x08, command[1], command[2], 0x02, static_cast<uint8_t>(word >> 8),
                                      static_cast<uint8_t>(word)});
      break;
    }
    case 0x09: {
      if (command.size() >= 6 && (command[1] << 8 | command[2]) == kPatchAddress) {
        platform::MutexLock lock(mutex_);
        patchWord_ = static_cast<uint16_t>(command[4] << 8 | command[5]);
      }
      device_->notify(uuid(kVendor), {0x00, 0x09});
      break;
    }
    default:
      break;  // 24 (credit mode) and EEPROM reads: no answer from this module
  }
}

// The packet is the frame without 'M', the length bytes and the check byte. Under LinkDrop or
// BluetoothOff, the first frame after the fault is set triggers it and gets no answer. Later
// frames are still recorded, but return at the faultDone_ test and are not answered until setFault
// is called again.
void OstrelReader::onFrame(const Bytes& frame) {
  const Bytes packet(frame.begin() + 3, frame.end() - 1);
  Fault fault;
  {
    platform::MutexLock lock(mutex_);
    commands_.push_back(packet);
    fault = options_.fault;
    if (fault == Fault::LinkDrop || fault == Fault::BluetoothOff) {
      if (faultDone_) return;
      faultDone_ = true;
    }
  }
  auto device = device_;
  if (fault == Fault::LinkDrop) {
    // The drop and the power change run on the queue, after onFrame and the write handler have
    // returned.
    queue_->async([device] { device->dropLink(platform::ble::kErrorPeripheralDisconnected); });
    return;
  }
  if (fault == Fault::BluetoothOff) {
    queue_->async([] { platform::ble::SimulatedRadio::shared().setState(platform::ble::ManagerState::PoweredOff); });
    return;
  }
  if (packet.size() < 6) return;
  answer(packet);
}

// For 02/A0, an empty card name hands the read to startRead to wait for a person. With a name set,
// the three scripted replies are each scheduled from now, so they arrive at about 0.1 s, 1 s and 2
// s rather than one after another.
void OstrelReader::answer(const Bytes& packet) {
  const uint8_t cls = packet[1], code = packet[2];
  const Bytes data(packet.begin() + 6, packet.end());
  Bytes psam;
  {
    platform::MutexLock lock(mutex_);
    psam = options_.psam;
  }
  const Bytes serial{0x53, 0x4E, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31};
  const Bytes ksn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0};
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  switch (cls << 8 | code) {
    case 0x0200: reply(cls, code, 0x00, join(ksn, serial), 50ms); break;
    case 0x0280: reply(cls, code, 0x00, join(psam, serial), 50ms); break;
    case 0x02A0: {
      std::string card;
      {
        platform::MutexLock lock(mutex_);
        card = options_.card;
      }
      if (card.empty()) {
        startRead(packet);
        break;
      }
      reply(cls, code, 0x80, {}, 100ms);  // insert or swipe
      reply(cls, code, 0x84, {}, 1s);     // the card is being read, PIN entered
      reply(cls, code, 0x00, cardReadData(packet, card, std::nullopt), 2s);
      break;
    }
    case 0x0B01: print(packet); break;
    case 0x091B: reply(cls, code, 0x00, {0x01, 0x00, 0x00, 0x00}, 50ms); break;
    case 0x0922: reply(cls, code, 0x00, {static_cast<uint8_t>(data.size() > 1 ? data[1] + 1 : 1)}, 200ms); break;
    case 0x0923: reply(cls, code, 0x00, {0x00, 0x00, 0x8A, 0x02, 0x30, 0x30}, 200ms); break;
    case 0x0908: reply(cls, code, 0x00, {0x64}, 50ms); break;
    default: reply(cls, code, 0x00, {}, 50ms); break;
  }
}

// The fault is read when the frame is built, not when it is sent. Status01 replaces any status, 80
// and 84 included, and BadCheck flips the check byte after it is computed.
std::optional<Bytes> OstrelReader::frameOf(uint8_t cls, uint8_t code, uint8_t status, const Bytes& data) {
  Fault fault;
  {
    platform::MutexLock lock(mutex_);
    fault = options_.fault;
  }
  if (fault == Fault::Silence) return std::nullopt;
  if (fault == Fault::Status01) status = 0x01;
  const size_t length = data.size() + 6;
  Bytes frame{'m', static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x00, cls, code, status,
              static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(xorOf(frame, frame.size()));
  if (fault == Fault::BadCheck) frame.back() ^= 0xFF;
  return frame;
}

// A 30-byte frame goes out as a 20-byte notification and then a 10-byte one.
void OstrelReader::notifyFrame(const Bytes& frame) {
  for (size_t at = 0; at < frame.size(); at += kNotification)
    device_->notify(uuid(kReply), Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + kNotification)));
}

// Runs fn on the serial queue after the delay, only if the reader still exists. Timers for one
// reader therefore never run at the same time.
void OstrelReader::later(platform::Duration after, std::function<void(OstrelReader&)> fn) {
  std::weak_ptr<OstrelReader> self = weak_from_this();
  queue_->after(after, [self, fn = std::move(fn)] {
    if (auto me = self.lock()) fn(*me);
  });
}

// The frame is built now, under the fault in force now, and only its sending is delayed.
void OstrelReader::reply(uint8_t cls, uint8_t code, uint8_t status, const Bytes& data, platform::Duration after) {
  auto frame = frameOf(cls, code, status, data);
  if (!frame) return;
  later(after, [frame = *frame](OstrelReader& me) { me.notifyFrame(frame); });
}

// Parses the request as the scripted path does. With a keyed PIN, the field is "0", the digit
// count in hex and the digits, padded with F to 16: "98765" gives "0598765FFFFFFFFF". keyPin keeps
// at most 12 digits, so the field never passes 16 characters.
Bytes OstrelReader::cardReadData(const Bytes& packet, const std::string& cardName,
                                 const std::optional<std::string>& pin) const {
  const cards::ChipCard* chip = cards::findChip(cardName);
  const cards::StripeCard* stripe = chip ? &chip->stripe : cards::findStripe(cardName);
  if (!stripe) stripe = &cards::defaultStripe();

  // The request: mode, control (4), date and time (7), key indexes (3), random, amount.
  const uint8_t mode = packet.size() > 6 ? packet[6] : 0;
  std::string amount;
  Bytes date{0x26, 0x01, 0x01};
  if (packet.size() > 14) date = Bytes(packet.begin() + 12, packet.begin() + 15);
  size_t p = 21;
  if (p < packet.size()) p += 1 + packet[p];
  if (p < packet.size() && p + 1 + packet[p] <= packet.size())
    amount.assign(packet.begin() + p + 1, packet.begin() + p + 1 + packet[p]);

  const std::string& pan = stripe->pan;
  Bytes track = packDigits(stripe->track2);
  track.resize((track.size() + 7) / 8 * 8, 0xFF);
  for (auto& b : track) b ^= kCipher;
  // The PAN block: 0000 and the 12 digits before the check digit.
  const Bytes panBlock = packDigits("0000" + pan.substr(pan.size() - 13, 12));
  Bytes pinBlock = panBlock;
  // PIN block format 0: control 0, the length, the digits, F padding; the
  // scripted read has a fixed one (1234).
  std::string field = "041234FFFFFFFFFF";
  if (pin) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    field = std::string("0") + kHex[pin->size() & 0x0F] + *pin;
    field.resize(16, 'F');
  }
  Bytes pinField(8);
  // Two characters per byte, high nibble first. Only '0' to '9' and 'A' to 'F' appear in the field
  // here.
  for (size_t i = 0; i < 16; ++i) {
    const char c = field[i];
    const uint8_t nibble = static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    pinField[i / 2] |= static_cast<uint8_t>(i % 2 ? nibble : nibble << 4);
  }
  for (size_t i = 0; i < 8; ++i) pinBlock[i] ^= pinField[i] ^ kCipher;

  const bool isChip = chip != nullptr;
  Bytes out{0x00, 0x18, 0x04, 0x00, static_cast<uint8_t>(isChip ? 0x01 : 0x00)};  // F1, F2, F3, 00, card type
  if (mode == 2 || mode == 3) appendString(out, asciiOf(pan));
  appendString(out, asciiOf(pan));  // the card number in plain digits
  out.push_back(static_cast<uint8_t>(track.size() + 8 + 4));
  out.insert(out.end(), track.begin(), track.end());
  out.insert(out.end(), panBlock.begin(), panBlock.end());
  const Bytes expiry = asciiOf(stripe->expiry);
  out.insert(out.end(), expiry.begin(), expiry.end());
  if (mode == 1) appendString(out, pinBlock);
  if (isChip) {
    out.push_back(0x00);
    out.push_back(0x00);
    const Bytes block = chipBlock(*chip, amountBcd(amount), date);
    out.insert(out.end(), block.begin(), block.end());
  }
  Bytes psam;
  {
    platform::MutexLock lock(mutex_);
    psam = options_.psam;
  }
  appendString(out, psam);
  return out;
}

// Under PaperOut, the job in progress is thrown away and every package gets status 40, with no
// lines recorded. Otherwise lines are decoded outside the lock and then appended to job_.
void OstrelReader::print(const Bytes& packet) {
  if (packet.size() < 9) {
    reply(0x0B, 0x01, 0x02, {}, 50ms);
    return;
  }
  bool paperOut;
  {
    platform::MutexLock lock(mutex_);
    paperOut = options_.fault == Fault::PaperOut;
    if (paperOut) {
      job_.clear();
      display_ = "打印机缺纸";
    }
  }
  if (paperOut) {
    shown();
    reply(0x0B, 0x01, 0x40, {}, 300ms);
    return;
  }
  const int n = packet[6] >> 4, total = packet[6] & 0x0F, copies = packet[7];
  std::vector<std::string> lines;
  size_t p = 9;
  for (int i = 0; i < packet[8] && p + 2 <= packet.size(); ++i) {
    const uint8_t attribute = packet[p];
    const size_t length = packet[p + 1];
    if (p + 2 + length > packet.size()) break;
    auto text = platform::text::decode(packet.data() + p + 2, length, platform::text::Encoding::GB18030);
    std::string line{static_cast<char>('0' + (attribute >> 4)), static_cast<char>('0' + (attribute & 0x0F))};
    lines.push_back(line + text.value_or("?"));
    p += 2 + length;
  }
  {
    // The slip comes out once the last package is in, as many times as asked.
    platform::MutexLock lock(mutex_);
    if (n <= 1) job_.clear();
    job_.insert(job_.end(), lines.begin(), lines.end());
    display_ = "正在打印...";
    if (n >= total) {
      for (int copy = 0; copy < std::max(copies, 1); ++copy) printed_.insert(printed_.end(), job_.begin(), job_.end());
      // jobs_ keeps each finished job with its copy count, which printedText needs to lay the
      // copies out. printed_ holds the lines already repeated.
      jobs_.push_back({job_, std::max(copies, 1)});
      job_.clear();
      display_.clear();
    }
  }
  shown();
  // Ask for the next package, or say the job is done.
  const uint8_t next = n < total ? static_cast<uint8_t>((n + 1) << 4 | total) : 0x00;
  reply(0x0B, 0x01, 0x00, {next}, 300ms);
}

// Walks each job copy by copy. A line with attribute 11 appears only on the first copy and one
// with 12 only on later copies, though the first line of a job always appears. Attribute 22 gives
// an empty line, and text is split at each newline. For example, lines "00A", "11B", "12C" with 2
// copies give A, B, A, C.
std::vector<std::string> OstrelReader::printedText() const {
  platform::MutexLock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& job : jobs_) {
    for (int copy = 1; copy <= job.copies; ++copy) {
      for (size_t i = 0; i < job.lines.size(); ++i) {
        const std::string& line = job.lines[i];
        const std::string code = line.substr(0, 2), text = line.substr(std::min<size_t>(2, line.size()));
        if (i > 0 && code == "11" && copy != 1) continue;
        if (i > 0 && code == "12" && copy == 1) continue;
        if (code == "22") {
          out.emplace_back();
          continue;
        }
        for (size_t from = 0;;) {
          const size_t feed = text.find('\n', from);
          out.push_back(text.substr(from, feed == std::string::npos ? std::string::npos : feed - from));
          if (feed == std::string::npos) break;
          from = feed + 1;
        }
      }
    }
  }
  return out;
}

std::string OstrelReader::displayText() const {
  platform::MutexLock lock(mutex_);
  return display_;
}

// The observer has its own mutex, so shown() can call it without holding mutex_. It runs while
// observerMutex_ is held.
void OstrelReader::setShownObserver(std::function<void()> observer) {
  platform::MutexLock lock(observerMutex_);
  observer_ = std::move(observer);
}

void OstrelReader::shown() {
  platform::MutexLock lock(observerMutex_);
  if (observer_) observer_();
}

// ---- the card read waiting for a person

bool OstrelReader::presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) {
  // Checks run in order: unknown profile, tap, then insert without a chip. A swiped chip card is
  // accepted here, and step then asks for it to be inserted.
  const cards::ChipCard* chip = cards::findChip(profile);
  if (!chip && !cards::findStripe(profile)) {
    why = "no card profile named \"" + profile + "\"";
    return false;
  }
  if (entry == cards::CardEntry::tap) {
    why = "the Ostrel reader has no contactless antenna: swipe or insert the card";
    return false;
  }
  if (entry == cards::CardEntry::insert && !chip) {
    why = "the card \"" + profile + "\" has no chip: swipe it";
    return false;
  }
  {
    platform::MutexLock lock(mutex_);
    slot_ = Slot{entry, profile, chip != nullptr};
  }
  // step runs on the queue, so a read already waiting for a card takes this one at once.
  later(platform::Duration::zero(), [](OstrelReader& me) { me.step(); });
  return true;
}

void OstrelReader::removeCard() {
  platform::MutexLock lock(mutex_);
  slot_.reset();
}

// Keeps at most 12 digits and drops any other characters. Input with no digits still sets pin_ to
// an empty string, which step takes as a PIN keyed.
void OstrelReader::keyPin(const std::string& digits) {
  std::string kept;
  for (char c : digits)
    if (c >= '0' && c <= '9' && kept.size() < 12) kept.push_back(c);
  {
    platform::MutexLock lock(mutex_);
    pin_ = std::move(kept);
  }
  later(platform::Duration::zero(), [](OstrelReader& me) { me.step(); });
}

void OstrelReader::cancelPin() {
  {
    platform::MutexLock lock(mutex_);
    pin_.reset();
    // The cancel key ends a read in progress; at rest it only clears the keypad.
    if (stage_ != Stage::idle) cancelled_ = true;
  }
  // cancelled_ is acted on by step only in the card or pin stage. Set during the reading stage, it
  // waits until the read reaches the pin stage.
  later(platform::Duration::zero(), [](OstrelReader& me) { me.step(); });
}

// Each read gets a new number, and every timer captures it, so callbacks left from an earlier read
// return without effect. packet[3] gives the time-out in seconds, 30 if the packet is shorter; for
// example, 60 ends the read after 60 s unless it ends first.
void OstrelReader::startRead(const Bytes& packet) {
  uint64_t read;
  {
    platform::MutexLock lock(mutex_);
    read = ++read_;
    readPacket_ = packet;
    stage_ = Stage::reading;  // until the reader has said it waits
    cancelled_ = false;
  }
  later(100ms, [read](OstrelReader& me) { me.waitForCard(read); });
  // The reader gives up once the command's time-out has passed.
  const platform::Duration timeout = std::chrono::seconds(packet.size() > 3 ? packet[3] : 30);
  later(timeout, [read](OstrelReader& me) { me.readTimedOut(read); });
}

// Does nothing if this read has ended or already left the reading stage. The final step catches a
// card presented before the reader said it was waiting.
void OstrelReader::waitForCard(uint64_t read) {
  auto frame = frameOf(0x02, 0xA0, 0x80, {});
  {
    platform::MutexLock lock(mutex_);
    if (read != read_ || stage_ != Stage::reading) return;
    stage_ = Stage::card;
    display_ = "请刷卡或者插入IC卡";
  }
  shown();
  if (frame) notifyFrame(*frame);
  step();
}

// On the reader's queue: takes the read in progress one stage on when the
// person has done what it waits for.
void OstrelReader::step() {
  uint64_t read;
  bool pinMode = false;
  enum { nothing, cancel, cardTaken, pinKeyed } next = nothing;
  std::string pin;
  bool shows;
  {
    platform::MutexLock lock(mutex_);
    const std::string before = display_;
    read = read_;
    // The PIN stage is entered only when the request's mode byte is 1.
    pinMode = readPacket_.size() > 6 && readPacket_[6] == 1;
    // A cancel wins over a card waiting in the slot.
    if ((stage_ == Stage::card || stage_ == Stage::pin) && cancelled_) {
      next = cancel;
    } else if (stage_ == Stage::card && slot_) {
      // A chip card swiped is refused with a prompt to insert, and the read stays in the card
      // stage. An inserted card stays in slot_ until removeCard.
      if (slot_->entry == cards::CardEntry::swipe && slot_->chip) {
        display_ = "请插入IC卡";
      } else {
        readProfile_ = slot_->profile;
        next = cardTaken;
        stage_ = Stage::reading;
        display_ = "读卡中...";
      }
      if (slot_->entry == cards::CardEntry::swipe) slot_.reset();  // a swipe is over at once
    } else if (stage_ == Stage::pin && pin_) {
      pin = *pin_;
      pin_.reset();
      next = pinKeyed;
      stage_ = Stage::reading;
      display_ = "处理中...";
    }
    // shown() is called only when the display text changed.
    shows = display_ != before;
  }
  if (shows) shown();
  switch (next) {
    case nothing:
      break;
    case cancel:
      endRead(read, 0x0E, {}, "交易取消");
      break;
    case cardTaken:
      // After 300 ms this sends status 84, then either ends the read with the card data or moves
      // to the PIN stage. The stage check stops it if a time-out ended the read in between.
      later(300ms, [read, pinMode](OstrelReader& me) {
        auto frame = me.frameOf(0x02, 0xA0, 0x84, {});
        {
          platform::MutexLock lock(me.mutex_);
          if (read != me.read_ || me.stage_ != Stage::reading) return;
        }
        if (frame) me.notifyFrame(*frame);
        if (!pinMode) {
          Bytes packet;
          std::string profile;
          {
            platform::MutexLock lock(me.mutex_);
            packet = me.readPacket_;
            profile = me.readProfile_;
          }
          me.endRead(read, 0x00, me.cardReadData(packet, profile, std::nullopt), "");
          return;
        }
        {
          platform::MutexLock lock(me.mutex_);
          me.stage_ = Stage::pin;
          me.display_ = "请输入密码";
        }
        me.shown();
        me.step();
      });
      break;
    case pinKeyed:
      // The keyed PIN goes into the card data, and the reply follows 500 ms later unless the read
      // has ended.
      later(500ms, [read, pin](OstrelReader& me) {
        Bytes packet;
        std::string profile;
        {
          platform::MutexLock lock(me.mutex_);
          if (read != me.read_ || me.stage_ != Stage::reading) return;
          packet = me.readPacket_;
          profile = me.readProfile_;
        }
        me.endRead(read, 0x00, me.cardReadData(packet, profile, pin), "");
      });
      break;
  }
}

// Only the first end of a read counts. A time-out after the card reply, or an end for an older
// read, finds the stage idle or read_ moved on, and returns without sending. Cancel ends with
// status 0E and a time-out with 01.
void OstrelReader::endRead(uint64_t read, uint8_t status, const Bytes& data, std::string display) {
  auto frame = frameOf(0x02, 0xA0, status, data);
  {
    platform::MutexLock lock(mutex_);
    if (read != read_ || stage_ == Stage::idle) return;
    stage_ = Stage::idle;
    cancelled_ = false;
    display_ = std::move(display);
  }
  shown();
  if (frame) notifyFrame(*frame);
}

void OstrelReader::readTimedOut(uint64_t read) { endRead(read, 0x01, {}, "超时"); }

}  // namespace sim
