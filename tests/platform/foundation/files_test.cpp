/*
 * Exercises the files helpers against a real filesystem, with each test working inside a fresh
 * folder made by the FilesTest fixture and checking results through std::filesystem and stat.
 * Failures come back as an empty result, and an optional Error out-parameter carries the POSIX
 * domain with the errno value as its code. ScopedEnv sets environment variables for one scope so
 * the AppHome cases can steer how the root is chosen. Platform-wide state is reset in TearDown,
 * and each AppHome root case resets AppHome before reading it.
 */
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A fresh folder per test under $KUVARO_HOME_FOR_TESTS_ROOT (else /tmp), removed afterwards.
class FilesTest : public ::testing::Test {
 protected:
  // An empty KUVARO_HOME_FOR_TESTS_ROOT counts as unset, so the parent falls back to /tmp. The
  // parent is created before the unique child is made inside it, and a failed ASSERT here stops
  // the test before its body runs.
  void SetUp() override {
    const char* env = ::getenv("KUVARO_HOME_FOR_TESTS_ROOT");
    fs::path parent = env && *env ? fs::path(env) : fs::path("/tmp");
    ASSERT_TRUE(files::createDirectory(parent));
    auto made = files::createUniqueDirectory(parent, "files-test-");
    ASSERT_TRUE(made);
    dir_ = *made;
  }
  // Platform-wide state is reset first, since the AppHome tests point it at paths inside dir_, and
  // only then is the folder removed. The error_code overload keeps a failed removal from throwing
  // out of TearDown.
  void TearDown() override {
    platform::resetAllForTesting();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Lists only the direct entries, as a set so the comparison ignores iteration order. Tests use
  // it to prove that no temporary or stray files were left beside the target.
  std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  // Masking with 0777 keeps only the permission bits and drops the file-type bits, so results
  // compare directly to 0600, 0644 or 0700. A failed stat is reported as a test failure and leaves
  // the zeroed mode.
  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  // The per-test folder; every path a test touches is built under it.
  fs::path dir_;
};

// Sets (or clears) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is saved before any change. A null value unsets the variable rather than setting
  // it to empty, which lets the AppHome cases tell an unset variable from an empty one.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it had none, so one loop iteration's
  // settings do not carry into the next.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the caller's string must outlive the object; the tests pass
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Every name that is accepted must map to a direct child of dir_, with its filename exactly as
// given.
TEST_F(FilesTest, SafeChildPathRefusesNamesThatLeaveTheFolder) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // The cases trace the rule. An empty name, a dot name, any slash, an embedded NUL and a 256-byte
  // name are refused. A 255-byte name, names merely containing or starting with dots, and
  // non-ASCII UTF-8 are all accepted.
  const Case cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {"../secret", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {"trailing/", false},
      {std::string("a\0b", 3), false},
      {std::string(256, 'x'), false},
      {std::string(255, 'x'), true},
      {"20150630123456.png", true},
      {"a..b", true},
      {"..hidden", true},
      {"注册照片.jpg", true},
  };
  for (const Case& c : cases) {
    auto p = files::safeChildPath(dir_, c.name);
    // The size is printed because the NUL and long cases show poorly as text.
    EXPECT_EQ(p.has_value(), c.accepted) << "name of " << c.name.size() << " bytes: " << c.name;
    if (p) {
      EXPECT_EQ(p->parent_path(), dir_);
      EXPECT_EQ(p->filename().string(), c.name);
    }
  }
}

