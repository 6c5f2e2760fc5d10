#pragma once
// The app's persistent settings: a key-value store kept as an XML property list
// in AppHome::preferences()/defaults.plist (mode 0600: it holds reader keys).
//
// Every change is written at once, atomically; synchronize() retries a write
// that failed. Registered defaults are fallbacks for missing keys and are never
// written. A file that cannot be read, or not as a dictionary, is set aside as
// "defaults.plist.corrupt" and the store starts empty.
//
// Getters follow the platform: a missing key answers nullopt / 0 / false / a
// null Value. Numbers and numeric texts convert among each other.
// Dates keep what the property-list form keeps (microseconds).
// All operations are thread-safe.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

namespace platform {

class UserDefaults {
 public:
  // The process's store, made on first use from the app home of that moment.
  static std::shared_ptr<UserDefaults> standard();
  // Drops the process's store; the next standard() reads the file again.
  static void resetForTesting();

  // A store kept in the given file (loaded now).
  explicit UserDefaults(std::filesystem::path file);

  const std::filesystem::path& filePath() const { return file_; }

  // Each setter answers false, storing nothing, for a value that has no
  // property-list form: text that is not valid UTF-8 XML text, non-finite
  // numbers, dates outside the years 1 to 9999, nulls inside containers,
  // object handles. Such a value would otherwise block every later write.
  bool setString(std::string_view key, std::string_view value);
  bool setInteger(std::string_view key, int64_t value);
  bool setDouble(std::string_view key, double value);
  bool setFloat(std::string_view key, float value) { return setDouble(key, value); }
  bool setBool(std::string_view key, bool value);
  bool setDate(std::string_view key, Date value);
  bool setBytes(std::string_view key, const Bytes& value);
  // Any property-list value (dictionaries and arrays of the types above).
  // A null Value removes the key.
  bool setValue(std::string_view key, const Value& value);
  void removeObject(std::string_view key);
  // Several keys at once, each as setValue() takes it, in one write of the
  // file (none when every key holds its value already). False, storing
  // nothing, when any value has no property-list form.
  bool setValues(const Dictionary& values);

  bool hasKey(std::string_view key) const;
  // The stored (or registered) value; a null Value when missing.
  Value objectForKey(std::string_view key) const;
  // Texts as they are, numbers in decimal form; nullopt for anything else.
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::string stringForKey(std::string_view key, std::string_view fallback) const;
  int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  float floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }
  bool boolForKey(std::string_view key) const;
  std::optional<Date> dateForKey(std::string_view key) const;
  std::optional<Bytes> bytesForKey(std::string_view key) const;
  std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
  std::optional<Array> arrayForKey(std::string_view key) const;

  // Adds fallbacks (a later registration of the same key replaces it).
  void registerDefaults(const Dictionary& defaults);
  // Registered fallbacks overlaid with the stored values.
  Dictionary dictionaryRepresentation() const;

  // Writes pending changes; true when the file holds every change.
  bool synchronize();

 private:
  bool store(std::string_view key, Value value);
  bool persistLocked() REQUIRES(mutex_);
  const Value* lookupLocked(std::string_view key) const REQUIRES(mutex_);

  const std::filesystem::path file_;
  mutable Mutex mutex_;
  Dictionary values_ GUARDED_BY(mutex_);
  Dictionary registered_ GUARDED_BY(mutex_);
  bool dirty_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
