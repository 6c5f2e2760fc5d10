/*
 * Tests the persistent key-value store UserDefaults against a real preferences file in a throwaway
 * home directory. SetUp makes a unique directory under KUVARO_HOME_FOR_TESTS_ROOT, or /tmp when
 * that is unset or empty, resets platform state and points AppHome at it; TearDown clears the log
 * sink, resets again and deletes the directory. reopened() drops the shared instance so the next
 * standard() loads from disk, as a new process would. Tests cover round trips of each type,
 * missing and wrongly typed keys, conversions, corrupt files, atomic writes, registered fallbacks,
 * refused values and concurrent writers.
 */
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* env = ::getenv("KUVARO_HOME_FOR_TESTS_ROOT");
    fs::path parent = env && *env ? fs::path(env) : fs::path("/tmp");
    ASSERT_TRUE(files::createDirectory(parent));
    auto made = files::createUniqueDirectory(parent, "defaults-test-");
    ASSERT_TRUE(made);
    home_ = *made;
    // Reset before setting the root, so no instance built for an earlier home carries over.
    platform::resetAllForTesting();
    AppHome::setRootForTesting(home_);
  }
  void TearDown() override {
    // A test's sink may capture its locals by reference, so any sink left installed is removed.
    log::setSink(nullptr);
    platform::resetAllForTesting();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during TearDown.
    fs::remove_all(home_, ec);
  }

  // Where the store is expected to write, relative to the test home.
  fs::path file() const { return home_ / "Library" / "Preferences" / "defaults.plist"; }

  // A new process's view of the same home.
  std::shared_ptr<UserDefaults> reopened() {
    UserDefaults::resetForTesting();
    return UserDefaults::standard();
  }

  fs::path home_;
};

TEST_F(UserDefaultsTest, EveryTypeSurvivesANewInstance) {
  const Bytes archive{0x62, 0x70, 0x00, 0xFF, 0x10};
  const Date leftAt{1435647600};  // whole seconds: what the file keeps
  const Value nested = Dictionary{{"rids", Array{Value("A000000333"), Value(3)}},
                                  {"checked", true}};
  {
    auto defaults = UserDefaults::standard();
    defaults->setString("kUserDefaultLoginUserName", "商户 001");
    defaults->setInteger("kUserDefaultGuideViewMaxCountTokenhome", 3);
    // 1 << 40 is 1099511627776, beyond 32 bits, so any truncation to a 32-bit int would show.
    defaults->setInteger("big", int64_t{1} << 40);
    // 31.25 and -0.125 are exact binary fractions, so exact equality must hold after the round
    // trip.
    defaults->setFloat("latitude", 31.25f);
    defaults->setDouble("ratio", -0.125);
    defaults->setBool("kUserDefaultsUserGuideShown", true);
    defaults->setDate("kUserDefaultsLastEnterBackgroundTime", leftAt);
    defaults->setBytes("kUserDefaultMasterKeyKey", archive);
    EXPECT_TRUE(defaults->setValue("nested", nested));
  }
  auto defaults = reopened();
  EXPECT_EQ(defaults->stringForKey("kUserDefaultLoginUserName"), "商户 001");
  EXPECT_EQ(defaults->integerForKey("kUserDefaultGuideViewMaxCountTokenhome"), 3);
  EXPECT_EQ(defaults->integerForKey("big"), int64_t{1} << 40);
  EXPECT_EQ(defaults->floatForKey("latitude"), 31.25f);
  EXPECT_EQ(defaults->doubleForKey("ratio"), -0.125);
  EXPECT_TRUE(defaults->boolForKey("kUserDefaultsUserGuideShown"));
  EXPECT_EQ(defaults->dateForKey("kUserDefaultsLastEnterBackgroundTime"), leftAt);
  EXPECT_EQ(defaults->bytesForKey("kUserDefaultMasterKeyKey"), archive);
  EXPECT_EQ(defaults->objectForKey("nested"), nested);
  // dictionaryForKey answers the same contents as the nested Value's dictionary.
  EXPECT_EQ(defaults->dictionaryForKey("nested"), *nested.dictionary());

  // The file may hold reader keys: only the owner reads it.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the owner's read and write bits: mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, MissingKeysAnswerEmpty) {
  auto defaults = UserDefaults::standard();
  // Reading through a fresh store never creates the file.
  EXPECT_FALSE(files::exists(file()));
  EXPECT_FALSE(defaults->hasKey("kUserDefaultLoginUserName"));
  EXPECT_EQ(defaults->stringForKey("kUserDefaultLoginUserName"), std::nullopt);
  // The second argument is the fallback answered for a missing key.
  EXPECT_EQ(defaults->stringForKey("kUserDefaultLoginUserName", ""), "");
  EXPECT_EQ(defaults->integerForKey("count"), 0);
  EXPECT_EQ(defaults->doubleForKey("latitude"), 0.0);
  EXPECT_FALSE(defaults->boolForKey("kUserDefaultsUserGuideShown"));
  EXPECT_EQ(defaults->dateForKey("time"), std::nullopt);
  EXPECT_EQ(defaults->bytesForKey("kUserDefaultRidsKey"), std::nullopt);
  EXPECT_EQ(defaults->arrayForKey("list"), std::nullopt);
  EXPECT_TRUE(defaults->objectForKey("anything").isNull());
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());

  // A key of another type answers the typed getters as missing.
  defaults->setBytes("blob", Bytes{1});
  EXPECT_EQ(defaults->stringForKey("blob"), std::nullopt);
  EXPECT_EQ(defaults->dateForKey("blob"), std::nullopt);
  EXPECT_EQ(defaults->integerForKey("blob"), 0);
}

