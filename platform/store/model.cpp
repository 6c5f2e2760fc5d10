/*
 * Reads a model from JSON into entities, attributes and fetch request templates, and holds the
 * predicate logic the store shares: building, reading, substituting, resolving and evaluating
 * predicates. Model::named finds the JSON resource, fromJsonText parses it and fromJson checks
 * every name, type and template, returning nullptr at the first failure. A template's predicate
 * gets its variables through fetchRequestFromTemplate; resolvePredicate then checks it against an
 * entity and normalizes its values to the attribute types. evaluatePredicate matches a resolved
 * predicate against one object's values, ordering them the way SQLite orders storage classes.
 */
#include "platform/store/model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <utility>

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/store/failures.h"
#include "platform/store/sqlite.h"

namespace platform::store {
namespace {

// Letters, digits and '_', starting with a letter; never SQLite's own prefix.
bool isIdentifier(std::string_view name) {
  // Names longer than 128 characters are refused; for example "Item_2" passes while "2item",
  // "my-item" and "SQLite_x" do not.
  if (name.empty() || name.size() > 128) return false;
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isLetter(name.front())) return false;
  for (char c : name)
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  // For a name shorter than six characters substr gives the whole name; lowering it makes the
  // prefix check ignore case, so "SqLiteFoo" is refused.
  std::string lower(name.substr(0, 6));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower != "sqlite";
}

// Matches the JSON type name exactly and case-sensitively; any other spelling gives nullopt.
std::optional<AttributeType> attributeTypeNamed(std::string_view name) {
  static const std::pair<std::string_view, AttributeType> kTypes[] = {
      {"string", AttributeType::String},   {"integer", AttributeType::Integer},
      {"double", AttributeType::Double},   {"boolean", AttributeType::Boolean},
      {"date", AttributeType::Date},       {"binary", AttributeType::Binary},
      {"transformable", AttributeType::Transformable},
  };
  for (const auto& [text, type] : kTypes)
    if (text == name) return type;
  return std::nullopt;
}

// The JSON spellings of the operators, matched exactly, so "IN" or "=" give nullopt.
std::optional<Predicate::Operator> operatorNamed(std::string_view name) {
  using Op = Predicate::Operator;
  static const std::pair<std::string_view, Op> kOperators[] = {
      {"==", Op::Equal}, {"!=", Op::NotEqual},       {"<", Op::Less},  {"<=", Op::LessOrEqual},
      {">", Op::Greater}, {">=", Op::GreaterOrEqual}, {"in", Op::In},   {"notIn", Op::NotIn},
  };
  for (const auto& [text, op] : kOperators)
    if (text == name) return op;
  return std::nullopt;
}

// These two compare against an array of values instead of a single one.
bool takesList(Predicate::Operator op) { return op == Predicate::Operator::In || op == Predicate::Operator::NotIn; }

// Every attribute a predicate names must be a plain attribute of the entity.
bool checkPredicateAttributes(const Entity& entity, const Predicate& p, Error* error) {
  // And, Or and Not only recurse into their operands; only a comparison names an attribute.
  if (p.kind != Predicate::Kind::Comparison) {
    for (const auto& operand : p.operands)
      if (!checkPredicateAttributes(entity, operand, error)) return false;
    return true;
  }
  const Attribute* attribute = entity.attribute(p.attribute);
  // A transformable attribute is refused here just as checkSortKeys refuses it for sorting.
  if (!attribute || attribute->type == AttributeType::Transformable) {
    fail(error, kInvalidPredicateCode, "no attribute \"" + p.attribute + "\" to compare in " + entity.name);
    return false;
  }
  return true;
}

std::optional<Entity> entityFromJson(const Value& description, Error* error) {
  Entity entity;
  entity.name = description["name"].asString();
  if (!isIdentifier(entity.name)) {
    fail(error, kModelInvalidCode, "entity name \"" + entity.name + "\" is not a plain identifier");
    return std::nullopt;
  }
  // An empty class name makes instantiate() build a plain ManagedObject.
  entity.className = description["class"].asString();
  const Array* attributes = description["attributes"].array();
  if (!attributes) {
    fail(error, kModelInvalidCode, "entity " + entity.name + " lists no attributes");
    return std::nullopt;
  }
  // Catches a repeated attribute name within one entity; the same name in two different entities
  // is allowed.
  std::set<std::string> seen;
  for (const Value& item : *attributes) {
    Attribute attribute;
    attribute.name = item["name"].asString();
    if (!isIdentifier(attribute.name) || !seen.insert(attribute.name).second) {
      fail(error, kModelInvalidCode,
           "attribute \"" + attribute.name + "\" of " + entity.name + " is not a plain identifier or repeats");
      return std::nullopt;
    }
    auto type = attributeTypeNamed(item["type"].asString());
    if (!type) {
      fail(error, kModelInvalidCode, "attribute " + attribute.name + " of " + entity.name + " has no known type");
      return std::nullopt;
    }
    attribute.type = *type;
    attribute.indexed = item["indexed"].asBool();
    // Only transformable attributes need a transformer name; for other types the key is not read.
    if (attribute.type == AttributeType::Transformable) {
      attribute.valueTransformerName = item["valueTransformerName"].asString();
      if (attribute.valueTransformerName.empty()) {
        fail(error, kModelInvalidCode, "transformable attribute " + attribute.name + " names no value transformer");
        return std::nullopt;
      }
    }
    entity.attributes.push_back(std::move(attribute));
  }
  return entity;
}

}  // namespace

