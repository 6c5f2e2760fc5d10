/*
 * Resolves the app's home folder tree and creates each folder when it is asked for. Alongside it
 * sit small POSIX file helpers that report failure as false or nullopt and fill an optional Error
 * from errno. The root is chosen once under a mutex, from a test override or the environment, and
 * cached until resetForTesting. Each folder accessor builds on root() or library() and passes its
 * path through ensured(), which creates the folder and its parents with private mode. Writes go
 * through writeAtomically, which stages the data in a hidden temporary file beside the target and
 * renames it into place. The unique-name helpers fill mkostemp-style templates made by
 * templateBuffer.
 */
#include "platform/foundation/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Tag under which folder-creation problems are logged.
constexpr std::string_view kFilesTag = "files";
// Largest single name safeChildPath accepts, in bytes; it matches the per-name limit of common
// Linux file systems.
constexpr size_t kMaxNameBytes = 255;

// Does nothing when the caller passed no Error. Otherwise it composes text such as "cannot read
// /a/b: No such file or directory" from the action, the path and the system message for code, and
// stores code as the Error code in the POSIX domain.
void fail(Error* error, int code, std::string_view what, const fs::path& path) {
  if (!error) return;
  std::string text(what);
  text += " ";
  text += path.string();
  text += ": ";
  text += std::system_category().message(code);
  *error = Error::withDescription(std::string(kPosixErrorDomain), code, std::move(text));
}

// fchmod applies these bits exactly, while mkdir's bits are further masked by the process umask.
mode_t fileMode(files::Protection p) { return p == files::Protection::Private ? 0600 : 0644; }
mode_t folderMode(files::Protection p) { return p == files::Protection::Private ? 0700 : 0755; }

// Whole seconds plus nanoseconds as a fraction: tv_sec 10 and tv_nsec 500000000 give 10.5; the
// stat overload below does the same.
Date toDate(const struct statx_timestamp& t) {
  return Date{static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9};
}
Date toDate(const struct timespec& t) {
  return Date{static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9};
}

