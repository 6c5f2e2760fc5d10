/*
 * Builds the model, the coordinator and the context lazily and caches each under mutex_.
 * managedObjectContext asks persistentStoreCoordinator, which asks managedObjectModel, so one call
 * creates whatever is missing in that order. Each synchronous operation gets the context and runs
 * its work with performAndWait, capturing results by reference. The completion forms queue their
 * work with perform and deliver the result through runOnMain. Template operations first turn a
 * named template into a request, then pass it to the request forms.
 */
#include "app/model/QVDatabase.h"

#include <utility>

#include "app/model/QVCacheEntity.h"
#include "app/model/QVValueTransformers.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/run_loop.h"

namespace fs = std::filesystem;
using platform::store::Context;
using platform::store::Coordinator;
using platform::store::FetchRequest;
using platform::store::Model;

namespace {

constexpr std::string_view kLogTag = "QVDatabase";

// The app's own parts a model may name: its transformers and entity classes
// (referenced here so that they are linked wherever a stack is).
void prepareModelNames() {
  // call_once keeps the registration to a single run even when several stacks are first used from
  // different threads.
  static std::once_flag once;
  std::call_once(once, [] {
    registerValueTransformers();
    QVCacheEntity::staticClass();
  });
}

std::string bundleName() {
  std::string name = platform::Bundle::main()->objectForInfoDictionaryKey("CFBundleName").asString();
  // When safeChildPath rejects the bundle name as a child of "/", the fixed name "Kuvaro" is used
  // instead.
  if (!platform::files::safeChildPath("/", name)) name = "Kuvaro";
  return name;
}

}  // namespace

QVDatabase::QVDatabase(std::string modelName, platform::Dictionary options)
    : modelName_(std::move(modelName)), options_(std::move(options)) {
  // Only the constructor checks the name; setModelName accepts any text.
  if (modelName_.empty()) throw platform::Exception("NSInvalidArgumentException", "Model name can't be null.");
}

platform::Error QVDatabase::stackError(int64_t code) { return platform::Error(kErrorDomain, code); }

std::string QVDatabase::modelName() const {
  // The getters return copies taken under the lock, so callers never hold references into guarded
  // state.
  platform::MutexLock lock(mutex_);
  return modelName_;
}

void QVDatabase::setModelName(std::string name) {
  platform::MutexLock lock(mutex_);
  modelName_ = std::move(name);
}

platform::Dictionary QVDatabase::options() const {
  platform::MutexLock lock(mutex_);
  return options_;
}

void QVDatabase::setOptions(platform::Dictionary options) {
  platform::MutexLock lock(mutex_);
  options_ = std::move(options);
}

bool QVDatabase::boolOptionForKey(std::string_view key, bool defaultValue) const {
  platform::MutexLock lock(mutex_);
  const platform::Value* value = options_.find(key);
  // Only a numeric value counts and is read with asBool. A string such as "true" is ignored and
  // the default is returned.
  return value && value->isNumber() ? value->asBool() : defaultValue;
}

std::optional<fs::path> QVDatabase::directory() const {
  // The model name is also passed through safeChildPath, so a name it rejects gives nullopt.
  auto db = platform::files::safeChildPath(platform::AppHome::library() / bundleName() / "db", modelName());
  if (!db) return std::nullopt;
  // The directory is created with private protection on every call that gets this far; a failure
  // gives nullopt.
  if (!platform::files::createDirectory(*db, platform::files::Protection::Private)) return std::nullopt;
  return db;
}

std::shared_ptr<const Model> QVDatabase::managedObjectModel() {
  // Registration runs before loading, so the transformers and entity classes a model names already
  // exist.
  prepareModelNames();
  platform::MutexLock lock(mutex_);
  // A failed load leaves model_ null, so the next call tries again and logs again.
  if (!model_) {
    platform::Error error;
    model_ = Model::named(modelName_, &error);
    if (!model_) platform::log::warning(kLogTag, "no model " + modelName_ + ": " + error.localizedDescription());
  }
  return model_;
}