// ---- Attribute, Entity

std::optional<Value> Attribute::normalize(const Value& value) const {
  // Null passes for every type, so any attribute can be cleared.
  if (value.isNull()) return value;
  switch (type) {
    case AttributeType::String:
      if (value.isString()) return value;
      break;
    case AttributeType::Integer:
      if (value.isInt()) return value;
      // A bool is converted through asInt, and a double only when finite, whole and under 9.2e18
      // in magnitude, which stays below int64's limit so the cast cannot overflow: 3.0 becomes 3,
      // while 3.5 and NaN are refused.
      if (value.isBool()) return Value(value.asInt());
      if (value.isDouble()) {
        const double d = value.asDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return Value(static_cast<int64_t>(d));
      }
      break;
    case AttributeType::Double:
      // Double and Boolean take any value isNumber accepts and convert it; a string such as "1" is
      // refused.
      if (value.isNumber()) return Value(value.asDouble());
      break;
    case AttributeType::Boolean:
      if (value.isNumber()) return Value(value.asBool());
      break;
    case AttributeType::Date:
      if (value.isDate()) return value;
      break;
    case AttributeType::Binary:
      if (value.isBytes()) return value;
      break;
    case AttributeType::Transformable:
      // Transformable accepts any value as it is.
      return value;
  }
  return std::nullopt;
}

const Attribute* Entity::attribute(std::string_view wanted) const {
  for (const auto& a : attributes)
    if (a.name == wanted) return &a;
  return nullptr;
}

// ---- Predicate

Predicate Predicate::compare(std::string attribute, Operator op, Value value) {
  Predicate p;
  p.kind = Kind::Comparison;
  p.attribute = std::move(attribute);
  p.op = op;
  p.value = std::move(value);
  return p;
}

// The value stays null until withSubstitutionVariables fills it from the named variable and clears
// the name.
Predicate Predicate::compareToVariable(std::string attribute, Operator op, std::string variable) {
  Predicate p = compare(std::move(attribute), op, Value());
  p.variable = std::move(variable);
  return p;
}

Predicate Predicate::allOf(std::vector<Predicate> operands) {
  Predicate p;
  p.kind = Kind::And;
  p.operands = std::move(operands);
  return p;
}

Predicate Predicate::anyOf(std::vector<Predicate> operands) {
  Predicate p;
  p.kind = Kind::Or;
  p.operands = std::move(operands);
  return p;
}

Predicate Predicate::negation(Predicate operand) {
  Predicate p;
  p.kind = Kind::Not;
  p.operands.push_back(std::move(operand));
  return p;
}

