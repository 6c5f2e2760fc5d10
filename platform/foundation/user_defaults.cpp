/*
 * Keeps settings in a Dictionary under one mutex, loaded from the file in the constructor and
 * rewritten whole on each change. Every setter funnels into setValues. That method vets each value
 * by encoding it alone before taking the lock, then applies the changes, marks the store dirty and
 * calls persistLocked. synchronize retries while dirty_ stays set. Reads look in the stored values
 * first, then in the registered fallbacks, and convert the copy they get. standard() hands out one
 * process-wide store through SingleInstance, which resetForTesting clears.
 */
#include "platform/foundation/user_defaults.h"

#include <cerrno>
#include <cmath>

#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/single_instance.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultsTag = "defaults";
constexpr std::string_view kFileName = "defaults.plist";

SingleInstance<UserDefaults>& standardState() {
  static SingleInstance<UserDefaults> state("UserDefaults", &UserDefaults::resetForTesting);
  return state;
}

// Non-finite numbers would be written but not read back as numbers; the
// encoder itself refuses the rest (nulls, object handles, bad text, dates).
bool isPropertyList(const Value& v) {
  // Recurses into containers, so a nested null or NaN refuses the whole value: the array [1, NaN]
  // is refused. A top-level null never gets here, since setValues treats it as removal.
  switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Object:
      return false;
    case Value::Type::Double:
      return std::isfinite(v.asDouble());
    case Value::Type::Array:
      for (const Value& e : *v.array())
        if (!isPropertyList(e)) return false;
      return true;
    case Value::Type::Dictionary:
      for (const auto& [k, e] : *v.dictionary())
        if (!isPropertyList(e)) return false;
      return true;
    // Strings, integers, booleans, dates and bytes pass here; plist::write judges them.
    default:
      return true;
  }
}

void setAside(const fs::path& file) {
  fs::path aside = file;
  // For example, "defaults.plist" becomes "defaults.plist.corrupt".
  aside += ".corrupt";
  std::error_code ec;
  fs::rename(file, aside, ec);  // replaces an older one
  // A failed rename is only logged; the file stays in place, and the next persisted change
  // overwrites it.
  if (ec) log::warning(kDefaultsTag, "cannot set aside " + file.string() + ": " + ec.message());
}

Dictionary load(const fs::path& file) {
  Error error;
  auto bytes = files::readFile(file, &error);
  if (!bytes) {
    // A missing file is the normal first run: there is no warning and nothing is set aside.
    if (error.code != ENOENT) {
      // Kept for inspection instead of being overwritten by the next change.
      log::warning(kDefaultsTag, "cannot read the settings: " + error.localizedDescription());
      setAside(file);
    }
    return {};
  }
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto value = plist::parse(text, &error);
  // Only a dictionary root is accepted; an array or string root is set aside just like unreadable
  // text.
  if (value && value->dictionary()) return std::move(*value->dictionary());
  log::warning(kDefaultsTag, "settings file " + file.string() + " is not a readable dictionary (" +
                         (value ? std::string("wrong root type") : error.localizedDescription()) +
                         "); starting empty");
  setAside(file);
  return {};
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  return standardState().instance([] { return std::make_shared<UserDefaults>(AppHome::preferences() / kFileName); });
}

void UserDefaults::resetForTesting() { standardState().reset(); }

// load(file_) depends on file_ being declared before values_, so that it is already set when
// values_ is built.
UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)), values_(load(file_)) {}

bool UserDefaults::store(std::string_view key, Value value) {
  return setValues(Dictionary{{std::string(key), std::move(value)}});
}

bool UserDefaults::setValues(const Dictionary& values) {
  // Encode each entry on its own first, so that a value the file cannot hold
  // is refused here instead of making every later write fail.
  for (const auto& [key, value] : values) {
    // A null means removal and has nothing to encode.
    if (value.isNull()) continue;
    Error error;
    // Each value is encoded inside a one-entry dictionary, as it would sit in the file, and the
    // text is thrown away. Because this loop ends before any change, a refused batch changes no
    // key: setValues({a: 1, b: NaN}) answers false and leaves a as it was.
    if (!isPropertyList(value) || !plist::write(Value(Dictionary{{key, value}}), &error)) {
      log::warning(kDefaultsTag, "refusing a value with no property-list form for \"" + key + "\"" +
                                     (error.domain.empty() ? std::string() : ": " + error.localizedDescription()));
      return false;
    }
  }
  MutexLock lock(mutex_);
  bool changed = false;
  for (const auto& [key, value] : values) {
    if (value.isNull()) {
      // erase answers false for an absent key, so removing a missing key writes nothing.
      changed = values_.erase(key) || changed;
      continue;
    }
    const Value* old = values_.find(key);
    if (old && *old == value) continue;  // unchanged: nothing to write
    values_.set(key, value);
    changed = true;
  }
  // Answers true without touching the file, even when an earlier write failed; synchronize() is
  // the retry.
  if (!changed) return true;
  dirty_ = true;
  // A failed write is logged and leaves dirty_ set. The setter still answers true, since the value
  // is held in memory.
  persistLocked();
  return true;
}