TEST_F(UserDefaultsTest, NumbersAndTextsConvertLikeThePlatform) {
  auto defaults = UserDefaults::standard();
  defaults->setInteger("n", 42);
  defaults->setString("s", "17");
  defaults->setBool("b", true);
  // 42 reads as "42", "17" as 17, true as 1, and a non-zero integer as true.
  EXPECT_EQ(defaults->stringForKey("n"), "42");
  EXPECT_EQ(defaults->integerForKey("s"), 17);
  EXPECT_EQ(defaults->integerForKey("b"), 1);
  EXPECT_TRUE(defaults->boolForKey("n"));
}

// Each content is written as the file, and then a reopened store must answer empty, log at least
// one warning, and keep the unreadable bytes in defaults.plist.corrupt. Cases include empty text,
// truncated XML and a well-formed plist whose root is an array.
TEST_F(UserDefaultsTest, CorruptFileAnswersEmptyAndIsSetAside) {
  const std::string cases[] = {
      "not a property list",
      "",
      std::string("\0\xff\xfe<plist", 9),
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>x",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
  };
  AppHome::preferences();
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    ASSERT_TRUE(files::writeFileAtomically(file(), std::string_view(content)));
    std::vector<std::string> warnings;
    std::mutex m;
    // The sink may be called from any thread, so it locks before appending; only Warning and above
    // count.
    log::setSink([&](log::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(m);
      if (level >= log::Level::Warning) warnings.emplace_back(message);
    });
    auto defaults = reopened();
    // Removed before the loop iteration ends and the locals it captures go away.
    log::setSink(nullptr);

    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_FALSE(warnings.empty());
    fs::path aside = file();
    aside += ".corrupt";
    EXPECT_EQ(files::readTextFile(aside), content);

    // The store works again from scratch.
    defaults->setString("kUserDefaultLoginUserName", "m1");
    EXPECT_EQ(reopened()->stringForKey("kUserDefaultLoginUserName"), "m1");
  }
}

