// storage-demo: the app's keyed cache from the command line.
//
//   storage-demo [--home DIR] COMMAND ARGUMENTS...
//
// Each run is one process: what one run stores, the next reads back from the
// store and the content folder under the home (Documents/QVCache.sqlite,
// Library/Caches/QVCache/). Exit status: 0 done, 1 nothing there or a
// failure, 2 a usage error.

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/QVCache.h"
#include "tools/storage/fetch_command.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/files.h"
#include "platform/foundation/run_loop.h"

namespace {

// One command line, split: what follows the command name, and its --options
// (an option may repeat).
struct Invocation {
  std::vector<std::string> arguments;
  // A multimap keeps a repeated option; option() returns an entry under the name, or the fallback
  // when there is none.
  std::multimap<std::string, std::string> options;

  std::string option(const std::string& name, std::string fallback = {}) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
};

struct Command {
  const char* name;
  const char* usage;
  // The exact count of plain arguments, checked in main before run is called; a null run marks a
  // command that takes its arguments unparsed.
  size_t arguments;
  std::vector<std::string> options;
  std::function<int(const Invocation&)> run;
};

std::string describe(const platform::Error& error) {
  // Reads as "domain code", plus ": description" when the error carries one.
  std::string text = error.domain + " " + std::to_string(error.code);
  if (const platform::Value* description = error.userInfo.find(platform::kLocalizedDescriptionKey))
    text += ": " + description->asString();
  return text;
}

// Runs the main loop until `done` holds; false after a minute of nothing.
bool runMainUntil(const std::function<bool()>& done) {
  auto main = platform::RunLoop::main();
  // The deadline is checked once per pass, so a run can go past the minute by up to one pass
  // (about 200 ms of waiting plus the work run).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    // Runs whatever is due at the clock's current tick, then sleeps up to 200 ms for new work only
    // if that did not finish it.
    main->runUntil(platform::Clock::current().ticks());
    if (!done()) main->waitForWork(std::chrono::milliseconds(200));
  }
  return true;
}

bool parseDomain(const Invocation& call, int64_t& domain) {
  // Without --domain the domain is 0; "12x" stops end at 'x' and an empty value is refused, both
  // giving usage status 2.
  const std::string text = call.option("--domain", "0");
  char* end = nullptr;
  domain = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') {
    std::cerr << "storage-demo: --domain takes a whole number\n";
    return false;
  }
  return true;
}

// Waits for a store or removal and reports it.
int finish(const std::string& what, const std::function<void(QVCache::Completion)>& start) {
  bool done = false, success = false;
  QVCache::Error error;
  // The completion writes into these locals by reference; this function waits on done before
  // reading them.
  start([&](bool ok, QVCache::Error e) {
    success = ok;
    error = std::move(e);
    done = true;
  });
  if (!runMainUntil([&] { return done; })) {
    std::cerr << "storage-demo: no answer from the cache\n";
    return 1;
  }
  if (!success) {
    // The error's description is appended only when the completion passed one.
    std::cerr << "storage-demo: " << what << " failed" << (error ? " (" + describe(*error) + ")" : "") << "\n";
    return 1;
  }
  std::cout << what << "\n";
  return 0;
}

