/*
 * Replaces the master and working key handlers with ones that store each key block in the shared
 * reader state and answer with its check value. install() captures a weak pointer, so once the
 * object is gone those codes are refused with the command scripts' refusal. The other scripts
 * either set a one-shot flag or queue a refusal on the core for the next CA key or AID request.
 */
#include "sim/mereader/me_server_keys.h"

#include "sim/mereader/me_body.h"
#include "sim/mereader/me_emv_kernel.h"

namespace sim {

std::shared_ptr<MeServerKeys> MeServerKeys::install(const std::shared_ptr<MeReaderCore>& core,
                                                    std::shared_ptr<MeReaderState> state) {
  auto keys = std::make_shared<MeServerKeys>(core, std::move(state));
  std::weak_ptr<MeServerKeys> weak = keys;
  core->setHandler(MeCommandScripts::kLoadMasterKey, [weak](const MeFrame& request) {
    auto self = weak.lock();
    return self ? self->loadKey(request, true) : MeAction::reply(MeCommandScripts::kRefused);
  });
  core->setHandler(MeCommandScripts::kLoadWorkingKey, [weak](const MeFrame& request) {
    auto self = weak.lock();
    return self ? self->loadKey(request, false) : MeAction::reply(MeCommandScripts::kRefused);
  });
  return keys;
}

void MeServerKeys::scriptWrongCheckValue() {
  platform::MutexLock lock(mutex_);
  wrongCheck_ = true;
}

void MeServerKeys::refuseNextCaKey() {
  // Does nothing if the core is already gone.
  if (auto core = core_.lock()) core->queueAction(MeEmvKernel::kCaKeys, MeAction::reply(MeCommandScripts::kRefused));
}

void MeServerKeys::refuseNextAid() {
  if (auto core = core_.lock()) core->queueAction(MeEmvKernel::kAids, MeAction::reply(MeCommandScripts::kRefused));
}

MeAction MeServerKeys::loadKey(const MeFrame& request, bool master) {
  MeBodyReader body(request.body);
  // Fields are read in wire order; master keys have no slot byte.
  std::optional<uint8_t> first = body.byte(), second = body.byte(), slot;
  if (!master) slot = body.byte();
  auto key = body.variable();
  // If the body is too short for any field, the request is refused and nothing is stored.
  if (!first || !second || (!master && !slot) || !key) return MeAction::reply(MeCommandScripts::kRefused);
  auto check = mecipher::checkValue(*key);
  // A key for which the cipher gives no check value answers result "00" with inner code "02" and
  // stores nothing.
  if (!check) return MeAction::reply("00", meAscii("02"));
  if (master) {
    state_->setMasterKey(*second, *key);
    // Master answers carry the check value resized to 6 bytes.
    check->resize(6);
  } else {
    state_->setWorkingKey(*slot, *key);
    platform::MutexLock lock(mutex_);
    // Flipping the first byte makes the check value wrong while the key stays stored; clearing the
    // flag limits this to one answer.
    if (wrongCheck_) (*check)[0] ^= 0xFF;
    wrongCheck_ = false;
  }
  // The payload is an inner code "00" followed by the check bytes, inside an outer result "00".
  Bytes out = meAscii("00");
  out.insert(out.end(), check->begin(), check->end());
  return MeAction::reply("00", std::move(out));
}

}  // namespace sim