TEST_F(FilesTest, ReadingWhatIsNotAReadableFileAnswersNothing) {
  Error error;
  EXPECT_FALSE(files::readFile(dir_ / "missing.log", &error));
  EXPECT_EQ(error.domain, kPosixErrorDomain);
  EXPECT_EQ(error.code, ENOENT);

  EXPECT_FALSE(files::readFile(dir_, &error));
  EXPECT_EQ(error.code, EISDIR);

  // An empty file must come back as a present but empty value, which keeps it distinct from the
  // failures above.
  ASSERT_TRUE(files::writeFileAtomically(dir_ / "empty", std::string_view{}));
  auto empty = files::readFile(dir_ / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(FilesTest, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFiles) {
  fs::path file = dir_ / "rsa_public_key.pem";
  ASSERT_TRUE(files::writeFileAtomically(file, std::string_view("old"), files::Protection::Private));
  Bytes content(100000);
  // The cast wraps modulo 256; for example, i = 40 gives 280, which is stored as 24. The content
  // therefore varies, and a partial or shifted copy would not compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(files::writeFileAtomically(file, content, files::Protection::Private));

  EXPECT_EQ(files::readFile(file), content);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(names(dir_), std::set<std::string>{"rsa_public_key.pem"});

  // Without a Protection argument, the file is expected to get mode 0644.
  ASSERT_TRUE(files::writeFileAtomically(dir_ / "page.html", std::string_view("<p>")));
  EXPECT_EQ(modeOf(dir_ / "page.html"), 0644u);
  EXPECT_EQ(files::readTextFile(dir_ / "page.html"), "<p>");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesNothingBehind) {
  // Into a missing folder: nothing is created.
  Error error;
  // The parent folder does not exist, so the write fails with ENOENT.
  EXPECT_FALSE(files::writeFileAtomically(dir_ / "no" / "file", std::string_view("x"),
                                          files::Protection::Normal, &error));
  EXPECT_EQ(error.code, ENOENT);
  // Over a folder: the rename fails and the temporary file is removed.
  ASSERT_TRUE(files::createDirectory(dir_ / "taken"));
  // The target is a directory, so replacing it fails. The checks that follow confirm the directory
  // survives and that no temporary file is left beside it.
  EXPECT_FALSE(files::writeFileAtomically(dir_ / "taken", std::string_view("x")));
  EXPECT_TRUE(files::isDirectory(dir_ / "taken"));
  EXPECT_EQ(names(dir_), std::set<std::string>{"taken"});
}

TEST_F(FilesTest, CreateDirectoryMakesParentsAndRefusesAFileInTheWay) {
  fs::path deep = dir_ / "Library" / "Kuvaro" / "db" / "QVCache";
  EXPECT_TRUE(files::createDirectory(deep, files::Protection::Private));
  EXPECT_TRUE(files::isDirectory(deep));
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_TRUE(files::createDirectory(deep));  // already there

  ASSERT_TRUE(files::writeFileAtomically(dir_ / "blocker", std::string_view("x")));
  Error error;
  // A regular file at the path, or above it as a would-be parent, makes creation fail. The file is
  // neither replaced nor turned into a directory.
  EXPECT_FALSE(files::createDirectory(dir_ / "blocker", files::Protection::Normal, &error));
  EXPECT_FALSE(files::createDirectory(dir_ / "blocker" / "below", files::Protection::Normal, &error));
  EXPECT_FALSE(files::isDirectory(dir_ / "blocker"));
}

TEST_F(FilesTest, MoveRefusesAnExistingDestinationAndRemoveTakesWholeTrees) {
  ASSERT_TRUE(files::writeFileAtomically(dir_ / "a", std::string_view("A")));
  ASSERT_TRUE(files::writeFileAtomically(dir_ / "b", std::string_view("B")));
  Error error;
  // Unlike a plain POSIX rename, move fails with EEXIST when the destination exists, and b keeps
  // its content.
  EXPECT_FALSE(files::move(dir_ / "a", dir_ / "b", &error));
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_EQ(files::readTextFile(dir_ / "b"), "B");

  EXPECT_TRUE(files::move(dir_ / "a", dir_ / "c"));
  EXPECT_FALSE(files::exists(dir_ / "a"));
  EXPECT_EQ(files::readTextFile(dir_ / "c"), "A");
  // a was already moved away above, so moving it again fails with ENOENT.
  EXPECT_FALSE(files::move(dir_ / "a", dir_ / "d", &error));
  EXPECT_EQ(error.code, ENOENT);

  ASSERT_TRUE(files::createDirectory(dir_ / "tree" / "sub"));
  ASSERT_TRUE(files::writeFileAtomically(dir_ / "tree" / "sub" / "f", std::string_view("f")));
  // remove deletes a non-empty tree. Removing it a second time fails with ENOENT rather than
  // counting as success.
  EXPECT_TRUE(files::remove(dir_ / "tree"));
  EXPECT_FALSE(files::exists(dir_ / "tree"));
  EXPECT_FALSE(files::remove(dir_ / "tree", &error));
  EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FilesTest, ListDirectoryGivesSortedEntriesWithSizesAndDates) {
  ASSERT_TRUE(files::writeFileAtomically(dir_ / "b.log", std::string_view("12345")));
  ASSERT_TRUE(files::writeFileAtomically(dir_ / "a.log", std::string_view("1")));
  ASSERT_TRUE(files::createDirectory(dir_ / "CrashLog"));
  // A link to a missing target is still listed and reported as a symlink, not dropped. The
  // expected order puts uppercase CrashLog before a.log, which matches a byte-wise name sort.
  fs::create_symlink(dir_ / "missing-target", dir_ / "dangling");

  auto list = files::listDirectory(dir_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].name, "CrashLog");
  EXPECT_TRUE((*list)[0].isDirectory);
  EXPECT_EQ((*list)[1].name, "a.log");
  EXPECT_EQ((*list)[1].size, 1u);
  EXPECT_EQ((*list)[2].name, "b.log");
  EXPECT_EQ((*list)[2].size, 5u);
  EXPECT_TRUE((*list)[2].isRegularFile);
  EXPECT_EQ((*list)[2].path, dir_ / "b.log");
  EXPECT_EQ((*list)[3].name, "dangling");
  EXPECT_TRUE((*list)[3].isSymlink);
  for (const auto& info : *list) {
    // The bound only proves that both dates were filled in from real timestamps rather than left
    // at zero.
    EXPECT_GT(info.creationDate.secondsSince1970, 1.4e9) << info.name;
    EXPECT_GT(info.modificationDate.secondsSince1970, 1.4e9) << info.name;
  }

  Error error;
  EXPECT_FALSE(files::listDirectory(dir_ / "nothing", &error));
  EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FilesTest, UniqueFilesAreNewPrivateAndKeepTheirNameParts) {
  auto a = files::createUniqueFile(dir_, "register_", ".body");
  auto b = files::createUniqueFile(dir_, "register_", ".body");
  ASSERT_TRUE(a && b);
  // Two calls with the same prefix and suffix must give different paths.
  EXPECT_NE(*a, *b);
  for (const fs::path& p : {*a, *b}) {
    EXPECT_EQ(p.parent_path(), dir_);
    // rfind starting at position 0 checks that the name begins with the prefix.
    EXPECT_EQ(p.filename().string().rfind("register_", 0), 0u);
    EXPECT_EQ(p.extension(), ".body");
    EXPECT_EQ(modeOf(p), 0600u);
    // Each new file exists and is empty, not merely reserved as a name.
    EXPECT_EQ(files::readFile(p), Bytes{});
  }
  // A prefix or suffix containing a slash could point outside dir_, and any such call fails.
  EXPECT_FALSE(files::createUniqueFile(dir_, "../escape"));
  EXPECT_FALSE(files::createUniqueFile(dir_, "x", "/y"));
  EXPECT_FALSE(files::createUniqueDirectory(dir_, "a/b"));
}

TEST_F(FilesTest, AppHomeCreatesItsFoldersOnDemand) {
  fs::path root = dir_ / "home";
  // The root does not exist yet; the first accessor call must create it.
  AppHome::setRootForTesting(root);
  EXPECT_FALSE(files::exists(root));

  EXPECT_EQ(AppHome::caches(), root / "Library" / "Caches");
  EXPECT_EQ(AppHome::documents(), root / "Documents");
  EXPECT_EQ(AppHome::preferences(), root / "Library" / "Preferences");
  EXPECT_EQ(AppHome::temporary(), root / "tmp");
  // Each accessor creates its folder on demand, and the root itself is created with mode 0700.
  for (const char* sub : {"Documents", "Library", "Library/Caches", "Library/Preferences", "tmp"})
    EXPECT_TRUE(files::isDirectory(root / sub)) << sub;
  EXPECT_EQ(modeOf(root), 0700u);

  // Temporary files are created inside AppHome::temporary().
  auto temp = files::createTemporaryFile("recoversound", ".mp3");
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->parent_path(), root / "tmp");
}

