/*
 * Keeps the reader's key material: RID and AID lists, the master key and the work key. Each is
 * read from user defaults when the manager is built and written back after a complete, successful
 * download. A list load first queries the index, splits it into items and downloads every item in
 * parallel. One shared Batch collects the results, and a list replaces the stored one only when
 * every item arrived. Key loads take the reader's KSN and keep the single returned bean. All
 * completions run on main with an ok flag and any request error.
 */
#include "app/payment/QVKeyManager.h"


#include "app/model/QVKeyResponses.h"
#include "app/model/QVXmlUtil.h"
#include "app/server/QVRequestManager.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/user_defaults.h"

namespace {

platform::SingleInstance<QVKeyManager>& defaultKeyManagerSlot() {
  // One shared manager per process; the slot can be reset for tests through resetForTesting.
  static platform::SingleInstance<QVKeyManager> slot("QVKeyManager", &QVKeyManager::resetForTesting);
  return slot;
}

bool succeeded(const std::shared_ptr<QVHeader>& header) { return header && header->succeed; }

// The items of a list text "|a|b|": the bars at both ends stripped, split at "|".
std::vector<std::string> listItems(const std::string& text) {
  // Bars are trimmed at both ends, and inner empty items are kept. "|a|b|" gives a, b; "a||b"
  // gives a, "", b; "||" and "" give none.
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == '|') ++begin;
  while (end > begin && text[end - 1] == '|') --end;
  std::vector<std::string> items;
  if (begin == end) return items;
  size_t at = begin;
  while (true) {
    const size_t bar = text.find('|', at);
    if (bar == std::string::npos || bar >= end) {
      items.push_back(text.substr(at, end - at));
      break;
    }
    items.push_back(text.substr(at, bar - at));
    at = bar + 1;
  }
  return items;
}

template <typename Bean>
std::shared_ptr<Bean> storedBean(const platform::UserDefaults& defaults, const char* key) {
  auto data = defaults.bytesForKey(key);
  // A missing or empty entry is no bean.
  if (!data || data->empty()) return nullptr;
  return QVKeyedUnarchiver::unarchiveBean<Bean>(*data);
}

template <typename Bean>
std::vector<std::shared_ptr<Bean>> storedList(const platform::UserDefaults& defaults, const char* key) {
  std::vector<std::shared_ptr<Bean>> list;
  auto data = defaults.bytesForKey(key);
  // A missing entry, a failed unarchive or a non-array root gives an empty list.
  if (!data || data->empty()) return list;
  auto value = QVKeyedUnarchiver::unarchiveObjectWithData(*data);
  const auto* array = value ? value->array() : nullptr;
  if (!array) return list;
  for (const auto& item : *array)
    if (auto bean = std::dynamic_pointer_cast<Bean>(item.object())) list.push_back(bean);
  return list;
}

void store(const char* key, const platform::Value& root) {
  auto defaults = platform::UserDefaults::standard();
  defaults->setBytes(key, QVKeyedArchiver::archivedDataWithRootObject(root));
  // Written through at once, so a crash right after a load keeps it.
  defaults->synchronize();
}

template <typename Bean>
platform::Value listValue(const std::vector<std::shared_ptr<Bean>>& list) {
  platform::Array array;
  for (const auto& bean : list) array.push_back(platform::Value(std::static_pointer_cast<platform::Object>(bean)));
  return platform::Value(array);
}

// One list download: the items' replies arrive in any order on main.
template <typename Bean>
struct Batch {
  // Replies not yet in; the last one to arrive finishes the batch.
  size_t pending = 0;
  // The item count, against which the results are checked for completeness.
  size_t items = 0;
  // Guards against finishing a second time.
  bool done = false;
  // In arrival order, not the index's order.
  std::vector<std::shared_ptr<Bean>> results;
};

}  // namespace

std::shared_ptr<QVKeyManager> QVKeyManager::defaultManager() {
  return defaultKeyManagerSlot().instance();
}