// A file URL, with everything but unreserved characters and '/' escaped.
std::string fileURL(const std::filesystem::path& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::string dateText(const platform::Value& value) {
  const platform::Date* date = value.date();
  // A value that is not a date prints as "-".
  if (!date) return "-";
  return platform::DateFormatter("yyyy-MM-dd HH:mm:ss 'UTC'", platform::TimeZone::utc()).string(*date);
}

int put(const Invocation& call) {
  int64_t domain = 0;
  if (!parseDomain(call, domain)) return 2;
  const std::string& key = call.arguments[0];
  return finish("stored " + key, [&](QVCache::Completion done) {
    QVCache::sharedCache()->storeObject(call.arguments[1], key, domain, QVCache::kDataTypeString, nullptr, done);
  });
}

int putFile(const Invocation& call) {
  int64_t domain = 0;
  if (!parseDomain(call, domain)) return 2;
  platform::Error error;
  // The file is read before the cache is touched, so an unreadable file returns 1 with nothing
  // stored.
  auto bytes = platform::files::readFile(call.arguments[1], &error);
  if (!bytes) {
    std::cerr << "storage-demo: cannot read " << call.arguments[1] << " (" << describe(error) << ")\n";
    return 1;
  }
  const std::string& key = call.arguments[0];
  // The label takes the size here, before the lambda moves the bytes into the cache.
  return finish("stored " + key + " (" + std::to_string(bytes->size()) + " bytes)", [&](QVCache::Completion done) {
    QVCache::sharedCache()->storeObject(std::move(*bytes), key, domain, QVCache::kDataTypeData, nullptr, done);
  });
}

int get(const Invocation& call) {
  int64_t domain = 0;
  if (!parseDomain(call, domain)) return 2;
  const std::string& key = call.arguments[0];
  // A synchronous lookup: no run loop is turned, and a null value means nothing is kept under the
  // key in that domain.
  const platform::Value object = QVCache::sharedCache()->cachedObjectForKey(key, domain);
  if (object.isNull()) {
    std::cerr << "storage-demo: nothing kept under " << key << "\n";
    return 1;
  }
  // Text prints as it is, bytes as their count, and any other kind through its debug description.
  if (object.isString())
    std::cout << *object.string() << "\n";
  else if (object.isBytes())
    std::cout << object.bytes()->size() << " bytes\n";
  else
    std::cout << object.debugDescription() << "\n";
  return 0;
}

int info(const Invocation& call) {
  int64_t domain = 0;
  if (!parseDomain(call, domain)) return 2;
  const std::string& key = call.arguments[0];
  auto found = QVCache::sharedCache()->cachedObjectInfoForKey(key, domain);
  if (!found) {
    std::cerr << "storage-demo: no content file under " << key << "\n";
    return 1;
  }
  std::cout << "url: " << fileURL(found->get(QVCache::kURLKey).asString()) << "\n"
            << "created: " << dateText(found->get(QVCache::kCreationTimeKey)) << "\n"
            << "modified: " << dateText(found->get(QVCache::kModificationTimeKey)) << "\n";
  return 0;
}

int remove(const Invocation& call) {
  int64_t domain = 0;
  if (!parseDomain(call, domain)) return 2;
  const std::string& key = call.arguments[0];
  return finish("removed " + key, [&](QVCache::Completion done) {
    QVCache::sharedCache()->removeCachedObjectForKey(key, domain, done);
  });
}

int clear(const Invocation&) {
  // Returns without waiting on any completion, unlike put and remove.
  QVCache::sharedCache()->clearDisk();
  std::cout << "cleared\n";
  return 0;
}

// Every command the tool knows; a new one takes its line here.
const std::vector<Command>& commands() {
  // The order here is the order the usage text lists; lookup goes by name only.
  static const std::vector<Command> kCommands = {
      {"put", "put KEY TEXT [--domain N]", 2, {"--domain"}, put},
      {"put-file", "put-file KEY FILE [--domain N]", 2, {"--domain"}, putFile},
      {"get", "get KEY [--domain N]", 1, {"--domain"}, get},
      {"info", "info KEY [--domain N]", 1, {"--domain"}, info},
      {"remove", "remove KEY [--domain N]", 1, {"--domain"}, remove},
      {"clear", "clear", 0, {}, clear},
      // Takes its arguments as they come (options repeat): see fetch_command.h.
      {"fetch", "fetch URL [--param k=v]... [--post-file F] [--timeout S]", 0, {}, nullptr},
  };
  return kCommands;
}

int usage() {
  std::cerr << "usage: storage-demo [--home DIR] COMMAND ...\ncommands:\n";
  for (const auto& command : commands()) std::cerr << "  " << command.usage << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t at = 0;
  // --home is only recognised as the very first argument; the folder is created (errors ignored)
  // and its absolute path is exported before any command runs.
  if (at + 1 < args.size() && args[at] == "--home") {
    std::error_code ec;
    std::filesystem::create_directories(args[at + 1], ec);
    setenv("KUVARO_HOME", std::filesystem::absolute(args[at + 1]).c_str(), 1);
    at += 2;
  }
  if (at >= args.size()) return usage();
  const std::string name = args[at++];
  const Command* command = nullptr;
  for (const auto& c : commands())
    if (name == c.name) command = &c;
  if (!command) return usage();
  // fetch receives everything after its name untouched, so its own repeated options and its usage
  // checks apply.
  if (!command->run) return runFetchCommand({args.begin() + static_cast<std::ptrdiff_t>(at), args.end()}, std::cout, std::cerr);

  Invocation call;
  while (at < args.size()) {
    const std::string& arg = args[at++];
    // A word starting with "--" must be one of the command's options and have a value after it:
    // "get k --domain" ends the line and fails with usage status 2. A bare "--" is taken as a
    // plain argument.
    if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      bool known = false;
      for (const auto& option : command->options) known = known || option == arg;
      if (!known || at >= args.size()) {
        std::cerr << "storage-demo: " << command->usage << "\n";
        return 2;
      }
      call.options.emplace(arg, args[at++]);
    } else {
      call.arguments.push_back(arg);
    }
  }
  // The count must match exactly: "put k" gives one of the two arguments and fails with status 2.
  if (call.arguments.size() != command->arguments) {
    std::cerr << "usage: storage-demo [--home DIR] " << command->usage << "\n";
    return 2;
  }
  return command->run(call);
}