std::optional<Predicate> Predicate::fromJson(const Value& description, Error* error) {
  // Iterating would need an explicit stack; models are ours and shallow, but a
  // bound keeps a hostile one from exhausting the stack all the same.
  struct Reader {
    Error* error;
    std::optional<Predicate> read(const Value& d, int depth) {
      // Depth starts at 0 for the top object, so operands may nest 64 levels below it and a 65th
      // level is refused.
      if (depth > 64 || !d.isDictionary()) return bad("a predicate must be an object, nested at most 64 deep");
      // "and" is tried before "or", so an object with both keys is read as "and"; a key whose
      // value is not an array falls through to "not" and then to a comparison.
      for (const char* key : {"and", "or"}) {
        if (const Array* list = d[key].array()) {
          std::vector<Predicate> operands;
          for (const Value& item : *list) {
            auto operand = read(item, depth + 1);
            if (!operand) return std::nullopt;
            operands.push_back(std::move(*operand));
          }
          return std::string_view(key) == "and" ? allOf(std::move(operands)) : anyOf(std::move(operands));
        }
      }
      // d passed isDictionary above, so dictionary() is not null; a "not" key with any value is
      // read as the single operand.
      if (d.dictionary()->contains("not")) {
        auto operand = read(d["not"], depth + 1);
        if (!operand) return std::nullopt;
        return negation(std::move(*operand));
      }
      const std::string attribute = d["attribute"].asString();
      auto op = operatorNamed(d["op"].asString());
      if (attribute.empty() || !op) return bad("a comparison needs an attribute and a known op");
      // A string variable takes precedence over any "value" key, and the array check for in and
      // notIn waits until the variable is substituted.
      if (d["variable"].isString()) {
        if (d["variable"].string()->empty()) return bad("an empty variable name");
        return compareToVariable(attribute, *op, *d["variable"].string());
      }
      if (takesList(*op) && !d["value"].isArray()) return bad("in and notIn compare with an array");
      return compare(attribute, *op, d["value"]);
    }
    std::optional<Predicate> bad(std::string why) {
      fail(error, kModelInvalidCode, std::move(why));
      return std::nullopt;
    }
  };
  // Every failure the reader reports carries kModelInvalidCode.
  return Reader{error}.read(description, 0);
}

// Copies the whole tree and fills each variable comparison from variables; comparisons without a
// variable stay as they are. A missing variable, or a non-array for in or notIn, fails the whole
// substitution: {attribute "age", op ">", variable "min"} with {min: 18} becomes age > 18.
std::optional<Predicate> Predicate::withSubstitutionVariables(const Dictionary& variables, Error* error) const {
  Predicate result = *this;
  if (kind == Kind::Comparison) {
    if (variable.empty()) return result;
    const Value* value = variables.find(variable);
    if (!value) {
      fail(error, kInvalidPredicateCode, "no value for the variable " + variable);
      return std::nullopt;
    }
    if (takesList(op) && !value->isArray()) {
      fail(error, kInvalidPredicateCode, "the variable " + variable + " must be an array");
      return std::nullopt;
    }
    result.value = *value;
    result.variable.clear();
    return result;
  }
  for (auto& operand : result.operands) {
    auto substituted = operand.withSubstitutionVariables(variables, error);
    if (!substituted) return std::nullopt;
    operand = std::move(*substituted);
  }
  return result;
}

// Checks a substituted predicate against the entity and normalizes each value to its attribute's
// type, so later comparisons see values in the attribute's own form; a variable still unfilled
// fails here.
std::optional<Predicate> resolvePredicate(const Entity& entity, const Predicate& predicate, Error* error) {
  Predicate result = predicate;
  if (predicate.kind != Predicate::Kind::Comparison) {
    // Not needs exactly one operand, while an And or Or with no operands is allowed.
    if (predicate.kind == Predicate::Kind::Not && predicate.operands.size() != 1) {
      fail(error, kInvalidPredicateCode, "\"not\" takes one predicate");
      return std::nullopt;
    }
    for (auto& operand : result.operands) {
      auto resolved = resolvePredicate(entity, operand, error);
      if (!resolved) return std::nullopt;
      operand = std::move(*resolved);
    }
    return result;
  }
  if (!checkPredicateAttributes(entity, predicate, error)) return std::nullopt;
  if (!predicate.variable.empty()) {
    fail(error, kInvalidPredicateCode, "no value for the variable " + predicate.variable);
    return std::nullopt;
  }
  // checkPredicateAttributes succeeded above, so the attribute exists and this dereference is not
  // of null.
  const Attribute& attribute = *entity.attribute(predicate.attribute);
  auto notAccepted = [&] {
    fail(error, kInvalidPredicateCode, "a value of another kind than " + entity.name + "." + attribute.name);
    return std::nullopt;
  };
  if (takesList(predicate.op)) {
    const Array* list = predicate.value.array();
    if (!list) return notAccepted();
    Array normalized;
    for (const Value& item : *list) {
      auto v = attribute.normalize(item);
      if (!v) return notAccepted();
      // Nulls are dropped because isIn never matches null; an Integer list [1, 2.0, null] becomes
      // [1, 2], while ["x"] fails.
      if (!v->isNull()) normalized.push_back(std::move(*v));
    }
    result.value = Value(std::move(normalized));
    return result;
  }
  // For example, comparing an Integer attribute with 2.0 resolves the value to 2.
  auto v = attribute.normalize(predicate.value);
  if (!v) return notAccepted();
  result.value = std::move(*v);
  return result;
}

