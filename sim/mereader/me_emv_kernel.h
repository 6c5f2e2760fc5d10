#pragma once
// The simulated ME reader's EMV kernel: what the reader does with the 1C
// command group. It keeps the CA public keys and applications the phone
// loads, runs the standard-process steps against the chip card the last open
// found (or the contactless card for the QPBOC process) and answers with the
// tags the phone asks for. BER-TLV is read and written with the simulators'
// own codec (sim/tlv, never the stack's packer), so a coding mistake made in
// the stack cannot pass twice.
//
// Codes installed (request bodies; replies after the two result digits):
//   1C01 CA keys: operation(1) TLV(var): 1 remove every key of the RID (9F06),
//        2 add the key (9F06 + 9F22 needed), 3 delete the key (9F06, 9F22);
//        reply TLV(var), empty
//   1C02 AIDs: operation(1) TLV(var): 1 remove all, 2 add (9F06 needed),
//        3 remove one, 4 list (reply: a 9F06 element per AID), 5 get one
//        (reply: the stored record)
//   1C03 terminal parameters: TLV(var), kept; no reply field
//   1C04 transaction data: tag list(var); reply TLV(var) of the tags it knows
//   1C05 standard-process step: TLV(var) context, its DF71 the kernel step;
//        reply TLV(var): the tags of DF35 it knows, DF75 the step's result
//        (scripted by step; by default 3 "go online" for step 6, else 0).
//        Step 6 takes the online PIN (DF36) from the scripted PIN and the
//        PIN parameters of DF74; a cancelled PIN gives result 252.
//   1C06 second issuance: TLV(var); 8A "00" → result 1, another code → 2,
//        no 8A → 4 (unless scripted); a new cryptogram 9F26
//   1C07 process end: end state(1), recorded; no reply field
//   1C08 QPBOC: TLV(var) as 1C05 for the tapped card (or the inserted one)
// A request it cannot read is refused with "99". The cryptogram is the first
// 8 bytes of SHA-1 over the account, the counter, the amount, the
// unpredictable number and the phase, so a run gives the same bytes each time.
//
// Track-2 data of the chip (D105 with read model 18) is answered by the
// command scripts from the same card profile.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/mereader/me_command_scripts.h"
#include "sim/mereader/me_reader_core.h"
#include "sim/tlv/ber_tlv.h"
#include "platform/foundation/mutex.h"

namespace sim {

// What a read of the chip's track-2 equivalent data (D105 read model 18)
// hands on: the card's account with track 2 decoded from tag 57 (D as the
// separator, the F filler dropped) and no other track.
cards::StripeCard meChipTrack2Card(const cards::ChipCard& card);

class MeEmvKernel : public std::enable_shared_from_this<MeEmvKernel> {
 public:
  static constexpr uint16_t kCaKeys = 0x1C01;
  static constexpr uint16_t kAids = 0x1C02;
  static constexpr uint16_t kTerminal = 0x1C03;
  static constexpr uint16_t kTransData = 0x1C04;
  static constexpr uint16_t kStep = 0x1C05;
  static constexpr uint16_t kSecondIssuance = 0x1C06;
  static constexpr uint16_t kProcessEnd = 0x1C07;
  static constexpr uint16_t kQpboc = 0x1C08;
  static constexpr uint8_t kChipTrack2ReadModel = 18;

  // Installs the handlers on the core; the card and PIN come from `state`
  // (the command scripts' state, so that the card the last open found is the
  // one the kernel reads).
  static std::shared_ptr<MeEmvKernel> install(const std::shared_ptr<MeReaderCore>& core,
                                              std::shared_ptr<MeReaderState> state);

  // --- parameters -----------------------------------------------------------
  struct CaKeyId {
    Bytes rid;
    uint8_t index = 0;
    bool operator<(const CaKeyId& o) const { return std::tie(rid, index) < std::tie(o.rid, o.index); }
    bool operator==(const CaKeyId& o) const { return rid == o.rid && index == o.index; }
  };
  // By RID, then index.
  std::vector<CaKeyId> caKeys() const;
  // The elements of a kept key's record.
  std::optional<std::vector<tlv::Element>> caKey(const CaKeyId& id) const;
  std::vector<Bytes> aids() const;
  Bytes terminalParams() const;

  // --- scripts ----------------------------------------------------------------
  // The result (DF75) of the next step with this DF71 value; queued in order.
  void scriptStepResult(uint8_t kernelStep, uint8_t result);
  // The result of the next second issuance, whatever the issuer answered.
  void scriptSecondIssuanceResult(uint8_t result);
  // The result of the next QPBOC process (0 by default).
  void scriptQpbocResult(uint8_t result);

  // --- what it saw ------------------------------------------------------------
  // DF71 of every step run, in order; end states of every 1C07.
  std::vector<int> steps() const;
  std::vector<int> endStates() const;
  // The elements of the last step's (or QPBOC) context, and of the last second
  // issuance request.
  std::vector<tlv::Element> lastContext() const;
  std::vector<tlv::Element> lastSecondIssuance() const;
  // The cryptograms (9F26) it answered, in order.
  std::vector<Bytes> cryptograms() const;

 private:
  MeEmvKernel(std::weak_ptr<MeReaderCore> core, std::shared_ptr<MeReaderState> state)
      : core_(std::move(core)), state_(std::move(state)) {}
  void installOn(MeReaderCore& core);

  MeAction caKeyCommand(const MeFrame& request);
  MeAction aidCommand(const MeFrame& request);
  MeAction step(const MeFrame& request, bool contactless);
  MeAction secondIssuance(const MeFrame& request);
  MeAction transData(const MeFrame& request);

  // The card's and the transaction's values, by tag (under mutex_).
  void startTransactionLocked(const cards::ChipCard& card, const std::vector<tlv::Element>& context) REQUIRES(mutex_);
  void newCryptogramLocked(uint8_t phase) REQUIRES(mutex_);
  Bytes answerLocked(const std::vector<uint32_t>& tags) const REQUIRES(mutex_);
  std::optional<Bytes> onlinePinLocked(const Bytes& params, const std::string& pan, bool& cancelled) const REQUIRES(mutex_);

  std::weak_ptr<MeReaderCore> core_;
  const std::shared_ptr<MeReaderState> state_;
  mutable platform::Mutex mutex_;
  std::map<CaKeyId, std::vector<tlv::Element>> caKeys_ GUARDED_BY(mutex_);
  std::vector<std::pair<Bytes, std::vector<tlv::Element>>> aids_ GUARDED_BY(mutex_);
  Bytes terminal_ GUARDED_BY(mutex_);
  std::map<uint8_t, std::deque<uint8_t>> stepResults_ GUARDED_BY(mutex_);
  std::deque<uint8_t> secondResults_ GUARDED_BY(mutex_);
  std::vector<int> steps_ GUARDED_BY(mutex_);
  std::vector<int> endStates_ GUARDED_BY(mutex_);
  std::vector<tlv::Element> lastContext_ GUARDED_BY(mutex_);
  std::vector<tlv::Element> lastSecond_ GUARDED_BY(mutex_);
  std::vector<Bytes> cryptograms_ GUARDED_BY(mutex_);
  // The transaction in progress.
  std::optional<cards::ChipCard> card_ GUARDED_BY(mutex_);
  std::map<uint32_t, Bytes> values_ GUARDED_BY(mutex_);
  uint32_t transactions_ GUARDED_BY(mutex_) = 0;
};

}  // namespace sim
