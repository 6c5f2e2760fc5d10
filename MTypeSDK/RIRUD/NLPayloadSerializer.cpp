/*
 * Turns command objects into request bodies and reply bodies into response objects, driven only by
 * each class's field declarations. A request goes from toRequestPayload through cmdDescription,
 * whose result is cached per command class, to the subclass's body layout, which calls
 * packFieldWithObject for each field in index order. A reply goes from loadDeviceResponse or
 * loadNotifiedDeviceResponse through the chosen response description to
 * loadDeviceResponseWithRespDesc, which slices the body and decodes each slice with
 * unpackFieldWithFieldDesc. Every failure goes through serializationError, so the shared error
 * stack sees it even where the caller drops the result.
 */
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"

#include <algorithm>
#include <map>
#include <typeindex>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"

using platform::Bytes;
using platform::Value;

namespace {

// Largest count that four BCD digits hold.
constexpr size_t kMaxPrefixCount = 9999;

// Used when packing and unpacking variable fields; count is the actual size, e.g. label "amt", max
// 12, 13 bytes gives "[amt]len bigger than maxmium(12):13", and a negative maxLen shows as such.
std::string maxLenText(const std::string& label, int64_t maxLen, size_t count) {
  return "[" + label + "]len bigger than maxmium(" + std::to_string(maxLen) + "):" + std::to_string(count);
}

// Used for any size other than fixLen, shorter values without padding included, e.g. an empty
// value for a 6-byte field reports count 0.
std::string fixLenText(const std::string& label, int64_t fixLen, size_t count) {
  return "[" + label + "]len bigger than fixLen(" + std::to_string(fixLen) + "):" + std::to_string(count);
}

std::string cannotEncodeText(const std::string& label) { return "[" + label + "]value cannot be encoded"; }

// A reply that stops inside a field: the label, what the field announces and
// what is left. Never the bytes themselves (they may be card data).
std::string truncatedText(const std::string& label, size_t needed, size_t remaining) {
  return "[" + label + "]reply ends inside the field, need(" + std::to_string(needed) +
         "):" + std::to_string(remaining);
}

// One entry per dynamic command type; the lock covers only the map, so two threads may build the
// same description at once.
struct DescriptionCache {
  platform::Mutex lock;  // descriptions are built without it
  std::map<std::type_index, std::shared_ptr<const NLCommandDescription>> entries GUARDED_BY(lock);
};

// The function-local static makes creation happen once, on first call, even under concurrent first
// calls; resetForTesting is registered with the instance.
DescriptionCache& descriptionCache() {
  static DescriptionCache* const cache = platform::keptInstance(
      new DescriptionCache, "NLAbstractCommandSerializer", &NLAbstractCommandSerializer::resetForTesting);
  return *cache;
}

// The response class's fields, read from a fresh instance of it.
std::shared_ptr<const NLResponseDescription> responseDescriptionOf(const platform::ClassInfo* cls) {
  if (!cls) return nullptr;
  // The fresh instance serves only to read its class's field declarations; a class whose instance
  // is not an NLDeviceResponse yields no description.
  auto prototype = std::dynamic_pointer_cast<NLDeviceResponse>(cls->create());
  if (!prototype) return nullptr;
  return std::make_shared<const NLResponseDescription>(
      cls, NLAbstractCommandSerializer::fieldDescriptionWithFields(prototype->classInstructionFields()));
}

}  // namespace

NLFieldDescription::NLFieldDescription(std::string field, const NLInstructionField& d,
                                       std::shared_ptr<const NLSerializer> serializer)
    : field_(std::move(field)),
      name_(d.name),
      type_(d.type),
      serializer_(std::move(serializer)),
      index_(d.index),
      maxLen_(d.maxLen),
      fixLen_(d.fixLen),
      paddingType_(d.paddingType),
      padding_(d.padding) {}

// --- Descriptions ------------------------------------------------------------

std::vector<NLFieldDescription> NLAbstractCommandSerializer::fieldDescriptionWithFields(
    const NLInstructionFieldMap& fields) {
  std::vector<NLFieldDescription> out;
  out.reserve(fields.size());
  for (const auto& [key, declaration] : fields) {
    // A declaration without its own serializer factory gets the default serializer.
    auto serializer = declaration.serializer ? declaration.serializer() : NLSerializerOf<NLDefaultSerializer>();
    out.emplace_back(key, declaration, std::move(serializer));
  }
  // Stable, so fields with equal indexes keep the map's iteration order.
  std::stable_sort(out.begin(), out.end(),
                   [](const NLFieldDescription& a, const NLFieldDescription& b) { return a.index() < b.index(); });
  return out;
}

