/*
 * Simulated EMV kernel of the reader. Handlers installed on a MeReaderCore keep CA keys, AIDs and
 * terminal parameters, and answer transaction steps from one table of tag values (values_). A step
 * starts that table from the card the shared MeReaderState presents, layered with terminal
 * defaults and loaded parameters. Later steps, second issuance and data reads then read and change
 * the table until process end drops the card. Everything runs under mutex_, and tests queue step
 * results and read back what was sent.
 */
#include "sim/mereader/me_emv_kernel.h"

#include <openssl/sha.h>

#include <algorithm>

#include "platform/foundation/text.h"
#include "sim/mereader/me_body.h"

namespace sim {

// Rebuilds track 2 from the nibbles of every tag 57, two per byte: D becomes '=' and F filler is
// dropped. For example, bytes 12 3D 4F give "123=4". The other stripe fields are copied from
// card.stripe, and tracks 1 and 3 are left empty.
cards::StripeCard meChipTrack2Card(const cards::ChipCard& card) {
  cards::StripeCard out = card.stripe;
  out.track1.clear();
  out.track3.clear();
  out.track2.clear();
  // Nibbles A to C and E map to their hex letters, since only D and F are treated specially.
  static const char* digits = "0123456789ABCDEF";
  for (const auto& tag : card.tags) {
    if (tag.tag != 0x57) continue;
    for (uint8_t b : tag.value) {
      for (uint8_t nibble : {static_cast<uint8_t>(b >> 4), static_cast<uint8_t>(b & 0x0F)}) {
        if (nibble == 0x0F) continue;
        out.track2.push_back(nibble == 0x0D ? '=' : digits[nibble]);
      }
    }
  }
  return out;
}

// --- the kernel ----------------------------------------------------------------

namespace {

using tlv::Element;


// Result "00" with the TLV as one variable-length field; an empty TLV still sends the field.
MeAction withTlv(const Bytes& tlv) {
  Bytes out;
  meAppendVariable(out, tlv);
  return MeAction::reply("00", std::move(out));
}

// Digits as packed BCD, F-filled to whole bytes (compressed numeric).
Bytes compressed(const std::string& digits) {
  // Two digits per byte with the odd last digit paired with F; "123" gives 12 3F. Each character
  // is taken as an ASCII digit.
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const uint8_t hi = static_cast<uint8_t>(digits[i] - '0');
    const uint8_t lo = i + 1 < digits.size() ? static_cast<uint8_t>(digits[i + 1] - '0') : 0x0F;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Two BCD bytes of four digits.
std::optional<size_t> bcdLength(MeBodyReader& body) {
  // Reads four decimal digits, so 01 28 gives 128 and the most is 9999. Any nibble above 9, or a
  // body under two bytes, gives nullopt.
  auto b = body.fixed(2);
  if (!b) return std::nullopt;
  size_t n = 0;
  for (uint8_t x : *b) {
    if ((x >> 4) > 9 || (x & 0x0F) > 9) return std::nullopt;
    n = n * 100 + (x >> 4) * 10 + (x & 0x0F);
  }
  return n;
}

// SHA-1 through OpenSSL, always 20 bytes.
Bytes sha1(const Bytes& data) {
  Bytes out(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), out.data());
  return out;
}

// Kernel tags used below: the step result, the step number a contact request names, the list of
// tags the answer must carry, the online PIN parameters and the medium.
constexpr uint32_t kResult = 0xDF75;
constexpr uint32_t kKernelStep = 0xDF71;
constexpr uint32_t kRequired = 0xDF35;
constexpr uint32_t kPinParams = 0xDF74;
constexpr uint32_t kMedium = 0xDF70;

}  // namespace

std::shared_ptr<MeEmvKernel> MeEmvKernel::install(const std::shared_ptr<MeReaderCore>& core,
                                                  std::shared_ptr<MeReaderState> state) {
  // A shared_ptr must own the kernel before installOn, because installOn calls shared_from_this().
  if (!state) state = std::make_shared<MeReaderState>();
  auto kernel = std::shared_ptr<MeEmvKernel>(new MeEmvKernel(core, std::move(state)));
  kernel->installOn(*core);
  return kernel;
}

void MeEmvKernel::installOn(MeReaderCore& core) {
  // Each handler holds this shared pointer, so the core keeps the kernel alive as long as it keeps
  // the handlers.
  auto self = shared_from_this();
  auto on = [&](uint16_t code, std::function<MeAction(MeEmvKernel&, const MeFrame&)> fn) {
    core.setHandler(code, [self, fn = std::move(fn)](const MeFrame& request) { return fn(*self, request); });
  };
  on(kCaKeys, [](MeEmvKernel& k, const MeFrame& r) { return k.caKeyCommand(r); });
  on(kAids, [](MeEmvKernel& k, const MeFrame& r) { return k.aidCommand(r); });
  // The parameters are kept only if they parse, and they replace the earlier set whole. They take
  // effect at the next transaction start, not in the current one.
  on(kTerminal, [](MeEmvKernel& k, const MeFrame& r) {
    MeBodyReader body(r.body);
    auto tlv = body.variable();
    if (!tlv || !tlv::parse(*tlv)) return refuse();
    platform::MutexLock lock(k.mutex_);
    k.terminal_ = *tlv;
    return MeAction::reply("00");
  });
  on(kTransData, [](MeEmvKernel& k, const MeFrame& r) { return k.transData(r); });
  on(kStep, [](MeEmvKernel& k, const MeFrame& r) { return k.step(r, false); });
  on(kSecondIssuance, [](MeEmvKernel& k, const MeFrame& r) { return k.secondIssuance(r); });
  // Dropping card_ makes the next contact step start a new transaction, with a fresh table and the
  // counter moved on.
  on(kProcessEnd, [](MeEmvKernel& k, const MeFrame& r) {
    MeBodyReader body(r.body);
    auto state = body.byte();
    if (!state) return refuse();
    platform::MutexLock lock(k.mutex_);
    k.endStates_.push_back(*state);
    k.card_.reset();
    return MeAction::reply("00");
  });
  on(kQpboc, [](MeEmvKernel& k, const MeFrame& r) { return k.step(r, true); });
}

// --- 1C01 / 1C02 ----------------------------------------------------------------

MeAction MeEmvKernel::caKeyCommand(const MeFrame& request) {
  // Operation 1 removes every key of the RID, 2 stores or replaces the key for RID plus one-byte
  // index, and 3 removes that one key. Each success answers an empty TLV.
  MeBodyReader body(request.body);
  auto operation = body.byte();
  auto tlv = body.variable();
  if (!operation || !tlv) return refuse();
  auto elements = tlv::parse(*tlv);
  if (!elements) return refuse();
  auto rid = tlv::find(*elements, 0x9F06);
  auto index = tlv::find(*elements, 0x9F22);
  platform::MutexLock lock(mutex_);
  switch (*operation) {
    case 1:
      if (!rid) return refuse();
      std::erase_if(caKeys_, [&](const auto& entry) { return entry.first.rid == *rid; });
      break;
    case 2:
      if (!rid || !index || index->size() != 1) return refuse();
      caKeys_[CaKeyId{*rid, (*index)[0]}] = *elements;
      break;
    case 3:
      if (!rid || !index || index->size() != 1) return refuse();
      caKeys_.erase(CaKeyId{*rid, (*index)[0]});
      break;
    default:
      return refuse();
  }
  return withTlv({});
}

// AIDs keep their load order. Operation 1 clears the list, 2 adds or replaces, 3 removes, 4 lists
// each AID as a 9F06 element, and 5 returns the stored elements of one AID. Operation 5 answers
// empty when the AID is absent or the request names none.
MeAction MeEmvKernel::aidCommand(const MeFrame& request) {
  MeBodyReader body(request.body);
  auto operation = body.byte();
  auto tlv = body.variable();
  if (!operation || !tlv) return refuse();
  auto elements = tlv::parse(*tlv);
  if (!elements) return refuse();
  auto aid = tlv::find(*elements, 0x9F06);
  platform::MutexLock lock(mutex_);
  auto same = [&](const auto& entry) { return aid && entry.first == *aid; };
  switch (*operation) {
    case 1:
      aids_.clear();
      return withTlv({});
    case 2: {
      if (!aid) return refuse();
      auto found = std::find_if(aids_.begin(), aids_.end(), same);
      if (found != aids_.end())
        found->second = *elements;
      else
        aids_.emplace_back(*aid, *elements);
      return withTlv({});
    }
    case 3:
      if (!aid) return refuse();
      std::erase_if(aids_, same);
      return withTlv({});
    case 4: {
      Bytes list;
      for (const auto& entry : aids_) tlv::append(list, 0x9F06, entry.first);
      return withTlv(list);
    }
    case 5: {
      auto found = std::find_if(aids_.begin(), aids_.end(), same);
      return withTlv(found == aids_.end() ? Bytes{} : tlv::encode(found->second));
    }
    default:
      return refuse();
  }
}

// --- transaction values ------------------------------------------------------------

void MeEmvKernel::startTransactionLocked(const cards::ChipCard& card, const std::vector<Element>& context) {
  // Callers hold mutex_. Later writes win: card tags, then the card's own fields, then terminal
  // defaults, then 1C03 parameters, then per-transaction values, then amounts from the request
  // context.
  card_ = card;
  values_.clear();
  ++transactions_;
  for (const auto& tag : card.tags) values_[tag.tag] = tag.value;
  values_[0x5A] = compressed(card.stripe.pan);
  values_[0x4F] = card.aid;
  values_[0x50] = meAscii(card.label);
  values_[0x9F12] = meAscii(card.label);
  values_[0x9F34] = card.cvmResults;
  // The counter moves on with every transaction the card makes.
  if (auto atc = values_.find(0x9F36); atc != values_.end() && atc->second.size() == 2) {
    // Offset from the card's stored counter, not incremented in place. A card counter of 00 05 on
    // the third transaction gives 00 07, keeping only the low 16 bits.
    const uint32_t n = (static_cast<uint32_t>(atc->second[0]) << 8 | atc->second[1]) + transactions_ - 1;
    atc->second = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  }
  // The terminal's side: defaults, then what 1C03 loaded.
  values_[0x5F2A] = {0x01, 0x56};
  values_[0x9F1A] = {0x01, 0x56};
  values_[0x9F33] = {0xE0, 0xE1, 0xC8};
  values_[0x9F35] = {0x22};
  values_[0x9F40] = {0x6F, 0x00, 0xF0, 0xF0, 0x01};
  values_[0x9F39] = {0x05};
  std::string sn = state_->identity().sn;
  // Last eight characters of the serial, space-filled when shorter; "ME30K0000001" gives
  // "K0000001".
  if (sn.size() > 8) sn = sn.substr(sn.size() - 8);
  sn.resize(8, ' ');
  values_[0x9F1E] = meAscii(sn);
  if (auto loaded = tlv::parse(terminal_)) {
    for (const auto& e : *loaded) values_[e.tag] = e.value;
  }
  const std::string seq = std::to_string(transactions_);
  // Sequence counter zero-padded to eight digits; transaction 12 gives 00 00 00 12.
  values_[0x9F41] = compressed(std::string(8 - std::min<size_t>(8, seq.size()), '0') + seq);
  // This fallback is used only when the core is gone. Clock digits of any other length than 14
  // leave 9A and 9F21 unset or as loaded.
  std::string clock = "20260101000000";
  if (auto core = core_.lock()) clock = core->clockDigits();
  if (clock.size() == 14) {
    values_[0x9A] = compressed(clock.substr(2, 6));
    values_[0x9F21] = compressed(clock.substr(8, 6));
  }
  // TVR, TSI and other amount reset each transaction, after terminal parameters, so 1C03 cannot
  // set them.
  values_[0x95] = Bytes(5, 0x00);
  values_[0x9B] = {0xE8, 0x00};
  values_[0x9F03] = Bytes(6, 0x00);
  // The unpredictable number is the first four bytes of SHA-1 over "UN" and the low 16 bits of the
  // count. The same count always gives the same number, so runs repeat.
  Bytes seed = meAscii("UN");
  seed.push_back(static_cast<uint8_t>(transactions_ >> 8));
  seed.push_back(static_cast<uint8_t>(transactions_));
  Bytes un = sha1(seed);
  un.resize(4);
  values_[0x9F37] = un;
  for (uint32_t tag : {0x9F02u, 0x9F03u, 0x9Cu, 0xDF7Cu}) {
    if (auto v = tlv::find(context, tag)) values_[tag] = *v;
  }
}

void MeEmvKernel::newCryptogramLocked(uint8_t phase) {
  // Tags read with operator[] are inserted empty when missing, and such empty elements then appear
  // in any answer that asks for them.
  Bytes input = values_[0x5A];
  for (uint32_t tag : {0x9F36u, 0x9F02u, 0x9F37u}) {
    const Bytes& v = values_[tag];
    input.insert(input.end(), v.begin(), v.end());
  }
  // Phase 1 for the first cryptogram and 2 after second issuance. Every cryptogram made is
  // recorded for tests.
  input.push_back(phase);
  Bytes cryptogram = sha1(input);
  cryptogram.resize(8);
  values_[0x9F26] = cryptogram;
  cryptograms_.push_back(cryptogram);
}

// Requested tags in the order asked, skipping any without a value. DF75 is appended at the end
// when it was not requested but is held.
Bytes MeEmvKernel::answerLocked(const std::vector<uint32_t>& tags) const {
  Bytes out;
  bool result = false;
  for (uint32_t tag : tags) {
    auto found = values_.find(tag);
    if (found == values_.end()) continue;
    tlv::append(out, tag, found->second);
    result = result || tag == kResult;
  }
  if (!result)
    if (auto found = values_.find(kResult); found != values_.end()) tlv::append(out, kResult, found->second);
  return out;
}

// The online PIN block under the key the PIN parameters name: the key carried
// in them (under master key 1) or a working key slot.
std::optional<Bytes> MeEmvKernel::onlinePinLocked(const Bytes& params, const std::string& pan,
                                                  bool& cancelled) const {
  // Parameter layout: key index, a management byte, 21 fixed bytes, BCD key length, the carried
  // key, maximum digits, 10 bytes, enter byte, seconds, BCD text length, text. A short body gives
  // nullopt without setting cancelled.
  MeBodyReader body(params);
  auto index = body.byte();
  auto manage = body.byte();
  auto fixed = body.fixed(21);
  auto keyLength = bcdLength(body);
  if (!index || !manage || !fixed || !keyLength) return std::nullopt;
  auto carried = body.fixed(*keyLength);
  auto maxLen = body.byte();
  auto padding = body.fixed(10);
  auto enter = body.byte();
  auto seconds = body.byte();
  auto textLength = bcdLength(body);
  if (!carried || !maxLen || !padding || !enter || !seconds || !textLength) return std::nullopt;
  auto text = body.fixed(*textLength);
  if (!text) return std::nullopt;
  // The prompt is shown before the key is looked up, so it appears even when no key is found.
  if (!text->empty())
    state_->showText(platform::text::decode(*text, platform::text::Encoding::GB18030).value_or(std::string()));

  std::optional<Bytes> key;
  // A carried key is deciphered under master key 1; with none carried, the working key at the
  // index byte is used.
  if (!carried->empty()) {
    if (auto master = state_->masterKey(1)) key = mecipher::decipher(*master, *carried);
  } else {
    key = state_->workingKey(*index);
  }
  if (!key) return std::nullopt;
  const MePinScript pin = state_->pin();
  // The PIN script is consumed here even if the block cannot be made afterwards.
  state_->pinTaken();
  if (pin.outcome == MePinScript::Outcome::Cancel) {
    cancelled = true;
    return std::nullopt;
  }
  // Zero means 12. With a maximum of 4, "123456" enters "1234".
  const size_t most = *maxLen == 0 ? 12 : *maxLen;
  return mecipher::encipher(*key, mecipher::pinBlock(pin.digits.substr(0, most), pan));
}

// --- 1C05 / 1C08 -------------------------------------------------------------------

MeAction MeEmvKernel::step(const MeFrame& request, bool contactless) {
  MeBodyReader body(request.body);
  auto tlv = body.variable();
  if (!tlv) return refuse();
  auto context = tlv::parse(*tlv);
  if (!context) return refuse();
  // No DF35 in the request means an empty list, so the answer holds only DF75.
  auto required = tlv::parseTags(tlv::find(*context, kRequired).value_or(Bytes{}));
  if (!required) return refuse();

  uint8_t kernelStep = 0;
  if (!contactless) {
    auto s = tlv::find(*context, kKernelStep);
    if (!s || s->size() != 1) return refuse();
    kernelStep = (*s)[0];
  }
  const MeCardScript script = state_->card();
  const auto medium = tlv::find(*context, kMedium);
  // Tapped means the contactless command or medium byte 1. The tapped card is preferred when the
  // script has one; otherwise the inserted card is used.
  const bool tapped = contactless || (medium && medium->size() == 1 && (*medium)[0] == 1);
  std::optional<cards::ChipCard> card = tapped && script.tap ? script.tap : script.insert;

  platform::MutexLock lock(mutex_);
  lastContext_ = *context;
  // The step number is recorded even when no card answers it.
  if (!contactless) steps_.push_back(kernelStep);
  // Without a card, only DF75 = FF is answered.
  if (!card) return withTlv(Bytes{0xDF, 0x75, 0x01, 0xFF});
  // Contact steps of one transaction share the table until process end, while each contactless
  // request starts over.
  if (contactless || !card_) startTransactionLocked(*card, *context);
  for (uint32_t tag : {0x9F02u, 0x9F03u, 0x9Cu, 0xDF7Cu}) {
    if (auto v = tlv::find(*context, tag)) values_[tag] = *v;
  }

  // Contact step 6 defaults to 3 and everything else to 0. A queued scripted result for the step,
  // keyed FF for contactless, overrides the default and is used once.
  uint8_t result = contactless ? 0 : (kernelStep == 6 ? 3 : 0);
  const uint8_t scriptKey = contactless ? 0xFF : kernelStep;
  if (auto& queued = stepResults_[scriptKey]; !queued.empty()) {
    result = queued.front();
    queued.pop_front();
  }
  if (kernelStep == 6 || contactless) {
    // Online PIN only at contact step 6 with DF74 present. Cancel makes the result 252. A block is
    // stored in DF36 and sets the online PIN bit in TVR byte 3. A failed block leaves the result
    // as it was.
    if (auto params = tlv::find(*context, kPinParams); params && !contactless) {
      bool cancelled = false;
      auto block = onlinePinLocked(*params, card->stripe.pan, cancelled);
      if (cancelled) {
        result = 252;
      } else if (block) {
        values_[0xDF36] = *block;
        values_[0x95][2] |= 0x04;  // online PIN entered
      }
    }
    if (result != 252) {
      newCryptogramLocked(1);
      // Result 3 gives 80, results 0 and 1 give 40, and any other result gives 00.
      values_[0x9F27] = {static_cast<uint8_t>(result == 3 ? 0x80 : result == 0 || result == 1 ? 0x40 : 0x00)};
    }
  }
  values_[kResult] = {result};
  // Saved so second issuance answers with the same tag list.
  values_[kRequired] = tlv::find(*context, kRequired).value_or(Bytes{});
  return withTlv(answerLocked(*required));
}

// --- 1C06 ------------------------------------------------------------------------

MeAction MeEmvKernel::secondIssuance(const MeFrame& request) {
  // Without a held card, only DF75 = FF is answered. Otherwise the result comes from 8A: absent
  // gives 4, "00" gives 1, and any other code gives 2. A scripted result replaces it.
  MeBodyReader body(request.body);
  auto tlv = body.variable();
  if (!tlv) return refuse();
  auto elements = tlv::parse(*tlv);
  if (!elements) return refuse();
  platform::MutexLock lock(mutex_);
  lastSecond_ = *elements;
  if (!card_) return withTlv(Bytes{0xDF, 0x75, 0x01, 0xFF});
  const auto code = tlv::find(*elements, 0x8A);
  uint8_t result = !code ? 4 : (*code == meAscii("00") ? 1 : 2);
  if (!secondResults_.empty()) {
    result = secondResults_.front();
    secondResults_.pop_front();
  }
  if (code) values_[0x8A] = *code;
  for (uint32_t tag : {0x91u, 0x71u, 0x72u})
    if (auto v = tlv::find(*elements, tag)) values_[tag] = *v;
  newCryptogramLocked(2);
  values_[0x9F27] = {static_cast<uint8_t>(result == 1 ? 0x40 : 0x00)};
  values_[kResult] = {result};
  auto required = tlv::parseTags(values_[kRequired]).value_or(std::vector<uint32_t>{});
  // This list is used when the saved DF35 is empty or cannot be parsed.
  if (required.empty()) required = {kResult, 0x9F26, 0x9F27, 0x8A, 0x95, 0x9B};
  return withTlv(answerLocked(required));
}

// --- 1C04 ------------------------------------------------------------------------

MeAction MeEmvKernel::transData(const MeFrame& request) {
  // With no table yet and a card inserted, the table is built from that card with an empty context
  // and card_ is then dropped. That counts a transaction, and the next step starts another. Only
  // tags held are answered.
  MeBodyReader body(request.body);
  auto list = body.variable();
  if (!list) return refuse();
  auto tags = tlv::parseTags(*list);
  if (!tags) return refuse();
  const auto inserted = state_->card().insert;
  platform::MutexLock lock(mutex_);
  if (values_.empty() && inserted) {
    startTransactionLocked(*inserted, {});
    card_.reset();
  }
  Bytes out;
  for (uint32_t tag : *tags)
    if (auto found = values_.find(tag); found != values_.end()) tlv::append(out, tag, found->second);
  return withTlv(out);
}

// --- scripts and records --------------------------------------------------------------

std::vector<MeEmvKernel::CaKeyId> MeEmvKernel::caKeys() const {
  // The readers below return copies taken under the lock.
  platform::MutexLock lock(mutex_);
  std::vector<CaKeyId> out;
  for (const auto& entry : caKeys_) out.push_back(entry.first);
  return out;
}

std::optional<std::vector<tlv::Element>> MeEmvKernel::caKey(const CaKeyId& id) const {
  platform::MutexLock lock(mutex_);
  auto found = caKeys_.find(id);
  if (found == caKeys_.end()) return std::nullopt;
  return found->second;
}

std::vector<Bytes> MeEmvKernel::aids() const {
  platform::MutexLock lock(mutex_);
  std::vector<Bytes> out;
  for (const auto& entry : aids_) out.push_back(entry.first);
  return out;
}

Bytes MeEmvKernel::terminalParams() const {
  platform::MutexLock lock(mutex_);
  return terminal_;
}

// Queued per step and used first in, first out, one per matching request.
void MeEmvKernel::scriptStepResult(uint8_t kernelStep, uint8_t result) {
  platform::MutexLock lock(mutex_);
  stepResults_[kernelStep].push_back(result);
}

void MeEmvKernel::scriptQpbocResult(uint8_t result) {
  platform::MutexLock lock(mutex_);
  // Contactless results share the step queues under key FF.
  stepResults_[0xFF].push_back(result);
}

void MeEmvKernel::scriptSecondIssuanceResult(uint8_t result) {
  platform::MutexLock lock(mutex_);
  secondResults_.push_back(result);
}

std::vector<int> MeEmvKernel::steps() const {
  platform::MutexLock lock(mutex_);
  return steps_;
}

std::vector<int> MeEmvKernel::endStates() const {
  platform::MutexLock lock(mutex_);
  return endStates_;
}

std::vector<tlv::Element> MeEmvKernel::lastContext() const {
  platform::MutexLock lock(mutex_);
  return lastContext_;
}

std::vector<tlv::Element> MeEmvKernel::lastSecondIssuance() const {
  platform::MutexLock lock(mutex_);
  return lastSecond_;
}

std::vector<Bytes> MeEmvKernel::cryptograms() const {
  platform::MutexLock lock(mutex_);
  return cryptograms_;
}

}  // namespace sim