TEST_F(FilesTest, AppHomeRootFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> kuvaroHome;
    std::optional<std::string> xdgDataHome;
    fs::path expected;
  };
  const std::string d = dir_.string();
  // The cases trace the order of precedence. A non-empty KUVARO_HOME is used as it stands.
  // Otherwise an absolute XDG_DATA_HOME gets kuvaro appended. An empty KUVARO_HOME and a relative
  // XDG_DATA_HOME are both ignored, falling back to HOME/.local/share/kuvaro.
  const Case cases[] = {
      {d + "/explicit", d + "/xdg", dir_ / "explicit"},
      {std::nullopt, d + "/xdg", dir_ / "xdg" / "kuvaro"},
      {"", "relative/xdg", dir_ / ".local" / "share" / "kuvaro"},
      {std::nullopt, std::nullopt, dir_ / ".local" / "share" / "kuvaro"},
  };
  // An absent optional becomes nullptr, so ScopedEnv unsets the variable instead of setting it
  // empty.
  auto cstr = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
  for (const Case& c : cases) {
    ScopedEnv home("KUVARO_HOME", cstr(c.kuvaroHome));
    ScopedEnv xdg("XDG_DATA_HOME", cstr(c.xdgDataHome));
    // HOME is pointed at dir_ in every case, so the fallback root lands inside the test folder.
    ScopedEnv user("HOME", d.c_str());
    // The reset comes after the environment is set and before root(), so each case chooses its
    // root anew.
    AppHome::resetForTesting();
    EXPECT_EQ(AppHome::root(), c.expected);
    EXPECT_TRUE(files::isDirectory(c.expected));
  }
}

}  // namespace