// Loops because write may store fewer bytes than asked. It retries on EINTR and returns false on
// any other error, leaving errno for the caller; a size of 0 writes nothing and succeeds.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A name part that may be placed into a file name template.
bool isPlainNamePart(std::string_view part) {
  // '/' would add a folder level, and NUL would cut the name short once the path reaches a C call.
  return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

// mkostemp and mkdtemp rewrite the trailing X characters in place, so they need a mutable,
// NUL-terminated copy rather than the path's own string.
std::vector<char> templateBuffer(const fs::path& p) {
  const std::string& s = p.native();
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  return buf;
}

// ---- the home root ----

struct HomeState {
  Mutex mutex;
  // Set by setRootForTesting; when present, it wins over resolved.
  std::optional<fs::path> testRoot GUARDED_BY(mutex);
  // Result of resolveRoot, computed on the first root() call and kept until resetForTesting.
  std::optional<fs::path> resolved GUARDED_BY(mutex);
};

HomeState& homeState() {
  // Created once, never destroyed, and registered with keptInstance together with resetForTesting.
  static HomeState* const state = keptInstance(new HomeState, "AppHome", &AppHome::resetForTesting);
  return *state;
}

// Prefers a non-empty HOME. Otherwise it asks the password database for the current user's home
// through reentrant getpwuid_r with a 16 KiB buffer, and gives an empty path when both fail.
fs::path userHome() {
  if (const char* home = ::getenv("HOME"); home && *home) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// Takes the first usable of: the app's own home variable as given, an absolute XDG_DATA_HOME plus
// the app folder, HOME/.local/share plus the app folder, and finally a folder in the system temp
// directory whose name ends in the user id, e.g. "-1000" for uid 1000.
fs::path resolveRoot() {
  if (const char* env = ::getenv("KUVARO_HOME"); env && *env) return env;
  // The base-directory rule only accepts absolute paths here.
  if (const char* xdg = ::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "kuvaro";
  fs::path home = userHome();
  if (!home.empty()) return home / ".local" / "share" / "kuvaro";
  return fs::temp_directory_path() / ("kuvaro-" + std::to_string(::getuid()));
}

// A creation failure is only logged and the path is returned either way, so callers always get a
// location; a later file call there fails with its own error.
fs::path ensured(fs::path folder) {
  Error error;
  if (!files::createDirectory(folder, files::Protection::Private, &error))
    log::warning(kFilesTag, "cannot create folder: " + error.localizedDescription());
  return folder;
}

}  // namespace

fs::path AppHome::root() {
  fs::path root;
  {
    HomeState& s = homeState();
    MutexLock lock(s.mutex);
    if (s.testRoot) {
      root = *s.testRoot;
    } else {
      if (!s.resolved) s.resolved = resolveRoot();
      root = *s.resolved;
    }
  }
  return ensured(std::move(root));
}

// Because accessors build on each other, one caches() call ensures root, then Library, then
// Library/Caches.
fs::path AppHome::documents() { return ensured(root() / "Documents"); }
fs::path AppHome::library() { return ensured(root() / "Library"); }
fs::path AppHome::caches() { return ensured(library() / "Caches"); }
fs::path AppHome::preferences() { return ensured(library() / "Preferences"); }
fs::path AppHome::temporary() { return ensured(root() / "tmp"); }

// Takes effect on the next root() call; paths already handed out still point at the old root.
void AppHome::setRootForTesting(fs::path root) {
  HomeState& s = homeState();
  MutexLock lock(s.mutex);
  s.testRoot = std::move(root);
}

// Also drops the cached resolution, so the environment is read again on the next root() call.
void AppHome::resetForTesting() {
  HomeState& s = homeState();
  MutexLock lock(s.mutex);
  s.testRoot.reset();
  s.resolved.reset();
}

namespace files {

// Checks emptiness, the two dot names and length, then '/' or NUL. For example, "a/b" and ".."
// give nullopt, while "..a" passes as an ordinary name.
std::optional<fs::path> safeChildPath(const fs::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return std::nullopt;
  if (!isPlainNamePart(name)) return std::nullopt;
  return folder / fs::path(std::string(name));
}

// lstat does not follow a final link, so a dangling link still counts as existing.
bool exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder counts as a folder.
bool isDirectory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Recurses on the parent first, so missing ancestors are created from the top down with the same
// protection.
bool createDirectory(const fs::path& path, Protection protection, Error* error) {
  if (path.empty()) {
    fail(error, ENOENT, "cannot create folder", path);
    return false;
  }
  if (isDirectory(path)) return true;
  // A trailing slash leaves an empty filename, so "/a/b/" is handled as "/a/b", whose parent is
  // "/a".
  fs::path target = path.has_filename() ? path : path.parent_path();
  fs::path parent = target.parent_path();
  // parent != target stops recursion at the root, whose parent is itself; an empty parent means a
  // bare relative name with nothing above it to create.
  if (!parent.empty() && parent != target && !isDirectory(parent)) {
    if (!createDirectory(parent, protection, error)) return false;
  }
  if (::mkdir(target.c_str(), folderMode(protection)) == 0) return true;
  int code = errno;
  if (code == EEXIST && isDirectory(target)) return true;  // made by someone else meanwhile
  // EEXIST where no folder stands means a file holds the name, so it is reported as ENOTDIR.
  fail(error, code == EEXIST ? ENOTDIR : code, "cannot create folder", target);
  return false;
}

bool remove(const fs::path& path, Error* error) {
  // Checked with lstat first because remove_all succeeds quietly on a missing path; remove_all
  // removes a link itself, not its target.
  if (!files::exists(path)) {
    fail(error, ENOENT, "cannot remove", path);
    return false;
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    fail(error, ec.value(), "cannot remove", path);
    return false;
  }
  return true;
}

bool move(const fs::path& from, const fs::path& to, Error* error) {
  // RENAME_NOREPLACE refuses an existing destination in the same step as the rename. EINVAL or
  // ENOSYS mean the flag is unsupported, which leads to a check-then-rename fallback; EXDEV from
  // either rename leads to copy-and-remove.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int code = errno;
  if (code == EINVAL || code == ENOSYS) {
    // The file system cannot refuse an existing destination by itself.
    if (!files::exists(from)) {
      fail(error, ENOENT, "cannot move", from);
      return false;
    }
    if (files::exists(to)) {
      fail(error, EEXIST, "cannot move to", to);
      return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    code = errno;
  }
  if (code == EXDEV) {
    if (files::exists(to)) {
      fail(error, EEXIST, "cannot move to", to);
      return false;
    }
    std::error_code ec;
    // Copies the tree with links kept as links; a partial copy is removed before reporting, and
    // the source is removed only after a full copy.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove_all(to, ignored);
      fail(error, ec.value(), "cannot move to", to);
      return false;
    }
    fs::remove_all(from, ec);
    return true;
  }
  fail(error, code, "cannot move", from);
  return false;
}

std::optional<Bytes> readFile(const fs::path& path, Error* error) {
  // Reads until read returns 0 instead of trusting fstat's size, so files whose size is 0 or
  // changing are still read whole; the size only presizes the buffer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, errno, "cannot read", path);
    return std::nullopt;
  }
  struct stat st {};
  // open with O_RDONLY succeeds on a folder, so a folder is refused here with EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fail(error, EISDIR, "cannot read", path);
    return std::nullopt;
  }
  Bytes out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which could change it.
      int code = errno;
      ::close(fd);
      fail(error, code, "cannot read", path);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

// Copies the bytes into the string unchanged; no text encoding is checked.
std::optional<std::string> readTextFile(const fs::path& path, Error* error) {
  auto bytes = readFile(path, error);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

namespace {

bool writeAtomically(const fs::path& path, const uint8_t* data, size_t size, Protection protection,
                     Error* error) {
  std::string base = path.filename().native();
  // A path ending in "/", "." or ".." names no file to replace.
  if (base.empty() || base == "." || base == "..") {
    fail(error, EINVAL, "cannot write", path);
    return false;
  }
  fs::path dir = path.parent_path();
  // A bare name is written in the current folder, and that folder is the one synced after the
  // rename.
  if (dir.empty()) dir = ".";
  // Hidden and in the same folder, so the final rename stays on one file system.
  base.resize(std::min<size_t>(base.size(), 200));
  // The base is cut to 200 bytes so the temporary name fits a name limit: dot, 200 bytes, ".tmp-"
  // and six random characters make 212.
  std::vector<char> temp = templateBuffer(dir / ("." + base + ".tmp-XXXXXX"));
  // mkostemp creates the file exclusively with mode 0600 and rewrites the X characters in temp.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    fail(error, errno, "cannot write", path);
    return false;
  }
  // Closes the descriptor if still open, removes the temporary file and reports. fd is set to -1
  // right after close, so a failed close is not closed twice.
  auto abandon = [&](int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.data());
    fail(error, code, "cannot write", path);
    return false;
  };
  if (!writeAll(fd, data, size)) return abandon(errno);
  // Sets the final mode explicitly, since the temporary file starts at 0600 whatever the
  // protection.
  if (::fchmod(fd, fileMode(protection)) != 0) return abandon(errno);
  // Syncing before the rename means the final name never points at data not yet on disk.
  if (::fsync(fd) != 0) return abandon(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno);
  // rename replaces an existing path in one step, so readers see the whole old or the whole new
  // file.
  if (::rename(temp.data(), path.c_str()) != 0) return abandon(errno);
  // Make the rename itself durable; a failure here leaves a complete file.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const fs::path& path, const Bytes& data, Protection protection, Error* error) {
  return writeAtomically(path, data.data(), data.size(), protection, error);
}

bool writeFileAtomically(const fs::path& path, std::string_view data, Protection protection,
                         Error* error) {
  // Views the characters as bytes without copying.
  return writeAtomically(path, reinterpret_cast<const uint8_t*>(data.data()), data.size(), protection,
                         error);
}

std::optional<FileInfo> itemInfo(const fs::path& path, Error* error) {
  FileInfo info;
  info.path = path;
  info.name = path.filename().string();
  mode_t mode = 0;
  struct statx sx {};
  // AT_SYMLINK_NOFOLLOW describes a link itself. The birth time is asked for, but stx_mask marks
  // it only where the file system records it, so otherwise the modification time stands in.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    mode = sx.stx_mode;
    info.size = sx.stx_size;
    info.modificationDate = toDate(sx.stx_mtime);
    info.creationDate = (sx.stx_mask & STATX_BTIME) ? toDate(sx.stx_btime) : info.modificationDate;
  } else if (errno == ENOSYS) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      fail(error, errno, "cannot inspect", path);
      return std::nullopt;
    }
    mode = st.st_mode;
    info.size = static_cast<uint64_t>(st.st_size);
    info.modificationDate = toDate(st.st_mtim);
    info.creationDate = info.modificationDate;
  } else {
    fail(error, errno, "cannot inspect", path);
    return std::nullopt;
  }
  info.isDirectory = S_ISDIR(mode);
  info.isRegularFile = S_ISREG(mode);
  info.isSymlink = S_ISLNK(mode);
  return info;
}

