/*
 * Registers the log record's fields for reflective coding, stamps each new record with the clock's
 * time at construction, and adjusts the JSON form: options is skipped there and parameters is
 * rewritten as query text.
 */
#include "app/model/QVLogItem.h"

#include <cstdio>

#include "app/model/QVFormatUtil.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"

KUVARO_DEFINE_CLASS(QVLogItem, QVBean,
    .field("type", &QVLogItem::type)
    .field("action", &QVLogItem::action)
    .field("timestamp", &QVLogItem::timestamp)
    .field("referer", &QVLogItem::referer)
    .field("referenceId", &QVLogItem::referenceId)
    .field("clientVersion", &QVLogItem::clientVersion)
    .field("parameters", &QVLogItem::parameters)
    .field("options", &QVLogItem::options))

QVLogItem::QVLogItem() : timestamp(platform::Clock::current().now()) {}

bool QVLogItem::isTransientForKey(std::string_view key, QVBeanType type) const {
  // Decides alone without consulting the base class, so every other key, and options under any
  // other coding type, is kept.
  return key == "options" && type == QVBeanType::Json;
}

void QVLogItem::encodeWithJsonValueContainer(platform::Dictionary& container) const {
  QVBean::encodeWithJsonValueContainer(container);
  // A null or non-dictionary parameters gives empty text, which removes the entry the base coding
  // just wrote.
  std::string query = parameters.dictionary() ? QVFormatUtil::formatHTTPParams(*parameters.dictionary()) : "";
  if (query.empty()) {
    container.erase("parameters");
  } else {
    container.set("parameters", query);
  }
}

std::string QVLogItem::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  // Built once on first use and shared by every later call.
  static const platform::DateFormatter formatter("yyyy-MM-dd HH:mm:ss.SSS");
  return "<QVLogItem: " + std::string(address) + "; action = " + action +
         "; timestamp = " + formatter.string(timestamp) + "; parameters = " + parameters.debugDescription() + ">";
}
