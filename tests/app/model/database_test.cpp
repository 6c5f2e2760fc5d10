/*
 * Exercises the QVDatabase store stack on a fixture that gives each test a private app home, the
 * app's resources and a hand-pumped main loop. Covered are building a stack from a model name and
 * options, where the SQLite store lands, and recovery from a file that is no database. It also
 * checks how fetch and count calls report results and errors. Synchronous forms fill a
 * platform::Error, while completion forms receive either objects or a count together with a
 * QVDatabase::Error. Tests that expect a later answer pump main with pumpUntil until flags set in
 * the completions flip; the last test round-trips transformable values through a store that is
 * reopened from the same file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/QVCacheEntity.h"
#include "app/model/QVDatabase.h"
#include "app/model/QVProvince.h"
#include "app/model/QVValueTransformers.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/graphics/image.h"
#include "store_fixture.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

// Builds stacks named "QVCache" and matches errors by domain and code; home, clock, advance and
// pumpUntil come from the fixture base.
class DatabaseTest : public kuvaro::testing::StoreFixture {
 protected:
  // Only the main-thread flag is always set; the store path option is added only when a file is
  // given, so cacheStack(false) uses the default location checked below.
  std::unique_ptr<QVDatabase> cacheStack(bool onMain, std::optional<fs::path> storeFile = std::nullopt) {
    Dictionary options{{QVDatabase::kOnlyUsedInMainThreadOption, onMain}};
    if (storeFile) options.set(QVDatabase::kStoreURLOption, storeFile->string());
    return std::make_unique<QVDatabase>("QVCache", options);
  }
  // True only for a set error that carries the database's own domain together with the expected
  // code, so an error from another domain with the same number fails.
  static bool hasError(const QVDatabase::Error& error, int64_t code) {
    return error && error->domain == QVDatabase::kErrorDomain && error->code == code;
  }
};

TEST_F(DatabaseTest, AModelNameIsRequired) {
  // Reaching FAIL means the constructor returned a stack instead of throwing for the empty name.
  try {
    QVDatabase db("");
    FAIL() << "made a stack without a model";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(e.reason(), "Model name can't be null.");
  }
}

TEST_F(DatabaseTest, StoreLivesUnderTheLibraryByDefault) {
  // Without a store option the files go to home/Library/Kuvaro/db/<model>, and the SQLite file
  // takes the model's name, here QVCache.sqlite.
  auto db = cacheStack(false);
  ASSERT_TRUE(db->managedObjectContext());
  const fs::path folder = home / "Library" / "Kuvaro" / "db" / "QVCache";
  EXPECT_EQ(db->directory(), folder);
  EXPECT_TRUE(platform::files::exists(folder / "QVCache.sqlite"));
}

TEST_F(DatabaseTest, AFileThatIsNoDatabaseIsReplacedByAnEmptyStore) {
  const fs::path file = home / "cache.sqlite";
  // Plain text rather than SQLite, so opening it as a store must fail first; the digits are what
  // the log check below looks for.
  ASSERT_TRUE(platform::files::writeFileAtomically(file, std::string_view("merchant 13800138000 PIN 1234")));
  std::mutex linesMutex;
  std::vector<std::string> lines;
  // The sink may be called from any thread that logs, so the vector is guarded by a mutex and read
  // later under the same lock.
  platform::log::setSink([&](platform::log::Level, std::string_view, std::string_view message) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(message);
  });
  auto db = cacheStack(false, file);
  // A count of zero shows the bad file was replaced by an empty store instead of leaving the stack
  // unusable.
  EXPECT_EQ(db->countForFetchRequest(platform::store::FetchRequest{QVCacheEntity::kEntityName}), 0);
  // Removing the sink here keeps only the messages written while the store was opened.
  platform::log::setSink(nullptr);
  ASSERT_TRUE(db->insertObjectWithEntityName(QVCacheEntity::kEntityName));
  EXPECT_TRUE(db->commit());
  std::lock_guard lock(linesMutex);
  // Recovery must log something, and no message may echo the file's contents.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.find("13800138000"), std::string::npos) << line;
}

TEST_F(DatabaseTest, TemplateAndRequestErrorsComeAtOnce) {
  auto db = cacheStack(true);
  // Lookups that fail before reaching the store answer at once, so the counter is checked right
  // after the calls without pumping.
  int calls = 0;
  db->fetchFromTemplateWithName("NoSuchRequest", {}, [&](std::optional<QVDatabase::Objects> objects, QVDatabase::Error error) {
    ++calls;
    EXPECT_FALSE(objects);
    EXPECT_TRUE(hasError(error, QVDatabase::kErrorNoFetchTemplate));
  });
  db->countForTemplateWithName("NoSuchRequest", {}, [&](int64_t count, QVDatabase::Error error) {
    ++calls;
    // Count failures give kNotFound rather than zero, so a caller can tell an error from an empty
    // result.
    EXPECT_EQ(count, QVDatabase::kNotFound);
    EXPECT_TRUE(hasError(error, QVDatabase::kErrorNoFetchTemplate));
  });
  db->countForFetchRequest(std::nullopt, [&](int64_t count, QVDatabase::Error error) {
    ++calls;
    EXPECT_EQ(count, QVDatabase::kNotFound);
    EXPECT_TRUE(hasError(error, QVDatabase::kErrorNoFetchRequest));
  });
  EXPECT_EQ(calls, 3) << "every answer came before the call returned";

  platform::Error error;
  EXPECT_EQ(db->countForFetchRequest(std::nullopt, &error), QVDatabase::kNotFound);
  EXPECT_EQ(error.code, QVDatabase::kErrorNoFetchRequest);
  // Cleared so the next code cannot be left over from the previous call.
  error = {};
  EXPECT_FALSE(db->fetchFromTemplateWithName("NoSuchRequest", {}, &error));
  EXPECT_EQ(error.code, QVDatabase::kErrorNoFetchTemplate);
}

TEST_F(DatabaseTest, ClearingAnEmptyEntityDoesNotSave) {
  auto db = cacheStack(false);
  int saves = 0;
  // The second callback counts saves of the context.
  db->managedObjectContext()->setObserver({{}, [&] { ++saves; }});
  // With nothing to delete, clearing succeeds without a save.
  EXPECT_TRUE(db->clearObjectsWithEntityName(QVCacheEntity::kEntityName));
  EXPECT_EQ(saves, 0);
  db->insertObjectWithEntityName(QVCacheEntity::kEntityName);
  ASSERT_TRUE(db->commit());
  // Reset after the commit so that only the save done by clearing is counted.
  saves = 0;
  EXPECT_TRUE(db->clearObjectsWithEntityName(QVCacheEntity::kEntityName));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(db->countForFetchRequest(platform::store::FetchRequest{QVCacheEntity::kEntityName}), 0);
}

TEST_F(DatabaseTest, InsertSetsTheCreationDate) {
  // Moving the manual clock before inserting makes the expected date differ from the clock's
  // starting time.
  advance(3600.0);
  auto entry = std::dynamic_pointer_cast<QVCacheEntity>(cacheStack(true)->insertObjectWithEntityName(QVCacheEntity::kEntityName));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->creationDate(), clock->now());
}

TEST_F(DatabaseTest, CompletionsArriveOnMainFromEitherKindOfContext) {
  // Runs the same checks on a stack confined to main and on one with a private context; each gets
  // its own file, so both start empty.
  for (bool onMain : {false, true}) {
    auto db = cacheStack(onMain, home / (onMain ? "main.sqlite" : "private.sqlite"));
    bool fetched = false, counted = false, fetchedOnMain = false, countedOnMain = false;
    db->executeFetchRequest(platform::store::FetchRequest{QVCacheEntity::kEntityName},
                            [&](std::optional<QVDatabase::Objects> objects, QVDatabase::Error) {
                              // Combines the thread check with the empty result, so one flag
                              // covers both.
                              fetchedOnMain = platform::RunLoop::isMainThread() && objects && objects->empty();
                              fetched = true;
                            });
    db->countForFetchRequest(platform::store::FetchRequest{QVCacheEntity::kEntityName},
                             [&](int64_t count, QVDatabase::Error) {
                               countedOnMain = platform::RunLoop::isMainThread() && count == 0;
                               counted = true;
                             });
    // These answers may come later, so main is pumped until both completions have run.
    ASSERT_TRUE(pumpUntil("both completions", [&] { return fetched && counted; }));
    EXPECT_TRUE(fetchedOnMain) << onMain;
    EXPECT_TRUE(countedOnMain) << onMain;
  }
}

TEST_F(DatabaseTest, AStackWithoutAStoreStillCompletes) {
  // A directory at the store path stops the SQLite file from being made, which leaves the stack
  // without a context.
  ASSERT_TRUE(platform::files::createDirectory(home / "in-the-way.sqlite"));
  auto db = cacheStack(false, home / "in-the-way.sqlite");
  EXPECT_FALSE(db->managedObjectContext());
  // optional separates a completion that never ran from one that passed an empty error.
  std::optional<QVDatabase::Error> fetchError, countError;
  db->executeFetchRequest(platform::store::FetchRequest{QVCacheEntity::kEntityName},
                          [&](std::optional<QVDatabase::Objects> objects, QVDatabase::Error error) {
                            EXPECT_FALSE(objects);
                            fetchError = error;
                          });
  db->countForFetchRequest(platform::store::FetchRequest{QVCacheEntity::kEntityName},
                           [&](int64_t count, QVDatabase::Error error) {
                             EXPECT_EQ(count, QVDatabase::kNotFound);
                             countError = error;
                           });
  // Checked without pumping: with no context, both completions run before the calls return.
  ASSERT_TRUE(fetchError && countError);
  EXPECT_TRUE(hasError(*fetchError, QVDatabase::kErrorNoContext));
  EXPECT_TRUE(hasError(*countError, QVDatabase::kErrorNoContext));
  EXPECT_FALSE(db->commit());
}

// A model with transformable attributes, loaded by name like the app's own.
TEST_F(DatabaseTest, BothTransformersRoundTripThroughAStore) {
  // Resources point at a folder written here, so the model "Album" is found by name through the
  // bundle set below.
  const fs::path resources = home / "resources";
  ASSERT_TRUE(platform::files::createDirectory(resources / "models"));
  ASSERT_TRUE(platform::files::writeFileAtomically(resources / "models" / "Album.json", std::string_view(R"({
    "entities": [ { "name": "Page", "attributes": [
      { "name": "picture", "type": "transformable", "valueTransformerName": "QVImageTranformer" },
      { "name": "extra", "type": "transformable", "valueTransformerName": "QVKeyedArchiveTransformer" } ] } ] })")));
  platform::Bundle::setMainForTesting(resources);

  auto image = std::make_shared<platform::graphics::Image>(3, 2);
  image->setPixel(1, 1, {10, 20, 30, 255});
  auto city = std::make_shared<QVCity>();
  city->name = "宁波";
  // Mixes an archived object with a plain number, so the keyed-archive transformer must keep both
  // kinds.
  const Value extra = Dictionary{{"city", Value(std::static_pointer_cast<platform::Object>(city))}, {"n", 5}};
  const Dictionary options{{QVDatabase::kStoreURLOption, (home / "album.sqlite").string()}};
  {
    QVDatabase db("Album", options);
    auto page = db.insertObjectWithEntityName("Page");
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->setValueForKey(
        "picture", Value(std::static_pointer_cast<platform::Object>(std::make_shared<QVImageObject>(image)))));
    ASSERT_TRUE(page->setValueForKey("extra", extra));
    platform::Error error;
    ASSERT_TRUE(db.commit(&error)) << error.localizedDescription();
  }
  QVDatabase db("Album", options);
  auto pages = db.executeFetchRequest(platform::store::FetchRequest{"Page"});
  ASSERT_TRUE(pages && pages->size() == 1);
  auto picture = std::dynamic_pointer_cast<QVImageObject>(pages->front()->valueForKey("picture").object());
  ASSERT_TRUE(picture && picture->image);
  // Image equality covers the size and the pixel set at (1, 1).
  EXPECT_EQ(*picture->image, *image);
  const Value readExtra = pages->front()->valueForKey("extra");
  EXPECT_EQ(readExtra["n"], Value(5));
  auto readCity = std::dynamic_pointer_cast<QVCity>(readExtra["city"].object());
  ASSERT_TRUE(readCity);
  EXPECT_EQ(readCity->name, "宁波");

  // Bytes that are no image and a string that is no image object both give no value.
  QVImageTranformer images;
  platform::Error error;
  EXPECT_FALSE(images.reverseTransformedValue(Value(platform::Bytes{1, 2, 3}), &error));
  EXPECT_FALSE(images.transformedValue(Value("no image"), &error));
}

}  // namespace
