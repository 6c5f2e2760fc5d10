/*
 * Answers the reader's module commands (menus, printer, record store, chip calls, application
 * update) by registering one handler per code on the reader core. Each handler reaches the shared
 * MeModuleScripts through a captured shared_ptr and reads or writes its state under mutex_. Tests
 * queue answers first: menu choices, store statuses, chip answers, refusals and digest
 * corruptions. Afterwards they read back what the handlers kept: print slices, the update image
 * and finish states.
 */
#include "sim/mereader/me_module_scripts.h"

#include <openssl/sha.h>

#include "sim/mereader/me_body.h"

namespace sim {

namespace {

using Body = MeBodyReader;


// Prefixes the data with its length in the form meAppendVariable writes.
Bytes withLength(const Bytes& data) {
  Bytes out;
  meAppendVariable(out, data);
  return out;
}

// Reads four BCD digits from two bytes; 0x03 0x84 gives 384.
int bcd(uint8_t hi, uint8_t lo) {
  return (hi >> 4) * 1000 + (hi & 0x0F) * 100 + (lo >> 4) * 10 + (lo & 0x0F);
}


}  // namespace

std::shared_ptr<MeModuleScripts> MeModuleScripts::install(const std::shared_ptr<MeReaderCore>& core) {
  // The object must already be owned by a shared_ptr before installOn, because installOn calls
  // shared_from_this.
  auto scripts = std::shared_ptr<MeModuleScripts>(new MeModuleScripts(core));
  scripts->installOn(*core);
  return scripts;
}

void MeModuleScripts::installOn(MeReaderCore& core) {
  auto self = shared_from_this();
  // Each handler holds a strong reference to the scripts, so they live as long as the core keeps
  // the handler.
  auto on = [&](uint16_t code, std::function<MeAction(MeModuleScripts&, const MeFrame&)> fn) {
    core.setHandler(code, [self, fn](const MeFrame& request) { return fn(*self, request); });
  };
  on(kShowMenu, [](MeModuleScripts& s, const MeFrame&) { return s.menuAnswer(); });
  on(kLaunchMenu, [](MeModuleScripts& s, const MeFrame&) { return s.menuAnswer(); });
  on(kLoadMenu, [](MeModuleScripts& s, const MeFrame&) {
    platform::MutexLock lock(s.mutex_);
    s.menuLoaded_ = true;
    return MeAction::reply("00", Bytes{0x00});
  });
  for (uint16_t code : {0x1B46, 0x1B49, 0x1B53}) on(code, [](MeModuleScripts&, const MeFrame&) { return MeAction::reply("00"); });
  on(0x1B47, [](MeModuleScripts&, const MeFrame&) { return MeAction::reply("00", Bytes{0x00}); });
  on(kPrint, [](MeModuleScripts& s, const MeFrame& r) { return s.print(r); });
  on(0xC101, [](MeModuleScripts&, const MeFrame&) { return MeAction::reply("00"); });
  on(0xC102, [](MeModuleScripts& s, const MeFrame&) {
    platform::MutexLock lock(s.mutex_);
    // The last byte is 1 once a C103 has stored a record, else 0.
    return MeAction::reply("00", Bytes{0, 0, 0, static_cast<uint8_t>(s.lastRecord_.empty() ? 0 : 1)});
  });
  for (uint16_t code : {0xC103, 0xC104}) {
    on(code, [code](MeModuleScripts& s, const MeFrame& r) {
      Body body(r.body);
      auto name = body.variable();
      platform::MutexLock lock(s.mutex_);
      uint8_t status = 0;
      // Statuses queued by scriptStoreStatus are used one per C103 or C104 call; with none queued
      // the status is 0.
      if (!s.storeStatuses_.empty()) {
        status = s.storeStatuses_.front();
        s.storeStatuses_.pop_front();
      }
      // Only C103 with a readable name and status 0 keeps the content, which is read after the
      // name. C104 just uses up a status.
      if (code == 0xC103 && name && status == 0)
        if (auto content = body.variable()) s.lastRecord_ = *content;
      return MeAction::reply("00", Bytes{status});
    });
  }
  on(0xC105, [](MeModuleScripts& s, const MeFrame&) {
    platform::MutexLock lock(s.mutex_);
    return MeAction::reply("00", withLength(s.lastRecord_));
  });
  for (uint16_t code : {0xE102, 0xE104}) on(code, [](MeModuleScripts&, const MeFrame&) { return MeAction::reply("00"); });
  on(0xE101, [](MeModuleScripts&, const MeFrame&) { return MeAction::reply("00", Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}); });
  on(0xE103, [](MeModuleScripts&, const MeFrame&) {
    return MeAction::reply("00", withLength(Bytes{0x3B, 0x68, 0x00, 0x00, 0x00, 0x73, 0xC8, 0x40, 0x00, 0x00, 0x90, 0x00}));
  });
  on(kChipCall, [](MeModuleScripts& s, const MeFrame& r) { return s.chipCall(r); });
  on(kUpdate, [](MeModuleScripts& s, const MeFrame& r) { return s.update(r); });
}

