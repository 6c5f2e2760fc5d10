/*
 * Parses JSON text into a Value through an event-driven Builder, and writes a Value through a
 * Writer that builds an ordered nlohmann document and dumps it. The Builder keeps one frame per
 * open array or object. Each finished value goes into the top frame, or becomes the root when no
 * frame is open, and the depth limit is checked as each container opens. Writing recurses with the
 * same limit and tracks objects under conversion to break cycles.
 */
#include "platform/foundation/json.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/foundation/object.h"

namespace platform::json {

namespace {

using Json = nlohmann::ordered_json;

// Code of every JSON read error in kFoundationErrorDomain.
constexpr int64_t kMalformedJsonCode = 3840;
// Deeper documents are refused: nesting is the one thing that makes a small
// input expensive to hold and to free.
constexpr size_t kMaxDepth = 512;

// Every read error shares one code, with the parser's message as localized description.
Error makeError(std::string message) {
  Dictionary info;
  info.set(std::string(kLocalizedDescriptionKey), Value(std::move(message)));
  return Error(std::string(kFoundationErrorDomain), kMalformedJsonCode, std::move(info));
}

// Builds the Value straight from the parser's events, so depth is checked
// before anything deep is built.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(bool noteConflicts) : noteConflicts_(noteConflicts) {}

  std::optional<Value> root;
  std::string error;
  // The top-level object's keys stated with values that differ, in the
  // order found (only when asked for).
  std::vector<std::string> conflictingKeys;

  bool null() override { return add(Value()); }
  bool boolean(bool v) override { return add(Value(v)); }
  bool number_integer(number_integer_t v) override { return add(Value(static_cast<int64_t>(v))); }
  // Values above INT64_MAX cannot be an Int and become a Double, e.g. 18446744073709551615 becomes
  // about 1.8e19.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return add(Value(static_cast<double>(v)));
    return add(Value(static_cast<int64_t>(v)));
  }
  bool number_float(number_float_t v, const string_t&) override { return add(Value(v)); }
  bool string(string_t& v) override { return add(Value(std::move(v))); }
  bool binary(binary_t&) override {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(true); }
  // Held in the current frame until the next add consumes and clears it.
  bool key(string_t& k) override {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  // The nlohmann exception message becomes the Error text; returning false stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  struct Frame {
    bool isObject = false;
    Array array;
    DictionaryBuilder dictionary;
    std::string key;
  };
  std::vector<Frame> frames_;
  bool noteConflicts_ = false;
  // The first value each of the top-level object's keys was stated with.
  std::unordered_map<std::string, Value> firstStated_;

  // Compares each later value with the first one seen for the key. In {"a":1,"a":2,"a":1}, "a" is
  // reported once, when the second value differs.
  void noteTopLevel(const std::string& key, const Value& v) {
    auto [first, inserted] = firstStated_.try_emplace(key, v);
    if (inserted || first->second == v) return;
    if (std::find(conflictingKeys.begin(), conflictingKeys.end(), key) == conflictingKeys.end()) {
      conflictingKeys.push_back(key);
    }
  }

  bool open(bool isObject) {
    // frames_.size() is the current nesting, so opening a 513th container fails and parsing stops.
    if (frames_.size() >= kMaxDepth) {
      error = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    frames_.emplace_back();
    frames_.back().isObject = isObject;
    return true;
  }

  bool close() {
    // Pops the finished container and adds it to its parent, or makes it the root.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return frame.isObject ? add(Value(frame.dictionary.finish())) : add(Value(std::move(frame.array)));
  }

  bool add(Value v) {
    if (frames_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& top = frames_.back();
    if (top.isObject) {
      // Only members of the top-level object, at stack depth 1, are compared.
      if (noteConflicts_ && frames_.size() == 1) noteTopLevel(top.key, v);
      top.dictionary.add(std::move(top.key), std::move(v));
      top.key.clear();
    } else {
      top.array.push_back(std::move(v));
    }
    return true;
  }
};

// ---------------------------------------------------------------- writing

class Writer {
 public:
  Json convert(const Value& v, size_t depth) {
    // Beyond the depth limit a value is written as null rather than failing.
    if (depth > kMaxDepth) return nullptr;
    switch (v.type()) {
      case Value::Type::Null: return nullptr;
      case Value::Type::Bool: return v.asBool();
      case Value::Type::Int: return v.asInt();
      case Value::Type::Double: {
        double d = v.asDouble();
        return std::isfinite(d) ? Json(d) : Json(nullptr);
      }
      case Value::Type::String: return *v.string();
      case Value::Type::Bytes: return base64Encode(*v.bytes());
      case Value::Type::Date: return dateNumber(v.date()->secondsSince1970);
      case Value::Type::Array: {
        Json out = Json::array();
        for (const Value& e : *v.array()) out.push_back(convert(e, depth + 1));
        return out;
      }
      case Value::Type::Dictionary: {
        Json out = Json::object();
        auto& entries = out.get_ref<Json::object_t&>();
        entries.reserve(v.dictionary()->size());
        // Keys are unique already: append without the map's linear look-up.
        for (const auto& [k, e] : *v.dictionary()) entries.emplace_back(k, convert(e, depth + 1));
        return out;
      }
      case Value::Type::Object: return convertObject(*v.object(), depth);
    }
    return nullptr;
  }

 private:
  // Objects being written, so a cycle of objects writes null instead of
  // recursing forever.
  std::unordered_set<const Object*> active_;

  static Json dateNumber(double seconds) {
    if (!std::isfinite(seconds)) return nullptr;
    // Whole seconds below 9e15 in magnitude, which stays under 2^53 where doubles hold every
    // integer, are written as integers: 1700000000.0 becomes 1700000000, while 0.5 stays a double.
    if (seconds == std::floor(seconds) && std::fabs(seconds) < 9.0e15) {
      return static_cast<int64_t>(seconds);
    }
    return seconds;
  }

  Json convertObject(const Object& object, size_t depth) {
    // An object already being converted further up writes as null. It is erased afterwards, so the
    // same object in two sibling places is written in full both times.
    if (!active_.insert(&object).second) return nullptr;
    Json out = Json::object();
    auto& entries = out.get_ref<Json::object_t&>();
    for (const Property* p : detail::distinctProperties(object.classInfo())) {
      // Properties without a getter are left out.
      if (!p->get) continue;
      entries.emplace_back(p->name, convert(p->get(object), depth + 1));
    }
    active_.erase(&object);
    return out;
  }
};

}  // namespace

std::optional<Value> parse(std::string_view text, Error* error) { return parse(text, error, ParseOptions{}); }

std::optional<Value> parse(std::string_view text, Error* error, const ParseOptions& options) {
  // Cleared first so malformed text leaves it empty.
  if (options.conflictingKeys) options.conflictingKeys->clear();
  Builder builder(options.conflictingKeys != nullptr);
  bool ok = false;
  try {
    // Strict mode requires the whole input to be one value, so text after it is an error.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true);
  } catch (const std::exception& e) {
    // Exceptions from parsing or building values become an ordinary read error.
    builder.error = e.what();
    ok = false;
  }
  if (!ok || !builder.root) {
    if (error) *error = makeError(builder.error.empty() ? "malformed JSON" : builder.error);
    return std::nullopt;
  }
  if (options.conflictingKeys) *options.conflictingKeys = std::move(builder.conflictingKeys);
  return std::move(builder.root);
}

std::string write(const Value& value, bool pretty) {
  Writer writer;
  Json json = writer.convert(value, 0);
  // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of throwing;
  // ensure_ascii false keeps other characters as they are.
  return json.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform::json
