#pragma once
// The simulated ME reader as the local payment server's keys find it: the
// server hands out master and work keys as key blocks with the standard check
// value of each (the first 4 bytes of DES or triple-DES of eight zero bytes),
// and a reader personalised for it takes each block it is sent as the key.
// Installed over MeCommandScripts (which it replaces for 1A02 and 1A05):
//
//   1A02 master key: kek(1) index(1) key(var) [...]: kept as master key
//        `index`; answer code "00" and its check value (6 bytes)
//   1A05 working key: type(1) master(1) slot(1) key(var) [...]: kept in the
//        slot; answer code "00" and its check value (8 bytes)
//   a block that is no DES key length: answer code "02", nothing kept
//
// Scripts: the next working key answers a wrong check value (the key is still
// kept, as a reader whose key the server did not make would); the next CA key
// (1C01) or AID (1C02) is refused with "99".

#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/mereader/me_command_scripts.h"
#include "sim/mereader/me_reader_core.h"
#include "platform/foundation/mutex.h"

namespace sim {

class MeServerKeys : public std::enable_shared_from_this<MeServerKeys> {
 public:
  static std::shared_ptr<MeServerKeys> install(const std::shared_ptr<MeReaderCore>& core,
                                               std::shared_ptr<MeReaderState> state);

  void scriptWrongCheckValue();
  void refuseNextCaKey();
  void refuseNextAid();

  MeServerKeys(std::weak_ptr<MeReaderCore> core, std::shared_ptr<MeReaderState> state)
      : core_(std::move(core)), state_(std::move(state)) {}

 private:
  MeAction loadKey(const MeFrame& request, bool master);

  std::weak_ptr<MeReaderCore> core_;
  std::shared_ptr<MeReaderState> state_;
  platform::Mutex mutex_;
  bool wrongCheck_ GUARDED_BY(mutex_) = false;
};

}  // namespace sim