void QVKeyManager::resetForTesting() { defaultKeyManagerSlot().reset(); }

QVKeyManager::QVKeyManager(std::shared_ptr<QVRequestManager> requests) : requests_(std::move(requests)) {
  // The bean classes are known before the archives are read.
  (void)QVRidResponse::staticClass();
  (void)QVAidResponse::staticClass();
  (void)QVMasterKeyResponse::staticClass();
  (void)QVWorkKeyResponse::staticClass();
  auto defaults = platform::UserDefaults::standard();
  rids_ = storedList<QVRidResponse>(*defaults, kRidsKey);
  aids_ = storedList<QVAidResponse>(*defaults, kAidsKey);
  masterKey_ = storedBean<QVMasterKeyResponse>(*defaults, kMasterKeyKey);
  workKey_ = storedBean<QVWorkKeyResponse>(*defaults, kWorkKeyKey);
}

std::shared_ptr<QVRequestManager> QVKeyManager::requests() {
  // An injected manager for tests, otherwise the app's default one.
  return requests_ ? requests_ : QVRequestManager::defaultManager();
}

void QVKeyManager::clear() {
  auto defaults = platform::UserDefaults::standard();
  // Clears both the stored entries and the copies in memory.
  for (const char* key : {kRidsKey, kAidsKey, kMasterKeyKey, kWorkKeyKey}) defaults->removeObject(key);
  defaults->synchronize();
  rids_.clear();
  aids_.clear();
  masterKey_.reset();
  workKey_.reset();
}

void QVKeyManager::loadRidsWithCompletion(Completion completion) {
  std::weak_ptr<QVKeyManager> weak = weak_from_this();
  auto requests = this->requests();
  // The same request manager is captured for the item downloads, so the whole list uses one
  // manager.
  requests->queryIcRidWithCompletion([weak, requests, completion](const QVRequestManager::Response&,
                                                                 std::shared_ptr<QVHeader> header,
                                                                 platform::Value body,
                                                                 QVRequestManager::Error error) {
    auto list = std::dynamic_pointer_cast<QVRidQueryResponse>(body.object());
    if (!succeeded(header)) {
      // A failed index query passes its error on; nothing stored changes.
      if (completion) completion(false, error);
      return;
    }
    // A reply without its list, an empty list or an item without "&" is no
    // set to load: nothing is sent for it.
    const auto items = list ? listItems(list->icRidMsg) : std::vector<std::string>{};
    bool readable = !items.empty();
    for (const auto& item : items) readable = readable && item.find('&') != std::string::npos;
    if (!readable) {
      if (completion) completion(false, std::nullopt);
      return;
    }
    auto batch = std::make_shared<Batch<QVRidResponse>>();
    // E.g. three items: pending counts 3, 2, 1, 0, and the reply that reaches 0 finishes the
    // batch.
    batch->pending = batch->items = items.size();
    for (const auto& item : items) {
      // The first "&" splits the item. "x&y&z" sends x and "y&z".
      const size_t amp = item.find('&');
      requests->downloadIcRidWithRid(
          item.substr(0, amp), item.substr(amp + 1),
          [weak, batch, completion](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header,
                                    platform::Value body, QVRequestManager::Error) {
            auto bean = std::dynamic_pointer_cast<QVRidResponse>(body.object());
            // A failed item is not counted, so the batch ends incomplete and keeps the old list.
            // The item's error is not passed on.
            if (succeeded(header) && bean) batch->results.push_back(bean);
            if (--batch->pending != 0 || batch->done) return;
            batch->done = true;
            const bool complete = batch->results.size() == batch->items;
            // If the manager is gone, nothing is stored, but the completion still runs with the
            // batch's result.
            auto self = weak.lock();
            if (complete && self) {
              self->rids_ = batch->results;
              // Replaces the whole stored list, never merges with it.
              store(kRidsKey, listValue(self->rids_));
            }
            if (completion) completion(complete, std::nullopt);
          });
    }
  });
}