std::optional<std::vector<FileInfo>> listDirectory(const fs::path& folder, Error* error) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    fail(error, ec.value(), "cannot list", folder);
    return std::nullopt;
  }
  std::vector<FileInfo> out;
  // increment(ec) ends the loop at the end or on an error; the error is checked after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An entry removed while we look is simply not listed.
    if (auto info = itemInfo(it->path())) out.push_back(std::move(*info));
  }
  if (ec) {
    fail(error, ec.value(), "cannot list", folder);
    return std::nullopt;
  }
  // Plain byte order of names, so "B" sorts before "a".
  std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

std::optional<fs::path> createUniqueFile(const fs::path& folder, std::string_view prefix,
                                         std::string_view suffix, Error* error) {
  if (!isPlainNamePart(prefix) || !isPlainNamePart(suffix)) {
    fail(error, EINVAL, "bad file name part in", folder);
    return std::nullopt;
  }
  std::string name(prefix);
  name += "XXXXXX";
  name += suffix;
  std::vector<char> buf = templateBuffer(folder / name);
  // The suffix length tells mkostemps where the six X characters end, e.g. prefix "img-" and
  // suffix ".jpg" give a name ending "img-XXXXXX.jpg". The file is created exclusively with mode
  // 0600, and only its path is kept.
  int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    fail(error, errno, "cannot create a file in", folder);
    return std::nullopt;
  }
  ::close(fd);
  return fs::path(buf.data());
}

std::optional<fs::path> createTemporaryFile(std::string_view prefix, std::string_view suffix,
                                            Error* error) {
  // temporary() creates the tmp folder first when needed.
  return createUniqueFile(AppHome::temporary(), prefix, suffix, error);
}

std::optional<fs::path> createUniqueDirectory(const fs::path& folder, std::string_view prefix,
                                              Error* error) {
  if (!isPlainNamePart(prefix)) {
    fail(error, EINVAL, "bad folder name part in", folder);
    return std::nullopt;
  }
  std::vector<char> buf = templateBuffer(folder / (std::string(prefix) + "XXXXXX"));
  // mkdtemp creates the folder with mode 0700 and writes the chosen name back into buf.
  if (!::mkdtemp(buf.data())) {
    fail(error, errno, "cannot create a folder in", folder);
    return std::nullopt;
  }
  return fs::path(buf.data());
}

}  // namespace files
}  // namespace platform
