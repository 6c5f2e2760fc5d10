/*
 * Builds the parts of reader commands: named instruction fields, a field map that keeps its
 * insertion order, and command entities that pair a hex command code with the class info of their
 * replies. It also holds the once-only abort of abortable commands and a byte wiper. At the end it
 * registers the command and reply classes with the class system.
 */
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"

NLInstructionField NLInstructionField::fieldWithName(std::string name, int32_t index, int32_t maxLen,
                                                     NLSerializerClass serializer) {
  // The short form passes -1 as fixLen, leaving the field bounded by maxLen alone.
  return fieldWithName(std::move(name), index, -1, maxLen, serializer);
}

NLInstructionField NLInstructionField::fieldWithName(std::string name, int32_t index, int32_t fixLen,
                                                     int32_t maxLen, NLSerializerClass serializer) {
  NLInstructionField f;
  f.name = std::move(name);
  f.index = index;
  f.fixLen = fixLen;
  f.maxLen = maxLen;
  f.serializer = serializer;
  return f;
}

void NLInstructionFieldMap::set(std::string key, NLInstructionField field) {
  // The search is linear and keeps insertion order; setting a key already present replaces its
  // field in place, so it keeps its position and no duplicate is added.
  for (auto& [k, f] : entries_) {
    if (k == key) {
      f = std::move(field);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(field));
}

const NLInstructionField* NLInstructionFieldMap::find(std::string_view key) const {
  for (const auto& [k, f] : entries_)
    if (k == key) return &f;
  return nullptr;
}

// Only the first match is removed; since set never adds a duplicate, there is at most one.
bool NLInstructionFieldMap::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

std::shared_ptr<NLCommandEntity> NLCommandEntity::commandEntityWithCode(std::string_view hexCode,
                                                                        const platform::ClassInfo& response) {
  auto entity = std::make_shared<NLCommandEntity>();
  // The hex text is converted to bytes once, here. The entity keeps a pointer to the class info,
  // which must outlive it.
  entity->cmdCode_ = NLISOUtils::hexStr2Data(hexCode);
  entity->responseClass_ = &response;
  return entity;
}

std::shared_ptr<NLCommandEntity> NLCommandEntity::commandEntityWithCode(
    std::string_view hexCode, const platform::ClassInfo& response, const platform::ClassInfo& notificationResponse) {
  auto entity = commandEntityWithCode(hexCode, response);
  entity->notificationResponseClass_ = &notificationResponse;
  return entity;
}

const platform::ClassInfo* NLCommandEntity::notificationResponseClass() const {
  // With no notification class given, the base notification response class is answered.
  return notificationResponseClass_ ? notificationResponseClass_ : &NLAbstractNotificationResponse::staticClass();
}

void nlWipeBytes(platform::Bytes& bytes) {
  // Writes through volatile keep the zeroing from being dropped before clear, which only changes
  // the size.
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

void NLAbortableDeviceCommand::abort() {
  std::shared_ptr<NLAbortable> controller;
  {
    // Claimed under the lock, so the controller is aborted once, without it.
    platform::MutexLock guard(lock_);
    // Later calls return at once, so the controller's abort runs at most once.
    if (isAbort_) return;
    isAbort_ = true;
    controller = outAbortController;
  }
  // The controller is called outside the lock, so it may call back into isAbort without blocking
  // on it.
  if (controller) controller->abort();
}

bool NLAbortableDeviceCommand::isAbort() const {
  platform::MutexLock guard(lock_);
  return isAbort_;
}

// Each class is registered under its parent for the class system's lookups.
KUVARO_DEFINE_CLASS(NLDeviceCommand, platform::Object)
KUVARO_DEFINE_CLASS(NLCommonDeviceCommand, NLDeviceCommand)
KUVARO_DEFINE_CLASS(NLAbortableDeviceCommand, NLDeviceCommand)

KUVARO_DEFINE_CLASS(NLDeviceResponse, platform::Object)
KUVARO_DEFINE_CLASS(NLAbstractSuccessResponse, NLDeviceResponse)
KUVARO_DEFINE_CLASS(NLErrorResponse, NLDeviceResponse)
KUVARO_DEFINE_CLASS(NLCancelResponse, NLDeviceResponse)
KUVARO_DEFINE_CLASS(NLAbstractNotificationResponse, NLDeviceResponse)
KUVARO_DEFINE_CLASS(NLInterruptResponse, NLDeviceResponse)