// --- menus ----------------------------------------------------------------

void MeModuleScripts::scriptMenuChoice(uint8_t keyCode, std::string eCode) {
  platform::MutexLock lock(mutex_);
  menuChoices_.emplace_back(keyCode, std::move(eCode));
}

namespace {
// The key code is followed by the code cut or padded to five ASCII characters; "A1" becomes "A1
// ".
Bytes menuPayload(uint8_t keyCode, const std::string& eCode) {
  Bytes out{keyCode};
  std::string code = eCode.substr(0, 5);
  code.resize(5, ' ');
  auto text = ascii(code);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
}  // namespace

MeAction MeModuleScripts::menuAnswer() {
  platform::MutexLock lock(mutex_);
  // With no scripted choice the answer is key 27 and five spaces.
  std::pair<uint8_t, std::string> choice{27, ""};
  if (!menuChoices_.empty()) {
    choice = menuChoices_.front();
    menuChoices_.pop_front();
  }
  return MeAction::reply("00", menuPayload(choice.first, choice.second));
}

void MeModuleScripts::sendMenuChoice(uint8_t keyCode, const std::string& eCode) {
  // Nothing is sent once the core is gone.
  if (auto core = core_.lock()) core->sendOwn(kLaunchMenu, MeResponse::with("00", menuPayload(keyCode, eCode)));
}

bool MeModuleScripts::menuLoaded() const {
  platform::MutexLock lock(mutex_);
  return menuLoaded_;
}

// --- printer ------------------------------------------------------------------

MeAction MeModuleScripts::print(const MeFrame& request) {
  Body body(request.body);
  auto type = body.byte();
  auto algorithm = body.byte();
  auto keyIndex = body.byte();
  auto key = body.variable();
  auto mac = body.fixed(8);
  auto data = body.variable();
  // Every field must parse, in this order, before the print is counted.
  if (!type || !algorithm || !keyIndex || !key || !mac || !data) return refuse();
  platform::MutexLock lock(mutex_);
  // prints_ counts each parsed print, whatever its type, from 1; refusePrint numbers match this
  // count.
  const int n = ++prints_;
  if (auto refusal = printRefusals_.find(n); refusal != printRefusals_.end()) return MeAction::reply(refusal->second);
  // Only type 'M' prints keep dot slices; the others are just acknowledged.
  if (*type == 'M') {
    if (data->size() < 6) return refuse();
    MePrintSlice slice;
    slice.width = bcd((*data)[0], (*data)[1]);
    slice.rows = bcd((*data)[2], (*data)[3]);
    slice.position = bcd((*data)[4], (*data)[5]);
    slice.dots.assign(data->begin() + 6, data->end());
    // Each row takes width rounded up to whole bytes. Width 384 with 24 rows needs 48 × 24 = 1152
    // dot bytes.
    if (slice.dots.size() != static_cast<size_t>(slice.rows) * static_cast<size_t>((slice.width + 7) / 8))
      return refuse();
    slices_.push_back(std::move(slice));
  }
  return MeAction::reply("00", ascii("00"));
}

std::vector<MePrintSlice> MeModuleScripts::slices() const {
  platform::MutexLock lock(mutex_);
  return slices_;
}

// Rows come out slice by slice, top to bottom. In each byte bit 0x80 is the leftmost dot; '#'
// marks a set dot and '.' a clear one.
std::vector<std::string> MeModuleScripts::picture() const {
  std::vector<std::string> rows;
  for (const auto& slice : slices()) {
    const size_t rowBytes = static_cast<size_t>((slice.width + 7) / 8);
    for (int r = 0; r < slice.rows; ++r) {
      std::string row;
      for (int x = 0; x < slice.width; ++x)
        row.push_back(slice.dots[static_cast<size_t>(r) * rowBytes + static_cast<size_t>(x / 8)] & (0x80 >> (x % 8)) ? '#'
                                                                                                                  : '.');
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

void MeModuleScripts::refusePrint(int n, std::string result) {
  platform::MutexLock lock(mutex_);
  printRefusals_[n] = std::move(result);
}

// --- record stores and chip ----------------------------------------------------------

void MeModuleScripts::scriptStoreStatus(uint8_t status) {
  platform::MutexLock lock(mutex_);
  storeStatuses_.push_back(status);
}

void MeModuleScripts::setChipAnswer(Bytes apdu, Bytes answer) {
  platform::MutexLock lock(mutex_);
  chipAnswers_[std::move(apdu)] = std::move(answer);
}

MeAction MeModuleScripts::chipCall(const MeFrame& request) {
  Body body(request.body);
  auto slot = body.byte();
  auto type = body.byte();
  auto apdu = body.variable();
  if (!slot || !type || !apdu) return refuse();
  platform::MutexLock lock(mutex_);
  auto it = chipAnswers_.find(*apdu);
  // An APDU with no scripted answer gets the status word 6D00.
  return MeAction::reply("00", withLength(it != chipAnswers_.end() ? it->second : Bytes{0x6D, 0x00}));
}

// --- application update ------------------------------------------------------------

void MeModuleScripts::refuseChunk(int n, std::string result) {
  platform::MutexLock lock(mutex_);
  chunkRefusals_[n] = std::move(result);
}

void MeModuleScripts::corruptChunkDigest(int n) {
  platform::MutexLock lock(mutex_);
  corruptDigests_[n] = true;
}

void MeModuleScripts::setFinishCode(std::string code) {
  platform::MutexLock lock(mutex_);
  finishCode_ = std::move(code);
}

Bytes MeModuleScripts::image() const {
  platform::MutexLock lock(mutex_);
  return image_;
}

std::vector<int> MeModuleScripts::finishes() const {
  platform::MutexLock lock(mutex_);
  return finishes_;
}

int MeModuleScripts::chunks() const {
  platform::MutexLock lock(mutex_);
  return chunks_;
}

MeAction MeModuleScripts::update(const MeFrame& request) {
  Body body(request.body);
  auto state = body.byte();
  auto content = body.variable();
  if (!state || !content) return refuse();
  platform::MutexLock lock(mutex_);
  // States 3 and 4 end the update and are recorded. The reply holds the state and the first two
  // characters of the finish code, padded with zeros to 23 bytes.
  if (*state == 3 || *state == 4) {
    finishes_.push_back(*state);
    Bytes payload{*state};
    auto code = ascii(finishCode_.substr(0, 2));
    payload.insert(payload.end(), code.begin(), code.end());
    payload.resize(23, 0x00);
    return MeAction::reply("00", payload);
  }
  if (*state != 1 && *state != 2) return refuse();
  // Only chunks (states 1 and 2) are counted from 1; refuseChunk and corruptChunkDigest use this
  // number.
  const int n = ++chunks_;
  Bytes payload{*state};
  std::string code = "00";
  if (auto refusal = chunkRefusals_.find(n); refusal != chunkRefusals_.end()) code = refusal->second;
  auto codeBytes = ascii(code.substr(0, 2));
  payload.insert(payload.end(), codeBytes.begin(), codeBytes.end());
  // The reply carries the SHA-1 of the chunk's content; a chunk marked for corruption gets its
  // first digest byte inverted.
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(content->data(), content->size(), digest.data());
  if (corruptDigests_.count(n)) digest[0] ^= 0xFF;
  payload.insert(payload.end(), digest.begin(), digest.end());
  // Only accepted chunks with an intact digest are appended, so image() holds what the accepted,
  // unaltered chunks carried.
  if (code == "00" && !corruptDigests_.count(n)) image_.insert(image_.end(), content->begin(), content->end());
  return MeAction::reply("00", payload);
}

}  // namespace sim
