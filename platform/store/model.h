#pragma once
// The description of an entity store: entities with typed attributes, and
// fetch templates whose predicates name substitution variables. A model is a
// JSON resource the main bundle finds by name (models/<name>.json):
//
//   { "entities": [
//       { "name": "Note", "class": "NoteObject",
//         "attributes": [
//           { "name": "title", "type": "string", "indexed": true },
//           { "name": "picture", "type": "transformable", "valueTransformerName": "PictureTransformer" } ] } ],
//     "fetchRequests": [
//       { "name": "NotesByTitle", "entity": "Note",
//         "predicate": { "attribute": "title", "op": "==", "variable": "TITLE" },
//         "sort": [ { "key": "title", "ascending": true } ] } ] }
//
// Attribute types: string, integer (64-bit), double, boolean, date, binary, and
// transformable (any value, stored as the bytes its named value transformer
// makes of it). "class" names the registered class (a ManagedObject subclass)
// made for the entity's objects; without it they are plain ManagedObjects.
//
// Predicates: a comparison {"attribute", "op", and "value" or "variable"} with
// op ==, !=, <, <=, >, >=, in, notIn (in and notIn take an array), or
// {"and": [...]}, {"or": [...]}, {"not": {...}}. A null equals only null; an
// order comparison with null is false; notIn is exactly "not in".
//
// Entity and attribute names become SQL identifiers, so a model takes only
// names of ASCII letters, digits and '_' that start with a letter and do not
// start with "sqlite"; values never appear in SQL text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::store {

// Error codes of the entity store (domain kErrorDomain of sqlite.h; SQLite's
// own codes stay below 256).
inline constexpr int64_t kModelInvalidCode = 1000;      // a model description that does not hold
inline constexpr int64_t kModelNotFoundCode = 1001;     // no model resource of the name
inline constexpr int64_t kUnknownEntityCode = 1002;     // an entity the model lacks
inline constexpr int64_t kInvalidPredicateCode = 1003;  // unknown attribute, missing variable, value of another kind
inline constexpr int64_t kValueNotAcceptedCode = 1004;  // a value its transformer cannot turn into bytes
inline constexpr int64_t kStoreUnavailableCode = 1005;  // the coordinator has no open store
inline constexpr int64_t kObjectNotFoundCode = 1006;    // no object of that identifier

enum class AttributeType { String, Integer, Double, Boolean, Date, Binary, Transformable };

struct Attribute {
  std::string name;
  AttributeType type = AttributeType::String;
  std::string valueTransformerName;  // Transformable only
  bool indexed = false;

  // The value as this attribute holds it: null stays null; integer and double
  // take any number, boolean a number as a truth value; string, date and
  // binary only their own kind; transformable anything. nullopt when it does
  // not fit.
  std::optional<Value> normalize(const Value& value) const;
};

struct Entity {
  std::string name;
  std::string className;
  std::vector<Attribute> attributes;

  const Attribute* attribute(std::string_view name) const;
};

struct Predicate {
  enum class Kind { Comparison, And, Or, Not };
  enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, In, NotIn };

  Kind kind = Kind::And;  // an empty "and" holds for every object
  std::string attribute;
  Operator op = Operator::Equal;
  Value value;
  std::string variable;  // when set, the value comes from the substitution variables
  std::vector<Predicate> operands;

  static Predicate compare(std::string attribute, Operator op, Value value);
  static Predicate compareToVariable(std::string attribute, Operator op, std::string variable);
  static Predicate allOf(std::vector<Predicate> operands);
  static Predicate anyOf(std::vector<Predicate> operands);
  static Predicate negation(Predicate operand);

  static std::optional<Predicate> fromJson(const Value& description, Error* error = nullptr);
  // Every variable replaced by its value; an error naming the first variable
  // the dictionary lacks.
  std::optional<Predicate> withSubstitutionVariables(const Dictionary& variables, Error* error = nullptr) const;
};

struct SortDescriptor {
  std::string key;
  bool ascending = true;
};

struct FetchRequest {
  FetchRequest() = default;
  FetchRequest(std::string entityName, std::optional<Predicate> predicate = std::nullopt)
      : entityName(std::move(entityName)), predicate(std::move(predicate)) {}

  std::string entityName;
  std::optional<Predicate> predicate;  // none: every object of the entity
  std::vector<SortDescriptor> sortDescriptors;  // none: the order the objects were saved, unsaved ones last
  size_t fetchLimit = 0;  // 0: no limit
  std::string templateName;  // the model's template it was made from, if any
};

class Model {
 public:
  // The main bundle's models/<name>.json; nullptr and the error when it is
  // missing or does not hold.
  static std::shared_ptr<const Model> named(std::string_view name, Error* error = nullptr);
  static std::shared_ptr<const Model> fromJson(std::string name, const Value& description, Error* error = nullptr);
  static std::shared_ptr<const Model> fromJsonText(std::string name, std::string_view text, Error* error = nullptr);

  const std::string& name() const { return name_; }
  const std::vector<Entity>& entities() const { return entities_; }
  const Entity* entity(std::string_view name) const;

  bool hasFetchRequestTemplate(std::string_view name) const;
  // The template's request with the variables put in. nullopt when the model
  // has no template of the name (error kInvalidPredicateCode when only a
  // variable is missing, no error for a missing template).
  std::optional<FetchRequest> fetchRequestFromTemplate(std::string_view name, const Dictionary& variables,
                                                       Error* error = nullptr) const;

 private:
  Model() = default;
  std::string name_;
  std::vector<Entity> entities_;
  std::vector<FetchRequest> templates_;
};

// Checks a predicate against the entity and resolves it for running: every
// attribute known and not transformable, no variable left, comparison values
// normalized to the attribute's kind, the null elements of in-lists dropped.
std::optional<Predicate> resolvePredicate(const Entity& entity, const Predicate& predicate, Error* error = nullptr);
// Whether an object with these values matches a resolved predicate, by the
// same rules the store's SQL follows.
bool evaluatePredicate(const Entity& entity, const Predicate& resolved, const Dictionary& values);
// Orders two values of one attribute kind as the store sorts them: null
// first, then by value. Negative, zero or positive.
int compareStoredValues(const Value& a, const Value& b);

}  // namespace platform::store
