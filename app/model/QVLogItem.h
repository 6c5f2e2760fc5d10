#pragma once
// One record of the event logger: a screen shown or left, a named event, or a
// crash. Written to the log files as JSON objects with "type", "action",
// "timestamp" (milliseconds since 1970), "parameters" (a query text) and, only
// when set, "referer", "referenceId" and "clientVersion". `options` is kept in
// archives but never written to JSON.

#include <cstdint>
#include <string>

#include "app/model/QVBean.h"

class QVLogItem : public QVBean {
 public:
  // Bit 0 of options: keep and write the record.
  static constexpr uint64_t kOptionKeep = 1;

  std::string type;  // "UI", "GLOBAL", "CRASH"
  std::string action;  // "ENTER", "LEAVE", the event's name, "QVCrashHandler"
  platform::Date timestamp;  // when the record was made (the platform clock)
  platform::Value referer;  // text; unset by everything in the app
  platform::Value referenceId;  // number; unset
  platform::Value clientVersion;  // text; unset
  platform::Value parameters;  // dictionary with text keys, or null
  uint64_t options = 0;

  QVLogItem();

  bool isTransientForKey(std::string_view key, QVBeanType type) const override;
  // The reflective coding, then "parameters" as the query text of the
  // dictionary (left out when that text is empty).
  void encodeWithJsonValueContainer(platform::Dictionary& container) const override;
  // "<QVLogItem: 0x...; action = A; timestamp = T; parameters = P>"
  std::string description() const;

  KUVARO_CLASS(QVLogItem)
};
