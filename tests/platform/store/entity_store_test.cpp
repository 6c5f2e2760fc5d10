/*
 * Tests an SQLite-backed entity store. A JSON model names entities, attributes and fetch
 * templates, a Coordinator opens the store file for that model, and Contexts insert, fetch, save,
 * refresh and roll back objects. Most tests act through one context, then open a fresh context on
 * the same file to see what reached the store, and compare that with the context's in-memory
 * judgement. A registered transformer, a custom object class, a trigger added over a second
 * connection and an older model exercise transformed values, class creation, refused saves and
 * grown tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/thread.h"
#include "platform/store/context.h"
#include "platform/store/coordinator.h"
#include "platform/store/model.h"
#include "platform/store/sqlite.h"
#include "platform/store/value_transformer.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"

namespace fs = std::filesystem;
namespace store = platform::store;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using Op = store::Predicate::Operator;
using store::Predicate;

// An entity class made by name: the model names it, the store makes it.
class NoteObject : public store::ManagedObject {
 public:
  // Runs when a Note is inserted, so each new Note starts with rank 1 before a test sets its own.
  void awakeFromInsert() override { setValueForKey("rank", 1); }
  KUVARO_CLASS(NoteObject)
};
// The model's class field names NoteObject, and insertNewObject("Note") must produce this class,
// as a test below checks.
KUVARO_DEFINE_CLASS(NoteObject, platform::store::ManagedObject, )

namespace {

// Keeps bytes reversed, so a stored value that skipped it reads back wrong.
class ReversingTransformer : public store::ValueTransformer {
 public:
  // Turns the string into its bytes in reverse on the way to the store, so a raw read of the
  // column shows cba for abc.
  std::optional<Value> transformedValue(const Value& value, platform::Error*) const override {
    std::string text = value.asString();
    return Value(Bytes(text.rbegin(), text.rend()));
  }
  std::optional<Value> reverseTransformedValue(const Value& value, platform::Error*) const override {
    // Reverses the stored bytes back into the original text.
    const Bytes& bytes = *value.bytes();
    return Value(std::string(bytes.rbegin(), bytes.rend()));
  }
};

// Note is made as NoteObject and keeps secret through the Reversing transformer, while Tag keeps
// the default class. NotesByTitle compares title with the TITLE variable, which each request must
// supply.
constexpr const char* kNotesModel = R"({
  "entities": [
    { "name": "Note", "class": "NoteObject",
      "attributes": [ { "name": "title", "type": "string", "indexed": true },
                      { "name": "rank", "type": "integer" },
                      { "name": "secret", "type": "transformable", "valueTransformerName": "Reversing" } ] },
    { "name": "Tag", "attributes": [ { "name": "label", "type": "string" } ] } ],
  "fetchRequests": [
    { "name": "NotesByTitle", "entity": "Note",
      "predicate": { "attribute": "title", "op": "==", "variable": "TITLE" } } ] })";

class EntityStoreTest : public kuvaro::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    auto made = platform::files::createUniqueDirectory(fs::temp_directory_path(), "entity-store-test-");
    ASSERT_TRUE(made);
    dir = *made;
    path = dir / "notes.sqlite";
    // Registered under Reversing before the model is parsed, and removed again in TearDown,
    // because the registry is a static, name-keyed one.
    store::ValueTransformer::setValueTransformer(std::make_shared<ReversingTransformer>(), "Reversing");
    model = store::Model::fromJsonText("Notes", kNotesModel);
    ASSERT_TRUE(model);
  }
  void TearDown() override {
    // remove_all takes an error_code here, so a failed removal does not throw out of TearDown.
    store::ValueTransformer::setValueTransformer(nullptr, "Reversing");
    std::error_code ec;
    fs::remove_all(dir, ec);
    ManualClockTest::TearDown();
  }

  // Each call builds its own coordinator on the same file. A fresh context therefore sees only
  // what was saved, never another context's unsaved objects.
  std::shared_ptr<store::Context> openContext(
      std::shared_ptr<const store::Model> withModel = nullptr,
      store::Context::ConcurrencyType type = store::Context::ConcurrencyType::PrivateQueue) {
    auto coordinator = std::make_shared<store::Coordinator>(withModel ? withModel : model);
    platform::Error error;
    // A failed addStore fails the test, but a context is still returned.
    EXPECT_TRUE(coordinator->addStore(path, &error)) << error.localizedDescription();
    return store::Context::create(type, coordinator);
  }

  // Returns null, after a failed expectation, when the entity cannot be made.
  static store::Context::ObjectPtr insertNote(store::Context& context, const Value& title, const Value& rank) {
    auto note = context.insertNewObject("Note");
    EXPECT_TRUE(note);
    if (!note) return nullptr;
    note->setValueForKey("title", title);
    note->setValueForKey("rank", rank);
    return note;
  }

  // Fetches through the context, writes a null title as <null>, and sorts the result, so
  // comparisons ignore fetch order.
  static std::vector<std::string> titles(store::Context& context, std::optional<Predicate> predicate) {
    store::FetchRequest request{"Note", std::move(predicate)};
    platform::Error error;
    auto notes = context.executeFetchRequest(request, &error);
    EXPECT_TRUE(notes) << error.localizedDescription();
    std::vector<std::string> result;
    if (notes)
      for (const auto& note : *notes) result.push_back(note->valueForKey("title").asString("<null>"));
    std::sort(result.begin(), result.end());
    return result;
  }

  // dir is a unique directory per test that holds the store file at path. model is the Notes model
  // parsed from kNotesModel.
  fs::path dir;
  fs::path path;
  std::shared_ptr<const store::Model> model;
};

TEST_F(EntityStoreTest, ModelRefusesDescriptionsThatWouldNotHold) {
  // Each text breaks one rule: a quote in the entity name, the name of SQLite's own table, a space
  // in an attribute name, the name _pk, a duplicate attribute, an unknown type, a transformable
  // without a transformer name, a template on an unknown entity, a predicate on an unknown
  // attribute, an unknown operator, and no entities at all.
  const char* cases[] = {
      R"({"entities": [{"name": "Bad\"Name", "attributes": []}]})",
      R"({"entities": [{"name": "sqlite_master", "attributes": []}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a b", "type": "string"}]}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "_pk", "type": "integer"}]}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "type": "string"}, {"name": "a", "type": "string"}]}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "type": "text"}]}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "type": "transformable"}]}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "type": "string"}]}],
          "fetchRequests": [{"name": "T", "entity": "Other"}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "type": "string"}]}],
          "fetchRequests": [{"name": "T", "entity": "Note", "predicate": {"attribute": "b", "op": "==", "value": 1}}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "type": "string"}]}],
          "fetchRequests": [{"name": "T", "entity": "Note", "predicate": {"attribute": "a", "op": "like", "value": 1}}]})",
      R"({"entities": []})",
  };
  for (const char* text : cases) {
    platform::Error error;
    EXPECT_FALSE(store::Model::fromJsonText("Bad", text, &error)) << text;
    // Every refusal must carry kModelInvalidCode, not just return a null model.
    EXPECT_EQ(error.code, store::kModelInvalidCode) << text;
  }
}

// The store's SQL and the context's own judgement of unsaved objects must
// agree on every predicate, nulls and hostile texts included.
TEST_F(EntityStoreTest, PredicatesSelectTheSameSavedOrUnsaved) {
  const std::string hostile = "x' OR '1'='1";
  struct Row {
    Value title;
    Value rank;
  };
  // Two rows hold nulls. The hostile title has no rank, and the last row has no title, which
  // titles() shows as <null>.
  const std::vector<Row> rows = {{"a", 1}, {"b", 2}, {"c", 3}, {hostile, Value()}, {Value(), 5}};
  struct Case {
    const char* name;
    Predicate predicate;
    std::vector<std::string> expected;
  };
  // Traced on ranks a=1, b=2, c=3, hostile=null, <null>=5. Not-equal and not-in keep null rows,
  // while ordering leaves them out. A null inside an In list matches nothing. Negating rank < 3
  // keeps c, <null> and the null-ranked hostile row. The and/or picks b by rank and a by title.
  const std::vector<Case> cases = {
      {"equal", Predicate::compare("title", Op::Equal, "b"), {"b"}},
      {"equal to a hostile text", Predicate::compare("title", Op::Equal, hostile), {hostile}},
      {"equal to null", Predicate::compare("rank", Op::Equal, Value()), {hostile}},
      {"not equal keeps nulls", Predicate::compare("rank", Op::NotEqual, 2), {"<null>", "a", "c", hostile}},
      {"order skips nulls", Predicate::compare("rank", Op::GreaterOrEqual, 3), {"<null>", "c"}},
      {"in", Predicate::compare("title", Op::In, Array{"a", "c", "zz", Value()}), {"a", "c"}},
      {"not in is the plain negation", Predicate::compare("title", Op::NotIn, Array{"a", "c"}),
       {"<null>", "b", hostile}},
      {"empty in", Predicate::compare("title", Op::In, Array{}), {}},
      {"not of a null comparison", Predicate::negation(Predicate::compare("rank", Op::Less, 3)),
       {"<null>", "c", hostile}},
      {"and/or", Predicate::anyOf({Predicate::allOf({Predicate::compare("rank", Op::Greater, 1),
                                                     Predicate::compare("rank", Op::Less, 3)}),
                                   Predicate::compare("title", Op::Equal, "a")}),
       {"a", "b"}},
  };

  auto unsaved = openContext();
  for (const auto& row : rows) insertNote(*unsaved, row.title, row.rank);
  // First judged in memory, before anything is saved.
  for (const auto& c : cases) EXPECT_EQ(titles(*unsaved, c.predicate), c.expected) << "unsaved: " << c.name;

  platform::Error error;
  ASSERT_TRUE(unsaved->save(&error)) << error.localizedDescription();
  // A fresh context has only the store's SQL to answer with, and countForFetchRequest must agree
  // with the rows it fetches.
  auto fresh = openContext();
  for (const auto& c : cases) {
    EXPECT_EQ(titles(*fresh, c.predicate), c.expected) << "saved: " << c.name;
    EXPECT_EQ(fresh->countForFetchRequest({"Note", c.predicate}), static_cast<int64_t>(c.expected.size()))
        << "count: " << c.name;
  }
}

TEST_F(EntityStoreTest, FetchSeesTheContextsOwnChanges) {
  auto context = openContext();
  auto a = insertNote(*context, "a", 1);
  auto b = insertNote(*context, "b", 1);
  ASSERT_TRUE(context->save());
  b->setValueForKey("rank", 7);  // matches now, not in the store
  a->setValueForKey("title", "a2");
  // After the delete, a drops out of every fetch in this context even though the store still holds
  // it.
  context->deleteObject(a);
  insertNote(*context, "c", 7);

  // b matches by its unsaved rank, and c by being an unsaved insert.
  EXPECT_EQ(titles(*context, Predicate::compare("rank", Op::Equal, 7)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(titles(*context, std::nullopt), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(context->countForFetchRequest({"Note"}), 2);
  // One row, one object.
  auto again = context->executeFetchRequest({"Note", Predicate::compare("title", Op::Equal, "b")});
  ASSERT_TRUE(again && again->size() == 1);
  EXPECT_EQ(again->front(), b);
  EXPECT_EQ(titles(*openContext(), std::nullopt), (std::vector<std::string>{"a", "b"})) << "nothing saved yet";
}

TEST_F(EntityStoreTest, InsertMakesTheModelsClassAndAwakesIt) {
  auto context = openContext();
  auto note = context->insertNewObject("Note");
  // The model's class field makes Note a NoteObject, and awakeFromInsert has set its rank to 1.
  ASSERT_TRUE(std::dynamic_pointer_cast<NoteObject>(note));
  EXPECT_EQ(note->valueForKey("rank"), Value(1));
  EXPECT_TRUE(note->isInserted());
  // An entity the model does not name gives null.
  EXPECT_FALSE(context->insertNewObject("Nothing"));
  auto tag = context->insertNewObject("Tag");
  EXPECT_FALSE(std::dynamic_pointer_cast<NoteObject>(tag));
  EXPECT_FALSE(tag->setValueForKey("label", 3)) << "a number is no label";
  // An attribute the entity does not have is refused as well.
  EXPECT_FALSE(tag->setValueForKey("colour", "red"));
}

TEST_F(EntityStoreTest, FailedSaveKeepsChangesUntilRolledBack) {
  auto context = openContext();
  auto kept = insertNote(*context, "kept", 1);
  ASSERT_TRUE(context->save());
  {
    // Another connection makes the store refuse new notes.
    auto other = store::Database::open(path, store::OpenFlags::ReadWrite);
    ASSERT_TRUE(other);
    // The trigger aborts every insert into Note, so the save's insert of added fails.
    ASSERT_TRUE(other->execute(
        R"(CREATE TRIGGER refuse BEFORE INSERT ON "Note" BEGIN SELECT RAISE(ABORT, 'refused'); END)"));
  }
  kept->setValueForKey("rank", 9);
  auto added = insertNote(*context, "added", 2);
  platform::Error error;
  // The refused save reports an error in the store's domain and leaves the context's changes,
  // including the insert, in place.
  EXPECT_FALSE(context->save(&error));
  EXPECT_EQ(error.domain, store::kErrorDomain);
  EXPECT_TRUE(context->hasChanges());
  EXPECT_TRUE(added->isInserted());
  auto fresh = openContext();
  EXPECT_EQ(titles(*fresh, Predicate::compare("rank", Op::Equal, 1)), (std::vector<std::string>{"kept"}))
      << "the update went with the refused insert";

  // Rollback detaches the unsaved insert from the context and returns kept to its saved rank, so
  // only kept is fetched.
  context->rollback();
  EXPECT_FALSE(context->hasChanges());
  EXPECT_FALSE(added->managedObjectContext());
  EXPECT_EQ(kept->valueForKey("rank"), Value(1));
  EXPECT_EQ(titles(*context, std::nullopt), (std::vector<std::string>{"kept"}));
}

TEST_F(EntityStoreTest, GrownModelOpensAnOlderStoreAndKeepsItsRows) {
  // An older model with only Note.title writes the file first, and opening that file with the full
  // model must keep its row.
  auto older = store::Model::fromJsonText(
      "Notes", R"({"entities": [{"name": "Note", "attributes": [{"name": "title", "type": "string"}]}]})");
  ASSERT_TRUE(older);
  {
    auto context = openContext(older);
    context->insertNewObject("Note")->setValueForKey("title", "old");
    ASSERT_TRUE(context->save());
  }
  auto context = openContext();
  auto notes = context->executeFetchRequest({"Note"});
  ASSERT_TRUE(notes && notes->size() == 1);
  auto note = notes->front();
  EXPECT_EQ(note->valueForKey("title"), Value("old"));
  // The rank column added for the grown model reads null for the old row.
  EXPECT_TRUE(note->valueForKey("rank").isNull());
  note->setValueForKey("rank", 4);
  ASSERT_TRUE(context->save());
  EXPECT_EQ(titles(*openContext(), Predicate::compare("rank", Op::Equal, 4)), (std::vector<std::string>{"old"}));
  EXPECT_EQ(openContext()->countForFetchRequest({"Tag"}), 0) << "the new entity has its table";
}

TEST_F(EntityStoreTest, TemplatesTakeTheirVariables) {
  auto context = openContext();
  insertNote(*context, "a", 1);
  ASSERT_TRUE(context->save());
  // The variable map fills TITLE, and the request keeps the template's name.
  auto request = model->fetchRequestFromTemplate("NotesByTitle", {{"TITLE", "a"}});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->templateName, "NotesByTitle");
  EXPECT_EQ(context->countForFetchRequest(*request), 1);
  platform::Error error;
  // Without TITLE, the template's predicate cannot be completed, and the model reports
  // kInvalidPredicateCode.
  EXPECT_FALSE(model->fetchRequestFromTemplate("NotesByTitle", {}, &error));
  EXPECT_EQ(error.code, store::kInvalidPredicateCode);
  error = {};
  EXPECT_FALSE(model->fetchRequestFromTemplate("Nothing", {}, &error));
  EXPECT_TRUE(error.domain.empty()) << "a missing template is no error of the model";
}

TEST_F(EntityStoreTest, RefreshMergesOrDropsOwnChanges) {
  auto first = openContext();
  auto note = insertNote(*first, "a", 1);
  ASSERT_TRUE(first->save());
  // Shares first's coordinator, so second's save is what first's refresh reads back from the
  // store.
  auto second = store::Context::create(store::Context::ConcurrencyType::PrivateQueue, first->persistentStoreCoordinator());
  auto theirs = second->existingObjectWithID(note->objectID());
  ASSERT_TRUE(theirs);
  theirs->setValueForKey("rank", 5);
  ASSERT_TRUE(second->save());

  note->setValueForKey("title", "mine");
  // Refreshing with true keeps the unsaved title and takes rank 5 from the store. Refreshing with
  // false, below, drops the unsaved title, so title returns to a and the context has no changes.
  first->refreshObject(note, true);
  EXPECT_EQ(note->valueForKey("title"), Value("mine"));
  EXPECT_EQ(note->valueForKey("rank"), Value(5));
  EXPECT_TRUE(first->hasChanges());
  first->refreshObject(note, false);
  EXPECT_EQ(note->valueForKey("title"), Value("a"));
  EXPECT_FALSE(first->hasChanges());
}

TEST_F(EntityStoreTest, TransformableValuesGoThroughTheirTransformer) {
  {
    auto context = openContext();
    insertNote(*context, "a", 1)->setValueForKey("secret", "abc");
    ASSERT_TRUE(context->save());
  }
  // Reads the column directly, bypassing the context, to see the bytes the transformer wrote.
  auto raw = store::Database::open(path, store::OpenFlags::ReadOnly);
  auto st = raw->prepare(R"(SELECT "secret" FROM "Note")");
  ASSERT_EQ(st->step(), store::Statement::Step::Row);
  EXPECT_EQ(st->columnBlob(0), (Bytes{'c', 'b', 'a'}));
  auto notes = openContext()->executeFetchRequest({"Note"});
  ASSERT_TRUE(notes && notes->size() == 1);
  EXPECT_EQ(notes->front()->valueForKey("secret"), Value("abc"));

  // With no transformer registered under Reversing, saving a secret fails with
  // kValueNotAcceptedCode.
  store::ValueTransformer::setValueTransformer(nullptr, "Reversing");
  auto context = openContext();
  insertNote(*context, "b", 2)->setValueForKey("secret", "x");
  platform::Error error;
  EXPECT_FALSE(context->save(&error));
  EXPECT_EQ(error.code, store::kValueNotAcceptedCode);
}

TEST_F(EntityStoreTest, SynchronousWorkRunsOnTheContextsQueue) {
  // Private queue: nested waits run at once instead of waiting for themselves.
  auto priv = openContext();
  bool nested = false;
  // nested is true once the outer call returns, so the inner block ran inside the outer one.
  priv->performAndWait([&] { priv->performAndWait([&] { nested = true; }); });
  EXPECT_TRUE(nested);

  // Main queue: at once on main; from another thread, once main runs it.
  auto main = openContext(nullptr, store::Context::ConcurrencyType::MainQueue);
  bool onMain = false;
  main->performAndWait([&] { onMain = platform::RunLoop::isMainThread(); });
  EXPECT_TRUE(onMain);
  bool ran = false, ranOnMain = false;
  // The other thread blocks in performAndWait until main runs its block. pumpUntil both runs that
  // block and waits for ran.
  kuvaro::testing::Async<bool> waiter([&] {
    main->performAndWait([&] {
      ranOnMain = platform::RunLoop::isMainThread();
      ran = true;
    });
    return true;
  });
  ASSERT_TRUE(pumpUntil("the waiting thread's block", [&] { return ran; }));
  EXPECT_TRUE(ranOnMain);
  // get waits for the thread to return true, which shows performAndWait returned once main had run
  // its block.
  EXPECT_TRUE(waiter.get("performAndWait from another thread to return"));
}

}  // namespace