void QVKeyManager::loadAidsWithCompletion(Completion completion) {
  std::weak_ptr<QVKeyManager> weak = weak_from_this();
  auto requests = this->requests();
  requests->queryIcAidWithCompletion([weak, requests, completion](const QVRequestManager::Response&,
                                                                 std::shared_ptr<QVHeader> header,
                                                                 platform::Value body,
                                                                 QVRequestManager::Error error) {
    auto list = std::dynamic_pointer_cast<QVAidQueryResponse>(body.object());
    if (!succeeded(header)) {
      if (completion) completion(false, error);
      return;
    }
    const auto items = list ? listItems(list->icAidMsg) : std::vector<std::string>{};
    bool readable = !items.empty();
    // An AID item needs only to be non-empty; the inner empties that listItems keeps make the
    // whole index unreadable.
    for (const auto& item : items) readable = readable && !item.empty();
    if (!readable) {
      if (completion) completion(false, std::nullopt);
      return;
    }
    auto batch = std::make_shared<Batch<QVAidResponse>>();
    batch->pending = batch->items = items.size();
    for (const auto& item : items) {
      requests->downloadIcAidWithAid(
          item, [weak, batch, completion](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header,
                                          platform::Value body, QVRequestManager::Error) {
            auto bean = std::dynamic_pointer_cast<QVAidResponse>(body.object());
            if (succeeded(header) && bean) batch->results.push_back(bean);
            if (--batch->pending != 0 || batch->done) return;
            batch->done = true;
            // With 3 items and 2 beans, complete is false: the old AIDs stay in memory and
            // storage.
            const bool complete = batch->results.size() == batch->items;
            auto self = weak.lock();
            if (complete && self) {
              self->aids_ = batch->results;
              store(kAidsKey, listValue(self->aids_));
            }
            if (completion) completion(complete, std::nullopt);
          });
    }
  });
}

void QVKeyManager::loadMasterKeyWithKsn(const std::string& ksn, Completion completion) {
  std::weak_ptr<QVKeyManager> weak = weak_from_this();
  requests()->downloadMasterKeyWithKsn(ksn, [weak, completion](const QVRequestManager::Response&,
                                                                std::shared_ptr<QVHeader> header, platform::Value body,
                                                                QVRequestManager::Error error) {
    auto bean = std::dynamic_pointer_cast<QVMasterKeyResponse>(body.object());
    // A reply with an empty master key counts as a failure and leaves the old key.
    const bool ok = succeeded(header) && bean && !bean->masterKey.empty();
    auto self = weak.lock();
    if (ok && self) {
      self->masterKey_ = bean;
      store(kMasterKeyKey, platform::Value(std::static_pointer_cast<platform::Object>(bean)));
    }
    // The request's error is passed on even when the result is ok.
    if (completion) completion(ok, error);
  });
}

void QVKeyManager::loadWorkKeyWithKsn(const std::string& ksn, Completion completion) {
  std::weak_ptr<QVKeyManager> weak = weak_from_this();
  requests()->downloadWorkKeyWithKsn(ksn, [weak, completion](const QVRequestManager::Response&,
                                                              std::shared_ptr<QVHeader> header, platform::Value body,
                                                              QVRequestManager::Error error) {
    auto bean = std::dynamic_pointer_cast<QVWorkKeyResponse>(body.object());
    // Unlike the master key, any work key bean is accepted, whatever its content.
    const bool ok = succeeded(header) && bean;
    auto self = weak.lock();
    if (ok && self) {
      self->workKey_ = bean;
      // Replaces the stored work key, which the next launch reads back in the constructor.
      store(kWorkKeyKey, platform::Value(std::static_pointer_cast<platform::Object>(bean)));
    }
    if (completion) completion(ok, error);
  });
}