std::shared_ptr<Coordinator> QVDatabase::persistentStoreCoordinator() {
  auto model = managedObjectModel();
  if (!model) return nullptr;
  std::optional<fs::path> storePath;
  // The options and the path are gathered before the lock is taken, because options(), modelName()
  // and directory() each lock mutex_ themselves. As a result, directory() may create the folder
  // even when a coordinator already exists.
  const platform::Dictionary currentOptions = options();
  // A string StoreURL wins; a value of any other type is ignored. Example: model "Cache" without
  // StoreURL gives …/db/Cache/Cache.sqlite.
  if (const platform::Value* url = currentOptions.find(kStoreURLOption); url && url->isString()) {
    storePath = fs::path(*url->string());
  } else if (auto dir = directory()) {
    storePath = *dir / (modelName() + ".sqlite");
  }
  platform::MutexLock lock(mutex_);
  // This is rechecked under the lock: if another thread stored a coordinator first, that one is
  // returned and this call's path is unused.
  if (coordinator_) return coordinator_;
  if (!storePath) return nullptr;
  auto coordinator = std::make_shared<Coordinator>(model);
  platform::Error error;
  // On failure coordinator_ stays null, so the next use builds a new coordinator and tries the
  // store again.
  if (!coordinator->addStore(*storePath, &error)) {
    platform::log::warning(kLogTag, "no store for " + modelName_ + ": " + error.localizedDescription());
    return nullptr;
  }
  coordinator_ = std::move(coordinator);
  return coordinator_;
}

std::shared_ptr<Context> QVDatabase::managedObjectContext() {
  {
    // A fast path under the lock. The lock is released before persistentStoreCoordinator, which
    // takes mutex_ itself.
    platform::MutexLock lock(mutex_);
    if (context_) return context_;
  }
  auto coordinator = persistentStoreCoordinator();
  if (!coordinator) return nullptr;
  // The option is read only when the context is created; changing it later does not affect an
  // existing context.
  const bool onMain = boolOptionForKey(kOnlyUsedInMainThreadOption, false);
  platform::MutexLock lock(mutex_);
  // Another thread may have created a context meanwhile; the first one stored is kept and returned
  // to both.
  if (!context_)
    context_ = Context::create(onMain ? Context::ConcurrencyType::MainQueue : Context::ConcurrencyType::PrivateQueue,
                               std::move(coordinator));
  return context_;
}

// ---- objects

QVDatabase::ObjectPtr QVDatabase::insertObjectWithEntityName(std::string_view entityName) {
  auto context = managedObjectContext();
  if (!context) return nullptr;
  ObjectPtr object;
  // Capturing by reference works because performAndWait returns only after the block has run.
  context->performAndWait([&] { object = context->insertNewObject(entityName); });
  return object;
}

void QVDatabase::deleteObject(const ObjectPtr& object) {
  if (auto context = managedObjectContext()) context->performAndWait([&] { context->deleteObject(object); });
}

void QVDatabase::mergeObject(const ObjectPtr& object) {
  if (auto context = managedObjectContext()) context->performAndWait([&] { context->refreshObject(object, true); });
}

void QVDatabase::rollback() {
  if (auto context = managedObjectContext()) context->performAndWait([&] { context->rollback(); });
}

bool QVDatabase::commit(platform::Error* error) {
  auto context = managedObjectContext();
  if (!context) return false;
  bool saved = false;
  context->performAndWait([&] { saved = context->save(error); });
  return saved;
}

QVDatabase::ObjectPtr QVDatabase::objectWithID(const platform::store::ObjectID& id, platform::Error* error) {
  auto context = managedObjectContext();
  if (!context) return nullptr;
  ObjectPtr object;
  context->performAndWait([&] { object = context->existingObjectWithID(id, error); });
  return object;
}

bool QVDatabase::clearObjectsWithEntityName(std::string_view entityName, platform::Error* error) {
  auto context = managedObjectContext();
  if (!context) return false;
  bool cleared = false;
  context->performAndWait([&] {
    // If the fetch fails, cleared stays false and the fetch's error is left in *error.
    auto objects = context->executeFetchRequest(FetchRequest{std::string(entityName)}, error);
    if (!objects) return;
    if (objects->empty()) {
      cleared = true;
      return;
    }
    for (const auto& object : *objects) context->deleteObject(object);
    // The result is the save's result; if the save fails, the deletions stay pending in the
    // context.
    cleared = context->save(error);
  });
  return cleared;
}

// ---- fetches and counts

std::optional<FetchRequest> QVDatabase::fetchRequestFromTemplateWithName(std::string_view name,
                                                                         const platform::Dictionary& variables,
                                                                         platform::Error* error) {
  auto model = managedObjectModel();
  if (!model || !model->hasFetchRequestTemplate(name)) {
    // A missing model and a missing template both report kErrorNoFetchTemplate.
    if (error) *error = stackError(kErrorNoFetchTemplate);
    return std::nullopt;
  }
  return model->fetchRequestFromTemplate(name, variables, error);
}

