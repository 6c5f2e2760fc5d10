/*
 * Exercises QVCache, which keeps values per key and numeric domain in a store-backed disk layer
 * plus a memory layer. Text is kept in the store entry itself, while data goes to a content file
 * in the cache directory. The fixture records the template name of every store fetch, so a test
 * can tell a memory hit from a store read. Its run, readOne and readMany helpers start an
 * asynchronous call and wait for its completion through the StoreFixture helpers. The later tests
 * fault the store, the content folder or an entry's file name and check that the cache still
 * completes, rolls back and stays inside its folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/model/QVCache.h"
#include "app/model/QVJsonUtil.h"
#include "app/model/QVProvince.h"
#include "platform/foundation/files.h"
#include "platform/store/sqlite.h"
#include "store_fixture.h"

namespace fs = std::filesystem;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// Builds on StoreFixture, whose home, clock, advance, await, pump and pumpUntil are used
// throughout.
class CacheTest : public kuvaro::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // If the base setup failed fatally, no cache is created on top of it.
    if (HasFatalFailure()) return;
    makeCache(QVCache::kSharedMemoryCapacity);
  }
  void TearDown() override {
    // The cache is released before the base teardown, so it does not outlive what the fixture set
    // up.
    cache.reset();
    StoreFixture::TearDown();
  }

  // The cache folder name "QVCache" ends up under home/Library/Caches, as the info test checks.
  // The fetch observer is installed only when the database has a context, which is not the case
  // when the store cannot be opened.
  void makeCache(uint64_t memoryCapacity) {
    cache = QVCache::create(memoryCapacity, QVCache::kSharedDiskCapacity, "QVCache");
    if (auto context = cache->db()->managedObjectContext())
      context->setObserver({[this](const platform::store::FetchRequest& r) { fetches.push_back(r.templateName); }, {}});
  }

  // calls counts how often the completion ran, so tests can require exactly one call.
  struct Outcome {
    bool success = false;
    QVCache::Error error;
    int calls = 0;
  };
  // Runs a store or removal and pumps main until its completion.
  Outcome run(const char* what, const std::function<void(QVCache::Completion)>& call) {
    auto outcome = std::make_shared<Outcome>();
    await(what, [&](std::function<void()> done) {
      call([outcome, done](bool success, QVCache::Error error) {
        outcome->success = success;
        outcome->error = std::move(error);
        if (++outcome->calls == 1) done();
      });
    });
    pump();
    return *outcome;
  }
  // Goes through the general storeObject with the string data type; the domain defaults to 0, like
  // the other helpers.
  Outcome storeText(const std::string& key, const std::string& text, int64_t domain = 0) {
    return run("a text store", [&](QVCache::Completion c) {
      cache->storeObject(text, key, domain, QVCache::kDataTypeString, nullptr, c);
    });
  }
  Outcome storeBytes(const std::string& key, const Bytes& data) {
    return run("a data store", [&](QVCache::Completion c) { cache->storeData(data, key, c); });
  }
  // result is captured by reference, so this relies on await waiting until done has run.
  std::pair<Dictionary, QVCache::Error> readMany(const std::vector<std::string>& keys, int64_t domain = 0) {
    std::pair<Dictionary, QVCache::Error> result;
    await("a multi-key read", [&](std::function<void()> done) {
      cache->cachedObjectsForKeys(keys, domain, [&result, done](Dictionary objects, QVCache::Error error) {
        result = {std::move(objects), std::move(error)};
        done();
      });
    });
    return result;
  }
  std::pair<Value, QVCache::Error> readOne(const std::string& key, int64_t domain = 0) {
    std::pair<Value, QVCache::Error> result;
    await("a read", [&](std::function<void()> done) {
      cache->cachedObjectForKey(key, domain, [&result, done](Value object, QVCache::Error error) {
        result = {std::move(object), std::move(error)};
        done();
      });
    });
    return result;
  }
  // Gives an empty path when the entry has no info, as with text entries and missing keys.
  fs::path contentFile(const std::string& key) {
    auto info = cache->cachedObjectInfoForKey(key);
    return info ? fs::path(info->get(QVCache::kURLKey).asString()) : fs::path();
  }
  // A missing error never matches, so this also checks that an error was reported.
  static bool hasError(const QVCache::Error& error, std::string_view domain, int64_t code) {
    return error && error->domain == domain && error->code == code;
  }

  std::shared_ptr<QVCache> cache;
  std::vector<std::string> fetches;
};

// The first read fetches through the single-key template once; the second adds no fetch because
// memory answers.
TEST_F(CacheTest, TextRoundTripIsAnsweredFromMemoryTheSecondTime) {
  ASSERT_TRUE(storeText("greeting", "你好").success);
  fetches.clear();
  EXPECT_EQ(cache->cachedObjectForKey("greeting"), Value("你好"));
  EXPECT_EQ(fetches, std::vector<std::string>{QVCache::kFetchByKeyTemplate});
  EXPECT_EQ(cache->cachedObjectForKey("greeting"), Value("你好"));
  EXPECT_EQ(fetches.size(), 1u) << "the second read came from memory";
}

// A file over a file keeps the file's name, text over a file deletes the file, and a file over
// text gets a fresh content-file name.
TEST_F(CacheTest, ContentKindsReplaceEachOther) {
  ASSERT_TRUE(storeBytes("k", {1, 2, 3}).success);
  const fs::path first = contentFile("k");
  ASSERT_TRUE(QVCache::isContentFileName(first.filename().string())) << first;
  EXPECT_EQ(first.parent_path(), cache->cacheDirectory());

  ASSERT_TRUE(storeBytes("k", {4, 5}).success);
  EXPECT_EQ(contentFile("k"), first) << "file over file keeps its name";
  EXPECT_EQ(platform::files::readFile(first), (Bytes{4, 5}));

  ASSERT_TRUE(storeText("k", "now text").success);
  EXPECT_FALSE(platform::files::exists(first)) << "text over file deletes the file";
  EXPECT_EQ(readOne("k").first, Value("now text"));

  ASSERT_TRUE(storeBytes("k", {6}).success);
  const fs::path second = contentFile("k");
  EXPECT_TRUE(QVCache::isContentFileName(second.filename().string()));
  EXPECT_NE(second, first) << "file over text gets a new name";
  EXPECT_EQ(readOne("k").first, Value(Bytes{6}));
}

// A null value through each of the five store entry points must remove both the entry and its
// content file and complete exactly once.
TEST_F(CacheTest, NilThroughEveryStoreRemovesTheEntry) {
  const std::vector<std::pair<const char*, std::function<void(QVCache::Completion)>>> stores = {
      {"string", [&](QVCache::Completion c) { cache->storeString(std::nullopt, "k", c); }},
      {"archive", [&](QVCache::Completion c) { cache->storeNSCodingObject(Value(), "k", c); }},
      {"json", [&](QVCache::Completion c) { cache->storeJsonObject(Value(), "k", nullptr, c); }},
      {"data", [&](QVCache::Completion c) { cache->storeData(std::nullopt, "k", c); }},
      {"general", [&](QVCache::Completion c) { cache->storeObject(Value(), "k", 0, QVCache::kDataTypeData, nullptr, c); }},
  };
  for (const auto& [name, store] : stores) {
    // Each round first stores a fresh file entry, so every variant removes an existing file.
    ASSERT_TRUE(storeBytes("k", {1}).success);
    const fs::path file = contentFile("k");
    ASSERT_EQ(cache->cachedObjectForKey("k"), Value(Bytes{1}));
    const Outcome removal = run(name, store);
    EXPECT_TRUE(removal.success) << name;
    EXPECT_EQ(removal.calls, 1) << name;
    EXPECT_TRUE(cache->cachedObjectForKey("k").isNull()) << name;
    EXPECT_FALSE(platform::files::exists(file)) << name;
  }
}

// A bean stored as JSON comes back as its own class; a plain dictionary stores fine but reading it
// fails with kNotJsonObjectCode.
TEST_F(CacheTest, JsonKeepsTheClassAndRefusesWhatIsNoBean) {
  auto city = std::make_shared<QVCity>();
  city->cityId = 7;
  city->name = "杭州";
  ASSERT_TRUE(run("a bean", [&](QVCache::Completion c) {
                cache->storeJsonObject(Value(std::static_pointer_cast<platform::Object>(city)), "city", nullptr, c);
              }).success);
  auto read = std::dynamic_pointer_cast<QVCity>(readOne("city").first.object());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->cityId, 7);
  EXPECT_EQ(read->name, "杭州");

  ASSERT_TRUE(run("a dictionary", [&](QVCache::Completion c) {
                cache->storeJsonObject(Dictionary{{"a", 1}}, "plain", nullptr, c);
              }).success);
  const auto [object, error] = readOne("plain");
  EXPECT_TRUE(object.isNull());
  EXPECT_TRUE(hasError(error, "QVErrorDomain", QVJsonUtil::kNotJsonObjectCode));
}

// Changes made after storeNSCodingObject is called (a third element, a new city name) must not
// appear in what is stored.
TEST_F(CacheTest, ContentIsTakenWhenTheStoreIsCalled) {
  auto city = std::make_shared<QVCity>();
  city->name = "before";
  Array list{1, Value(std::static_pointer_cast<platform::Object>(city))};
  bool stored = false;
  cache->storeNSCodingObject(list, "list", true, [&](bool success, QVCache::Error) { stored = success; });
  list.push_back(2);
  city->name = "after";
  ASSERT_TRUE(pumpUntil("the store", [&] { return stored; }));
  const Value read = readOne("list").first;
  ASSERT_TRUE(read.array() && read.array()->size() == 2u);
  auto readCity = std::dynamic_pointer_cast<QVCity>((*read.array())[1].object());
  ASSERT_TRUE(readCity);
  EXPECT_EQ(readCity->name, "before");
}

// The file is deleted behind the cache, so the read gets a null object with kErrorFileNotFound
// instead of empty data.
TEST_F(CacheTest, ContentFileDeletedBehindTheCacheReads4001) {
  ASSERT_TRUE(storeBytes("k", {1}).success);
  ASSERT_TRUE(platform::files::remove(contentFile("k")));
  const auto [object, error] = readOne("k");
  EXPECT_TRUE(object.isNull());
  EXPECT_TRUE(hasError(error, QVCache::kErrorDomain, QVCache::kErrorFileNotFound));
}

TEST_F(CacheTest, MemoryTakesFilesSmallerThanAThirdOfItsCapacity) {
  cache.reset();
  // With capacity 30 the limit is 10: the 9-byte value is smaller and kept in memory, the 10-byte
  // one is not, so the total cost stays 9.
  makeCache(30);
  struct Case {
    std::string key;
    size_t size;
    bool inMemory;
  };
  for (const Case& c : {Case{"nine", 9, true}, Case{"ten", 10, false}}) {
    ASSERT_TRUE(storeBytes(c.key, Bytes(c.size, 7)).success);
    EXPECT_EQ(cache->cachedObjectForKey(c.key), Value(Bytes(c.size, 7)));
    EXPECT_EQ(cache->memoryCache().objectForKey(0, c.key).has_value(), c.inMemory) << c.key;
  }
  EXPECT_EQ(cache->memoryCache().totalCost(), 9u);
}

TEST_F(CacheTest, MultiKeyReadFetchesOnlyWhatMemoryLacks) {
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(storeText(key, std::string("v") + key).success);
  // Only a is in memory before the cases below.
  cache->cachedObjectForKey("a");  // into memory
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> fetches;
  };
  // Memory alone answers a; the one missing key b uses the single-key template; c and nothing are
  // fetched together with the multi-key template, and the key that is not found maps to a null
  // value.
  const std::vector<Case> cases = {
      {{"a"}, {}},
      {{"a", "b"}, {QVCache::kFetchByKeyTemplate}},
      {{"a", "c", "nothing"}, {QVCache::kFetchByKeysTemplate}},
  };
  for (const auto& c : cases) {
    fetches.clear();
    const auto [objects, error] = readMany(c.keys);
    EXPECT_EQ(fetches, c.fetches) << c.keys.size() << " keys";
    EXPECT_FALSE(error);
    for (const auto& key : c.keys)
      EXPECT_EQ(objects.get(key), key == "nothing" ? Value() : Value("v" + key)) << key;
  }
}

TEST_F(CacheTest, EmptyKeysAndAbsentKeys) {
  // Held in a shared_ptr and filled by the completion, which reports success, an optional list of
  // failed keys and an error.
  auto removal = std::make_shared<std::tuple<bool, std::optional<std::vector<std::string>>, QVCache::Error>>();
  await("an empty key list", [&](std::function<void()> done) {
    cache->removeCachedObjectsWithKeys({}, 0, [&, done](bool ok, std::optional<std::vector<std::string>> failed,
                                                        QVCache::Error error) {
      *removal = {ok, failed, error};
      done();
    });
  });
  // An empty key list reports success with no failed list, yet still comes with kErrorInvalidKey.
  EXPECT_TRUE(std::get<0>(*removal));
  EXPECT_FALSE(std::get<1>(*removal));
  EXPECT_TRUE(hasError(std::get<2>(*removal), QVCache::kErrorDomain, QVCache::kErrorInvalidKey));

  // Removing a key that was never stored succeeds without an error.
  const Outcome absent = run("an absent key", [&](QVCache::Completion c) { cache->removeCachedObjectForKey("absent", c); });
  EXPECT_TRUE(absent.success);
  EXPECT_FALSE(absent.error);

  EXPECT_TRUE(hasError(readOne("").second, QVCache::kErrorDomain, QVCache::kErrorInvalidKey));
  EXPECT_TRUE(hasError(storeText("", "x").error, QVCache::kErrorDomain, QVCache::kErrorInvalidKey));
  // Text given with the data type is refused with kErrorInvalidData.
  EXPECT_TRUE(hasError(run("bytes as text", [&](QVCache::Completion c) {
                         cache->storeObject("text", "k", 0, QVCache::kDataTypeData, nullptr, c);
                       }).error,
                       QVCache::kErrorDomain, QVCache::kErrorInvalidData));
}

TEST_F(CacheTest, InfoOfAFileEntryHoldsItsURLAndDates) {
  ASSERT_TRUE(storeText("text", "t").success);
  // Text entries have no content file, so they have no info.
  EXPECT_FALSE(cache->cachedObjectInfoForKey("text"));

  // The creation time comes from the first data store; the second store, 60 s later, updates only
  // the modification time.
  const platform::Date created = clock->now();
  ASSERT_TRUE(storeBytes("file", {1}).success);
  advance(60.0);
  const platform::Date modified = clock->now();
  ASSERT_TRUE(storeBytes("file", {2}).success);
  auto info = cache->cachedObjectInfoForKey("file");
  ASSERT_TRUE(info);
  EXPECT_EQ(fs::path(info->get(QVCache::kURLKey).asString()).parent_path(), home / "Library" / "Caches" / "QVCache");
  EXPECT_EQ(info->get(QVCache::kCreationTimeKey), Value(created));
  EXPECT_EQ(info->get(QVCache::kModificationTimeKey), Value(modified));
}

TEST_F(CacheTest, ClearDiskLeavesAnEmptyFolderAndNoEntries) {
  ASSERT_TRUE(storeText("a", "t").success);
  ASSERT_TRUE(storeBytes("b", {1}).success);
  // Clearing the disk deletes the content files, keeps the folder, and removes every entity from
  // the store.
  cache->clearDisk();
  auto listing = platform::files::listDirectory(cache->cacheDirectory());
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->empty());
  EXPECT_EQ(cache->db()->countForFetchRequest(platform::store::FetchRequest{QVCacheEntity::kEntityName}), 0);
}

// ---- the faults the cache must not have

TEST_F(CacheTest, EachDomainAnswersItsOwnObject) {
  // The same key in domains 0 and 1 stays separate; round 0 reads from the store and round 1 from
  // memory, so memory must keep the domain too.
  ASSERT_TRUE(storeText("k", "zero", 0).success);
  ASSERT_TRUE(storeText("k", "one", 1).success);
  for (int round = 0; round < 2; ++round) {  // from the store, then from memory
    EXPECT_EQ(cache->cachedObjectForKey("k", 0), Value("zero"));
    EXPECT_EQ(cache->cachedObjectForKey("k", 1), Value("one"));
  }
  EXPECT_EQ(readMany({"k"}, 1).first.get("k"), Value("one"));
}

TEST_F(CacheTest, StoresAndRemovalsReachTheMemoryLayer) {
  ASSERT_TRUE(storeText("k", "old").success);
  ASSERT_EQ(cache->cachedObjectForKey("k"), Value("old"));
  // A read after an overwrite must return the new value, not the copy memory kept from the earlier
  // read.
  ASSERT_TRUE(storeText("k", "new").success);
  EXPECT_EQ(cache->cachedObjectForKey("k"), Value("new"));
  EXPECT_EQ(readOne("k").first, Value("new"));
  ASSERT_TRUE(run("a removal", [&](QVCache::Completion c) { cache->removeCachedObjectForKey("k", c); }).success);
  EXPECT_TRUE(cache->cachedObjectForKey("k").isNull());
  EXPECT_TRUE(readOne("k").first.isNull());
}

TEST_F(CacheTest, RemovalWithoutKeysKeepsTheListedOnes) {
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(storeText(key, key).success);
  // The removal is limited to domain 0, so this same-named key in domain 1 must survive.
  ASSERT_TRUE(storeText("b", "other domain", 1).success);
  bool removed = false;
  // Every domain-0 entry except those listed is removed.
  cache->removeCachedObjectsWithoutKeys({"a"}, 0, [&](bool ok, auto, QVCache::Error) { removed = ok; });
  ASSERT_TRUE(pumpUntil("the removal", [&] { return removed; }));
  EXPECT_EQ(cache->cachedObjectForKey("a"), Value("a"));
  EXPECT_TRUE(cache->cachedObjectForKey("b").isNull());
  EXPECT_TRUE(cache->cachedObjectForKey("c").isNull());
  EXPECT_EQ(cache->cachedObjectForKey("b", 1), Value("other domain"));
}

TEST_F(CacheTest, AMisnamedContentFileNeverReachesOutsideTheFolder) {
  const fs::path outside = cache->cacheDirectory().parent_path() / "outside";
  ASSERT_TRUE(platform::files::writeFileAtomically(outside, std::string_view("keep me")));
  // Each key gets a file entry whose stored file name is then changed to a relative path leading
  // out of the cache folder, and the change is committed.
  for (const char* key : {"removed", "stored over", "cleared"}) {
    ASSERT_TRUE(storeBytes(key, {1}).success);
    auto entries = cache->db()->fetchFromTemplateWithName(QVCache::kFetchByKeyTemplate, {{"KEY", key}, {"DOMAIN", 0}});
    ASSERT_TRUE(entries && entries->size() == 1);
    std::dynamic_pointer_cast<QVCacheEntity>(entries->front())->setData("../outside");
    ASSERT_TRUE(cache->db()->commit());
  }
  // Memory is cleared so the reads below go to the altered store entries.
  cache->clearMemory();

  // An entry whose name leaves the folder reads as a missing file, gives no info, and can still be
  // removed.
  const auto [object, error] = readOne("removed");
  EXPECT_TRUE(object.isNull());
  EXPECT_TRUE(hasError(error, QVCache::kErrorDomain, QVCache::kErrorFileNotFound));
  EXPECT_TRUE(cache->cachedObjectForKey("removed").isNull());
  EXPECT_FALSE(cache->cachedObjectInfoForKey("removed"));
  EXPECT_TRUE(run("a removal", [&](QVCache::Completion c) { cache->removeCachedObjectForKey("removed", c); }).success);

  // Storing text and then data over the altered entry must give it a proper content-file name
  // again.
  ASSERT_TRUE(storeText("stored over", "text").success);
  ASSERT_TRUE(storeBytes("stored over", {2}).success);
  EXPECT_TRUE(QVCache::isContentFileName(contentFile("stored over").filename().string()));

  // Clearing the disk removes every entry but leaves the file outside the folder untouched.
  cache->clearDisk();
  EXPECT_EQ(platform::files::readTextFile(outside), "keep me");
  EXPECT_EQ(cache->db()->countForFetchRequest(platform::store::FetchRequest{QVCacheEntity::kEntityName}), 0);
}

// A store that fails leaves nothing for a later store to save.
TEST_F(CacheTest, FailedStoreRollsItsChangesBack) {
  // Two faults are tried in turn: a trigger that aborts inserts into the entity table, and a plain
  // file put where the content folder belongs. Each fault is undone before the next store.
  const fs::path storeFile = home / "Documents" / QVCache::kStoreFileName;
  struct Fault {
    const char* name;
    std::function<void()> make;
    std::function<void()> undo;
  };
  const std::vector<Fault> faults = {
      {"a refused save",
       [&] {
         auto db = platform::store::Database::open(storeFile, platform::store::OpenFlags::ReadWrite);
         ASSERT_TRUE(db);
         ASSERT_TRUE(db->execute(R"(CREATE TRIGGER refuse BEFORE INSERT ON "QVCacheEntity"
                                    BEGIN SELECT RAISE(ABORT, 'refused'); END)"));
       },
       [&] {
         auto db = platform::store::Database::open(storeFile, platform::store::OpenFlags::ReadWrite);
         ASSERT_TRUE(db && db->execute("DROP TRIGGER refuse"));
       }},
      {"an unwritable content folder",
       [&] {
         ASSERT_TRUE(platform::files::remove(cache->cacheDirectory()));
         ASSERT_TRUE(platform::files::writeFileAtomically(cache->cacheDirectory(), std::string_view("in the way")));
       },
       [&] {
         ASSERT_TRUE(platform::files::remove(cache->cacheDirectory()));
         ASSERT_TRUE(platform::files::createDirectory(cache->cacheDirectory()));
       }},
  };
  // This first store makes sure the store file exists before the trigger fault opens it
  // separately.
  ASSERT_TRUE(storeText("warm", "up").success);  // the store file exists
  for (const auto& fault : faults) {
    fault.make();
    const Outcome failed = storeBytes("failed", {1});
    EXPECT_FALSE(failed.success) << fault.name;
    EXPECT_TRUE(failed.error) << fault.name;
    fault.undo();
    // The later store is text, so it commits without a content file. It must not save the failed
    // entry, it must leave no pending changes, and the folder must end up empty.
    ASSERT_TRUE(storeText("later", fault.name).success) << fault.name;
    EXPECT_EQ(cache->db()->countForTemplateWithName(QVCache::kFetchByKeyTemplate, {{"KEY", "failed"}, {"DOMAIN", 0}}), 0)
        << fault.name << ": the failed entry was saved by the later store";
    EXPECT_FALSE(cache->db()->managedObjectContext()->hasChanges()) << fault.name;
    auto listing = platform::files::listDirectory(cache->cacheDirectory());
    EXPECT_TRUE(listing && listing->empty()) << fault.name << ": no content file is left behind";
  }
}

// A folder at the store file's path keeps the store from opening, yet every call must still
// complete, failing with kErrorNoContext.
TEST_F(CacheTest, AStoreThatCannotBeOpenedStillCompletes) {
  cache.reset();
  // A folder where the store file belongs: it can neither be opened nor replaced.
  const fs::path storeFile = home / "Documents" / QVCache::kStoreFileName;
  ASSERT_TRUE(platform::files::remove(storeFile));
  ASSERT_TRUE(platform::files::createDirectory(storeFile));
  makeCache(QVCache::kSharedMemoryCapacity);
  const Outcome stored = storeText("k", "v");
  EXPECT_FALSE(stored.success);
  EXPECT_TRUE(hasError(stored.error, QVDatabase::kErrorDomain, QVDatabase::kErrorNoContext));
  EXPECT_TRUE(hasError(readOne("k").second, QVDatabase::kErrorDomain, QVDatabase::kErrorNoContext));
  EXPECT_TRUE(cache->cachedObjectForKey("k").isNull());
  EXPECT_FALSE(run("a removal", [&](QVCache::Completion c) { cache->removeCachedObjectForKey("k", c); }).success);
}

TEST_F(CacheTest, MemoryWarningEmptiesTheMemoryLayer) {
  ASSERT_TRUE(storeText("k", "v").success);
  cache->cachedObjectForKey("k");
  ASSERT_EQ(cache->memoryCache().count(), 1u);
  // Posting the notification empties the memory layer before post returns, since the count is
  // checked straight after.
  platform::NotificationCenter::defaultCenter().post(QVCache::kMemoryWarningNotification);
  EXPECT_EQ(cache->memoryCache().count(), 0u);
}

}  // namespace