TEST_F(UserDefaultsTest, WritesAreAtomicAndSkipUnchangedValues) {
  auto defaults = UserDefaults::standard();
  // Twenty writes over five keys leave key(i % 5) holding its last i: key4 ends at 19, and key0 at
  // 15 until it is removed.
  for (int i = 0; i < 20; ++i) defaults->setInteger("key" + std::to_string(i % 5), i);
  defaults->removeObject("key0");
  EXPECT_TRUE(defaults->synchronize());

  auto list = files::listDirectory(file().parent_path());
  ASSERT_TRUE(list);
  // After synchronize only the plist itself remains, with no temporary file left beside it.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "defaults.plist");
  EXPECT_FALSE(reopened()->hasKey("key0"));
  EXPECT_EQ(UserDefaults::standard()->integerForKey("key4"), 19);

  // Setting what is already stored writes nothing: the file is not replaced.
  defaults = UserDefaults::standard();
  struct stat before {}, after {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  defaults->setInteger("key4", 19);
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  // The same inode means the file was not replaced, so nothing was written.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Registered values answer the getters and appear in dictionaryRepresentation, but a stored value
// wins over them.
TEST_F(UserDefaultsTest, RegisteredDefaultsAreFallbacksAndNotPersisted) {
  auto defaults = UserDefaults::standard();
  defaults->registerDefaults(Dictionary{{"kUserDefaultsUserGuideShown", false}, {"volume", 8}});
  defaults->setBool("kUserDefaultsUserGuideShown", true);
  EXPECT_TRUE(defaults->boolForKey("kUserDefaultsUserGuideShown"));
  EXPECT_EQ(defaults->integerForKey("volume"), 8);
  EXPECT_EQ(defaults->dictionaryRepresentation(),
            (Dictionary{{"kUserDefaultsUserGuideShown", true}, {"volume", 8}}));

  defaults->removeObject("kUserDefaultsUserGuideShown");
  EXPECT_FALSE(defaults->boolForKey("kUserDefaultsUserGuideShown"));  // the registered value

  auto fresh = reopened();
  // volume was only registered, and registrations do not survive a reopened store.
  EXPECT_FALSE(fresh->hasKey("volume"));
}

TEST_F(UserDefaultsTest, ValuesWithoutAPropertyListFormAreRefusedAndBlockNothing) {
  auto defaults = UserDefaults::standard();
  defaults->setString("k", "kept");
  // Each refused set answers false and leaves "k" as "kept": a null inside an array, NaN,
  // infinity, invalid UTF-8, a control character, a date of 1e13 seconds, and an invalid key.
  EXPECT_FALSE(defaults->setValue("k", Array{Value(1), Value()}));
  EXPECT_FALSE(defaults->setValue("k", Dictionary{{"x", std::nan("")}}));
  EXPECT_FALSE(defaults->setDouble("k", INFINITY));
  EXPECT_FALSE(defaults->setString("k", "\xff\xfe"));
  EXPECT_FALSE(defaults->setString("k", "bell\x07"));
  EXPECT_FALSE(defaults->setDate("k", Date{1e13}));
  EXPECT_FALSE(defaults->setString("\xff", "bad key"));
  EXPECT_EQ(defaults->stringForKey("k"), "kept");

  // Later writes still reach the file.
  EXPECT_TRUE(defaults->setString("after", "ok"));
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_TRUE(defaults->setValue("k", Value()));  // null removes
  auto fresh = reopened();
  EXPECT_FALSE(fresh->hasKey("k"));
  EXPECT_EQ(fresh->stringForKey("after"), "ok");
}

// Four threads each write ten distinct keys and read each back at once; all 40 keys must reach the
// file.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  auto defaults = UserDefaults::standard();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([defaults, t] {
      for (int i = 0; i < 10; ++i) {
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        defaults->setInteger(key, t * 100 + i);
        EXPECT_EQ(defaults->integerForKey(key), t * 100 + i);
      }
    });
  }
  for (auto& th : threads) th.join();

  auto fresh = reopened();
  EXPECT_EQ(fresh->dictionaryRepresentation().size(), 40u);
  // Thread 3's last key holds 3 * 100 + 9 = 309.
  EXPECT_EQ(fresh->integerForKey("t3-9"), 309);
}

}  // namespace