std::optional<QVDatabase::Objects> QVDatabase::executeFetchRequest(const std::optional<FetchRequest>& request,
                                                                   platform::Error* error) {
  if (!request) {
    if (error) *error = stackError(kErrorNoFetchRequest);
    return std::nullopt;
  }
  auto context = managedObjectContext();
  if (!context) return std::nullopt;
  std::optional<Objects> objects;
  context->performAndWait([&] { objects = context->executeFetchRequest(*request, error); });
  return objects;
}

void QVDatabase::executeFetchRequest(const std::optional<FetchRequest>& request, FetchCompletion completion) {
  if (!request) {
    if (completion) completion(std::nullopt, stackError(kErrorNoFetchRequest));
    return;
  }
  auto context = managedObjectContext();
  if (!context) {
    if (completion) completion(std::nullopt, stackError(kErrorNoContext));
    return;
  }
  // The request is copied into the block and the context is held by shared_ptr, so both outlive
  // this call.
  context->perform([context, request = *request, completion = std::move(completion)] {
    platform::Error failure;
    auto objects = context->executeFetchRequest(request, &failure);
    if (!completion) return;
    // Success maps to nullopt; on failure the error filled in by the fetch is passed on.
    Error error = objects ? Error() : Error(failure);
    // The completion always runs through runOnMain, whichever queue the context uses.
    platform::runOnMain([completion, objects = std::move(objects), error] { completion(objects, error); });
  });
}

int64_t QVDatabase::countForFetchRequest(const std::optional<FetchRequest>& request, platform::Error* error) {
  if (!request) {
    if (error) *error = stackError(kErrorNoFetchRequest);
    return kNotFound;
  }
  auto context = managedObjectContext();
  // Without a context the answer is 0 rather than kNotFound, and no error is set.
  if (!context) return 0;
  std::optional<int64_t> count;
  context->performAndWait([&] { count = context->countForFetchRequest(*request, error); });
  // A count that the context could not produce answers kNotFound.
  return count.value_or(kNotFound);
}

void QVDatabase::countForFetchRequest(const std::optional<FetchRequest>& request, CountCompletion completion) {
  if (!request) {
    if (completion) completion(kNotFound, stackError(kErrorNoFetchRequest));
    return;
  }
  auto context = managedObjectContext();
  if (!context) {
    if (completion) completion(kNotFound, stackError(kErrorNoContext));
    return;
  }
  context->perform([context, request = *request, completion = std::move(completion)] {
    platform::Error failure;
    auto count = context->countForFetchRequest(request, &failure);
    if (!completion) return;
    Error error = count ? Error() : Error(failure);
    // A failed count is delivered as kNotFound together with the error.
    platform::runOnMain([completion, count = count.value_or(kNotFound), error] { completion(count, error); });
  });
}

std::optional<QVDatabase::Objects> QVDatabase::fetchFromTemplateWithName(std::string_view name,
                                                                         const platform::Dictionary& variables,
                                                                         platform::Error* error) {
  auto request = fetchRequestFromTemplateWithName(name, variables, error);
  // The template lookup has already filled *error.
  if (!request) return std::nullopt;
  return executeFetchRequest(request, error);
}

void QVDatabase::fetchFromTemplateWithName(std::string_view name, const platform::Dictionary& variables,
                                           FetchCompletion completion) {
  // The template error is collected locally to hand to the completion. On this path the completion
  // runs at once on the caller's thread, not on main.
  platform::Error failure;
  auto request = fetchRequestFromTemplateWithName(name, variables, &failure);
  if (!request) {
    if (completion) completion(std::nullopt, failure);
    return;
  }
  executeFetchRequest(request, std::move(completion));
}

int64_t QVDatabase::countForTemplateWithName(std::string_view name, const platform::Dictionary& variables,
                                             platform::Error* error) {
  auto request = fetchRequestFromTemplateWithName(name, variables, error);
  if (!request) return kNotFound;
  return countForFetchRequest(request, error);
}

void QVDatabase::countForTemplateWithName(std::string_view name, const platform::Dictionary& variables,
                                          CountCompletion completion) {
  platform::Error failure;
  auto request = fetchRequestFromTemplateWithName(name, variables, &failure);
  if (!request) {
    if (completion) completion(kNotFound, failure);
    return;
  }
  countForFetchRequest(request, std::move(completion));
}

// ---- the context's queue

void QVDatabase::performBlock(std::function<void()> block) {
  // Without a context the block is dropped and never runs.
  if (auto context = managedObjectContext()) context->perform(std::move(block));
}

void QVDatabase::performBlockAndWait(const std::function<void()>& block) {
  if (auto context = managedObjectContext()) context->performAndWait(block);
}
