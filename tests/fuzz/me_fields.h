#pragma once
// A reader command whose reply and in-progress notification carry one field
// of every serializer kind, fixed and variable, so that a fuzz target reaches
// each field decoder through the payload serializer the connection uses.

#include <cstdint>
#include <memory>
#include <string>

#include "MTypeSDK/MTypeSDK/NLDisplayRecords.h"
#include "MTypeSDK/MTypeSDK/NLImage.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

#define FUZZ_EVERY_FIELD_MEMBERS   \
  int32_t integer1 = 0;            \
  int32_t integer2 = 0;            \
  int32_t integer4 = 0;            \
  int64_t integer8 = 0;            \
  int32_t single = 0;              \
  platform::Bytes bytes;           \
  bool flag = false;               \
  std::string gbk;                 \
  std::string ascii;               \
  std::string utf8;                \
  std::string bcd;                 \
  std::string hex;                 \
  std::string amount;              \
  platform::Date date;             \
  std::shared_ptr<NLColor> color;  \
  std::string account;             \
  std::shared_ptr<NLImage> bitmap; \
  int32_t cardResult = 0;          \
  int32_t deviceType = 0;          \
  int32_t printResult = 0;         \
  platform::Bytes tail;

class FuzzEveryFieldReply : public NLAbstractSuccessResponse {
 public:
  FUZZ_EVERY_FIELD_MEMBERS
  NL_DECLARE_FIELDS(FuzzEveryFieldReply)
};

class FuzzEveryFieldNotice : public NLAbstractNotificationResponse {
 public:
  FUZZ_EVERY_FIELD_MEMBERS
  NL_DECLARE_FIELDS(FuzzEveryFieldNotice)
};

class FuzzEveryFieldCommand : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(FuzzEveryFieldCommand)
};