// Returns -1, 0 or 1; values of different ranks order by rank alone, so null sorts before
// everything and any number before any string.
int compareStoredValues(const Value& a, const Value& b) {
  // SQLite's order of storage classes: null, numbers, text, blobs.
  auto rank = [](const Value& v) {
    if (v.isNull()) return 0;
    // Dates rank with numbers and compare by seconds since 1970, so a date can equal a plain
    // number.
    if (v.isNumber() || v.isDate()) return 1;
    if (v.isString()) return 2;
    return 3;
  };
  const int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1: {
      auto number = [](const Value& v) { return v.isDate() ? v.date()->secondsSince1970 : v.asDouble(); };
      // Two integers compare as int64, so values a double cannot tell apart, such as 2^53 and
      // 2^53+1, still order correctly.
      if (a.isInt() && b.isInt()) return a.asInt() < b.asInt() ? -1 : (a.asInt() > b.asInt() ? 1 : 0);
      const double x = number(a), y = number(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
      // Strings compare by std::string::compare, not by locale or case rules.
      const int c = a.string()->compare(*b.string());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Everything else ranks as a blob; a value without bytes counts as empty bytes, so two such
    // values are equal.
    default: {
      static const Bytes kNone;
      const Bytes& x = a.bytes() ? *a.bytes() : kNone;
      const Bytes& y = b.bytes() ? *b.bytes() : kNone;
      return x < y ? -1 : (y < x ? 1 : 0);
    }
  }
}

// Matches an already resolved predicate against one object's values, with no SQL involved.
bool evaluatePredicate(const Entity& entity, const Predicate& p, const Dictionary& values) {
  using Op = Predicate::Operator;
  switch (p.kind) {
    // An empty And is true and an empty Or is false, as all_of and any_of give.
    case Predicate::Kind::And:
      return std::all_of(p.operands.begin(), p.operands.end(),
                         [&](const Predicate& q) { return evaluatePredicate(entity, q, values); });
    case Predicate::Kind::Or:
      return std::any_of(p.operands.begin(), p.operands.end(),
                         [&](const Predicate& q) { return evaluatePredicate(entity, q, values); });
    case Predicate::Kind::Not:
      // A Not without an operand is false.
      return !p.operands.empty() && !evaluatePredicate(entity, p.operands.front(), values);
    case Predicate::Kind::Comparison:
      break;
  }
  // An attribute missing from values reads as null.
  const Value& v = values.get(p.attribute);
  auto isIn = [&] {
    // A null attribute is in no list, so notIn is true for it: an unset age with notIn [1]
    // matches.
    if (v.isNull() || !p.value.array()) return false;
    const Array& list = *p.value.array();
    return std::any_of(list.begin(), list.end(), [&](const Value& item) { return compareStoredValues(v, item) == 0; });
  };
  auto equal = [&] {
    // Null equals only null, so == null finds unset attributes and != null finds set ones.
    if (v.isNull() || p.value.isNull()) return v.isNull() && p.value.isNull();
    return compareStoredValues(v, p.value) == 0;
  };
  if (p.op == Op::In) return isIn();
  if (p.op == Op::NotIn) return !isIn();
  if (p.op == Op::Equal) return equal();
  if (p.op == Op::NotEqual) return !equal();
  // Any ordering comparison with null on either side is false, including <= and >=.
  if (v.isNull() || p.value.isNull()) return false;
  const int c = compareStoredValues(v, p.value);
  switch (p.op) {
    case Op::Less: return c < 0;
    case Op::LessOrEqual: return c <= 0;
    case Op::Greater: return c > 0;
    case Op::GreaterOrEqual: return c >= 0;
    default: return false;
  }
}

// ---- Model

std::shared_ptr<const Model> Model::named(std::string_view name, Error* error) {
  // The model is looked up as a json resource in the bundle's models directory.
  auto path = Bundle::main()->pathForResource(name, "json", "models");
  if (!path) {
    fail(error, kModelNotFoundCode, "no model named \"" + std::string(name) + "\"");
    return nullptr;
  }
  auto text = files::readTextFile(*path, error);
  if (!text) return nullptr;
  return fromJsonText(std::string(name), *text, error);
}

std::shared_ptr<const Model> Model::fromJsonText(std::string name, std::string_view text, Error* error) {
  auto description = json::parse(text, error);
  if (!description) return nullptr;
  return fromJson(std::move(name), *description, error);
}

std::shared_ptr<const Model> Model::fromJson(std::string name, const Value& description, Error* error) {
  std::shared_ptr<Model> model(new Model);
  model->name_ = std::move(name);
  const Array* entities = description["entities"].array();
  // A model without a non-empty entities list is refused.
  if (!entities || entities->empty()) {
    fail(error, kModelInvalidCode, "a model lists its entities");
    return nullptr;
  }
  for (const Value& item : *entities) {
    auto entity = entityFromJson(item, error);
    if (!entity) return nullptr;
    // The lookup only sees entities already added, so the second of two equal names is the one
    // that fails.
    if (model->entity(entity->name)) {
      fail(error, kModelInvalidCode, "entity " + entity->name + " appears twice");
      return nullptr;
    }
    model->entities_.push_back(std::move(*entity));
  }
  // fetchRequests is optional and read after all entities, so a template can name any entity of
  // the model.
  if (const Value& requests = description["fetchRequests"]; !requests.isNull()) {
    if (!requests.isArray()) {
      fail(error, kModelInvalidCode, "fetchRequests is a list");
      return nullptr;
    }
    for (const Value& item : *requests.array()) {
      FetchRequest request;
      request.templateName = item["name"].asString();
      request.entityName = item["entity"].asString();
      const Entity* entity = model->entity(request.entityName);
      // A template needs a non-empty name no earlier template uses and an entity of this model.
      if (request.templateName.empty() || !entity || model->hasFetchRequestTemplate(request.templateName)) {
        fail(error, kModelInvalidCode,
             "fetch request \"" + request.templateName + "\" needs a new name and an entity of the model");
        return nullptr;
      }
      if (!item["predicate"].isNull()) {
        request.predicate = Predicate::fromJson(item["predicate"], error);
        if (!request.predicate) return nullptr;
        // Only attribute names are checked now; values and variables are checked when a request is
        // resolved. The code is changed to kModelInvalidCode because the fault lies in the model.
        if (!checkPredicateAttributes(*entity, *request.predicate, error)) {
          if (error) error->code = kModelInvalidCode;
          return nullptr;
        }
      }
      if (const Array* sort = item["sort"].array()) {
        for (const Value& s : *sort)
          request.sortDescriptors.push_back({s["key"].asString(), s["ascending"].asBool(true)});
        if (!checkSortKeys(*entity, request.sortDescriptors, error)) {
          if (error) error->code = kModelInvalidCode;
          return nullptr;
        }
      }
      // A negative limit is clamped to 0 before the cast, so it cannot wrap to a huge size_t.
      request.fetchLimit = static_cast<size_t>(std::max<int64_t>(0, item["limit"].asInt()));
      model->templates_.push_back(std::move(request));
    }
  }
  return model;
}

const Entity* Model::entity(std::string_view wanted) const {
  for (const auto& e : entities_)
    if (e.name == wanted) return &e;
  return nullptr;
}

bool Model::hasFetchRequestTemplate(std::string_view wanted) const {
  return std::any_of(templates_.begin(), templates_.end(),
                     [&](const FetchRequest& t) { return t.templateName == wanted; });
}

std::optional<FetchRequest> Model::fetchRequestFromTemplate(std::string_view wanted, const Dictionary& variables,
                                                            Error* error) const {
  // Returns a copy with variables substituted and leaves the template unchanged; an unknown name
  // also gives nullopt but sets no error.
  for (const auto& t : templates_) {
    if (t.templateName != wanted) continue;
    FetchRequest request = t;
    if (t.predicate) {
      request.predicate = t.predicate->withSubstitutionVariables(variables, error);
      if (!request.predicate) return std::nullopt;
    }
    return request;
  }
  return std::nullopt;
}

}  // namespace platform::store