bool UserDefaults::setString(std::string_view key, std::string_view value) { return store(key, Value(value)); }
bool UserDefaults::setInteger(std::string_view key, int64_t value) {
  return store(key, Value(static_cast<long long>(value)));
}
bool UserDefaults::setDouble(std::string_view key, double value) { return store(key, Value(value)); }
bool UserDefaults::setBool(std::string_view key, bool value) { return store(key, Value(value)); }
bool UserDefaults::setDate(std::string_view key, Date value) { return store(key, Value(value)); }
bool UserDefaults::setBytes(std::string_view key, const Bytes& value) { return store(key, Value(value)); }

bool UserDefaults::setValue(std::string_view key, const Value& value) {
  return setValues(Dictionary{{std::string(key), value}});
}

void UserDefaults::removeObject(std::string_view key) { setValues(Dictionary{{std::string(key), Value()}}); }

const Value* UserDefaults::lookupLocked(std::string_view key) const {
  // A stored value shadows a registered one of the same key.
  if (const Value* v = values_.find(key)) return v;
  return registered_.find(key);
}

bool UserDefaults::hasKey(std::string_view key) const {
  MutexLock lock(mutex_);
  return lookupLocked(key) != nullptr;
}

Value UserDefaults::objectForKey(std::string_view key) const {
  MutexLock lock(mutex_);
  const Value* v = lookupLocked(key);
  // Returns a copy, so callers convert it outside the lock.
  return v ? *v : Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (v.isString()) return *v.string();
  // Booleans read as "1" or "0"; for example, true gives "1".
  if (v.isBool()) return std::string(v.asBool() ? "1" : "0");
  if (v.isInt() || v.isDouble()) return v.asString();
  return std::nullopt;
}

std::string UserDefaults::stringForKey(std::string_view key, std::string_view fallback) const {
  auto s = stringForKey(key);
  return s ? *s : std::string(fallback);
}

// A missing key reads as a null Value; the header promises 0 or false for it.
int64_t UserDefaults::integerForKey(std::string_view key) const { return objectForKey(key).asInt(0); }
double UserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).asDouble(0); }
bool UserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).asBool(false); }

std::optional<Date> UserDefaults::dateForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const Date* d = v.date()) return *d;
  return std::nullopt;
}

std::optional<Bytes> UserDefaults::bytesForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const Bytes* b = v.bytes()) return *b;
  return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const Dictionary* d = v.dictionary()) return *d;
  return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const Array* a = v.array()) return *a;
  return std::nullopt;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  MutexLock lock(mutex_);
  // Registration touches only memory and never sets dirty_, so fallbacks never reach the file.
  for (const auto& [key, value] : defaults) registered_.set(key, value);
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  MutexLock lock(mutex_);
  // Registered values are copied first and stored values set on top, so a stored key wins.
  Dictionary out = registered_;
  for (const auto& [key, value] : values_) out.set(key, value);
  return out;
}

bool UserDefaults::synchronize() {
  MutexLock lock(mutex_);
  return persistLocked();
}

bool UserDefaults::persistLocked() {
  // With nothing pending there is no write, and the file already holds every change.
  if (!dirty_) return true;
  Error error;
  auto text = plist::write(Value(values_), &error);
  if (!text) {
    log::warning(kDefaultsTag, "cannot encode the settings: " + error.localizedDescription());
    return false;
  }
  // The result is ignored; if the directory cannot be made, the write below fails and reports it.
  if (file_.has_parent_path()) files::createDirectory(file_.parent_path(), files::Protection::Private);
  if (!files::writeFileAtomically(file_, *text, files::Protection::Private, &error)) {
    log::warning(kDefaultsTag, "cannot write the settings: " + error.localizedDescription());
    return false;
  }
  // dirty_ is cleared only after a successful write, so a later synchronize() retries a failed
  // one.
  dirty_ = false;
  return true;
}

}  // namespace platform