std::shared_ptr<const NLCommandDescription> NLAbstractCommandSerializer::cmdDescription(const NLDeviceCommand& cmd) {
  DescriptionCache& cache = descriptionCache();
  // Keyed by the dynamic type, so NLCmdLoadMenu and its base NLCmdShowMenu get separate entries
  // even though one derives from the other.
  const std::type_index key(typeid(cmd));
  {
    platform::MutexLock guard(cache.lock);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  // Built without the lock (it runs the classes' own code); when two threads
  // build the same one, the first stored is the one everybody gets.
  auto entity = cmd.classCommandEntity();
  // A class with no command entity is not cached and is re-examined on every call.
  if (!entity) return nullptr;
  auto response = responseDescriptionOf(entity->responseClass());
  auto notification = responseDescriptionOf(entity->notificationResponseClass());
  auto description = std::make_shared<const NLCommandDescription>(
      entity->cmdCode(), std::move(response), std::move(notification),
      fieldDescriptionWithFields(cmd.classInstructionFields()));
  platform::MutexLock guard(cache.lock);
  // emplace never overwrites: if another thread stored first, its description is returned and this
  // one is discarded.
  return cache.entries.emplace(key, std::move(description)).first->second;
}

// Descriptions already handed out stay alive through their shared_ptr; only later lookups rebuild.
void NLAbstractCommandSerializer::resetForTesting() {
  DescriptionCache& cache = descriptionCache();
  platform::MutexLock guard(cache.lock);
  cache.entries.clear();
}

// --- Errors ------------------------------------------------------------------

std::shared_ptr<NLDeviceRTError> NLAbstractCommandSerializer::serializationError(const std::string& reason) {
  // The push happens here, so unpack paths that ignore the returned error still leave a trace on
  // the stack.
  auto error = NLDeviceRTError::errorWithCode(kNLErrorCodeSerialization, reason);
  NLExceptionErrorStack::sharedInstance().push(error);
  return error;
}

// --- Fields ------------------------------------------------------------------

std::optional<Bytes> NLAbstractCommandSerializer::packFieldWithObject(const NLDeviceCommand& cmd,
                                                                      const NLFieldDescription& f,
                                                                      NLErrorPtr* error) {
  const Value value = cmd.valueForKey(f.field());
  std::optional<Bytes> packed = f.serializer()->pack(value);
  // A value the serializer cannot encode would go out empty (or as padding
  // alone): that stops the command like a value that does not fit.
  if (!packed && !value.isNull() && (!f.isFixed() || f.paddingType() != 0)) {
    auto e = serializationError(cannotEncodeText(f.name()));
    if (error) *error = e;
    return std::nullopt;
  }
  Bytes bytes = std::move(packed).value_or(Bytes{});
  std::string failure;
  if (!f.isFixed()) {
    // A negative maxLen accepts nothing, and anything over 9999 bytes is refused because its
    // two-byte BCD prefix could not hold the count.
    const bool fits = f.maxLen() >= 0 && bytes.size() <= static_cast<size_t>(f.maxLen()) &&
                      bytes.size() <= kMaxPrefixCount;
    if (fits) return bytes;
    failure = maxLenText(f.name(), f.maxLen(), bytes.size());
  } else {
    const auto fixLen = static_cast<size_t>(f.fixLen());
    if (bytes.size() == fixLen) return bytes;
    // Only shorter values are padded, to exactly fixLen: type 1 on the left, any other nonzero
    // type on the right; e.g. 4 bytes into a 6-byte field gain 2 padding bytes. Longer values
    // always fail.
    if (bytes.size() < fixLen && f.paddingType() != 0) {
      return f.paddingType() == 1 ? NLISOUtils::padLeft(bytes, f.fixLen(), f.padding())
                                  : NLISOUtils::padRight(bytes, f.fixLen(), f.padding());
    }
    failure = fixLenText(f.name(), f.fixLen(), bytes.size());
  }
  auto e = serializationError(failure);
  if (error) *error = e;
  return std::nullopt;
}

Value NLAbstractCommandSerializer::unpackFieldWithFieldDesc(const NLFieldDescription& f, const Bytes& content) {
  // A variable field with a negative maxLen rejects every reply value; the ME loader already
  // slices fixed fields to fixLen, so the fixed check matters for other callers.
  if (!f.isFixed() && (f.maxLen() < 0 || content.size() > static_cast<size_t>(f.maxLen()))) {
    serializationError(maxLenText(f.name(), f.maxLen(), content.size()));
    return {};
  }
  if (f.isFixed() && content.size() != static_cast<size_t>(f.fixLen())) {
    serializationError(fixLenText(f.name(), f.fixLen(), content.size()));
    return {};
  }
  Bytes data = content;
  // A failed unpad leaves empty bytes for the serializer instead of stopping.
  if (f.paddingType() == 1) data = NLISOUtils::unpadLeft(content, f.padding()).value_or(Bytes{});
  if (f.paddingType() == 2) data = NLISOUtils::unpadRight(content, f.padding()).value_or(Bytes{});
  return f.serializer()->unpack(data, 0, data.size());
}

// --- Commands and replies ----------------------------------------------------

std::optional<Bytes> NLAbstractCommandSerializer::toRequestPayload(const NLDeviceCommand& cmd, NLErrorPtr* error) {
  auto description = cmdDescription(cmd);
  // Unlike the reply paths, a missing description still yields a body, an empty one.
  if (!description) return Bytes{};
  return toRequestPayload(cmd, *description, error);
}

std::shared_ptr<NLDeviceResponse> NLAbstractCommandSerializer::loadDeviceResponse(const NLDeviceCommand& cmd,
                                                                                  const Bytes& payload) {
  auto description = cmdDescription(cmd);
  if (!description) return nullptr;
  return loadDeviceResponseWithCmdDesc(*description, payload);
}

std::shared_ptr<NLDeviceResponse> NLAbstractCommandSerializer::loadDeviceResponseWithCmdDesc(
    const NLCommandDescription& cmdDesc, const Bytes& payload) {
  if (!cmdDesc.responseDescription()) return nullptr;
  return loadDeviceResponseWithRespDesc(*cmdDesc.responseDescription(), payload);
}

std::shared_ptr<NLDeviceResponse> NLAbstractCommandSerializer::loadNotifiedDeviceResponse(const NLDeviceCommand& cmd,
                                                                                          const Bytes& payload) {
  auto description = cmdDescription(cmd);
  if (!description) return nullptr;
  // Without a notification class the ordinary response class decodes the notification.
  const auto& respDesc = description->notificationResponseDescription() ? description->notificationResponseDescription()
                                                                        : description->responseDescription();
  if (!respDesc) return nullptr;
  return loadDeviceResponseWithRespDesc(*respDesc, payload);
}

// --- The ME-series body format -----------------------------------------------

Bytes NLMEPayloadSerializer::lengthPrefix(size_t count) {
  // The pack check already refuses counts above 9999, so the clamp only bounds direct callers;
  // e.g. 45 gives 00 45, and a failed conversion falls back to 00 00.
  const auto clamped = static_cast<int32_t>(std::min(count, kMaxPrefixCount));
  return NLISOUtils::intToBCD(clamped, 4, true).value_or(Bytes{0x00, 0x00});
}

std::optional<Bytes> NLMEPayloadSerializer::toRequestPayload(const NLDeviceCommand& cmd,
                                                             const NLCommandDescription& cmdDesc,
                                                             NLErrorPtr* error) {
  Bytes body;
  // For commands carrying secrets, each field's separate copy is wiped once appended, and the
  // partial body is wiped if a later field fails.
  const bool secret = cmd.carriesSecrets();
  for (const auto& field : cmdDesc.fieldDescs()) {
    auto bytes = packFieldWithObject(cmd, field, error);
    if (!bytes) {
      if (secret) nlWipeBytes(body);
      return std::nullopt;
    }
    if (!field.isFixed()) {
      const Bytes prefix = lengthPrefix(bytes->size());
      body.insert(body.end(), prefix.begin(), prefix.end());
    }
    body.insert(body.end(), bytes->begin(), bytes->end());
    if (secret) nlWipeBytes(*bytes);
  }
  return body;
}

std::shared_ptr<NLDeviceResponse> NLMEPayloadSerializer::loadDeviceResponseWithRespDesc(
    const NLResponseDescription& respDesc, const Bytes& payload) {
  const platform::ClassInfo* cls = respDesc.responseClass();
  auto response = cls ? std::dynamic_pointer_cast<NLDeviceResponse>(cls->create()) : nullptr;
  if (!response) return nullptr;

  size_t offset = 0;
  for (const auto& field : respDesc.fieldDescs()) {
    // No error is pushed here; the remaining fields simply keep their defaults.
    if (offset >= payload.size()) break;  // the body ended between fields
    const size_t remaining = payload.size() - offset;
    size_t count;
    size_t start;
    if (field.isFixed()) {
      count = static_cast<size_t>(field.fixLen());
      start = offset;
    } else {
      // The two BCD prefix bytes must be present before the count can be read.
      if (remaining < 2) {
        serializationError(truncatedText(field.name(), 2, remaining));
        break;
      }
      // Four BCD digits starting at offset, i.e. the two prefix bytes; the content starts right
      // after them.
      count = static_cast<size_t>(NLISOUtils::bcdToInt(payload, static_cast<int32_t>(offset), 4, false));
      start = offset + 2;
    }
    // start never exceeds the body size here: a fixed field starts at offset, which is inside the
    // body, and a variable one has at least two bytes left.
    const size_t available = payload.size() - start;
    // E.g. a 5-byte body whose prefix reads 00 10 announces 10 bytes with 3 available, so decoding
    // stops and later fields stay unset.
    if (count > available) {
      serializationError(truncatedText(field.name(), count, available));
      break;
    }
    const Bytes content(payload.begin() + static_cast<std::ptrdiff_t>(start),
                        payload.begin() + static_cast<std::ptrdiff_t>(start + count));
    offset = start + count;
    Value value = unpackFieldWithFieldDesc(field, content);
    // A null result leaves the property at the response's default rather than clearing it.
    if (!value.isNull()) response->setValueForKey(field.field(), value);
  }
  return response;
}
