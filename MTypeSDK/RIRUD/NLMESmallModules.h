#pragma once
// The reader's small modules: contact chip slots at the APDU level (type 5),
// the buzzer (12), named record stores (15) and the indicator light (13, only
// when the bundle's module list names it).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/MTypeSDK/NLDisplayRecords.h"
#include "MTypeSDK/RIRUD/NLDevice.h"

class NLMEICCard : public NLAbstractModule {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEICCard> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEICCard>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 5; }

  void setICCardType(int32_t cardType, int32_t slot);
  // Slot number to slot state; nullopt when the exchange failed.
  std::optional<std::map<uint32_t, uint32_t>> checkSlotState();
  // The answer to reset, or nullopt.
  std::optional<platform::Bytes> powerOnWithSlot(int32_t slot, int32_t cardType);
  void powerOffWithSlot(int32_t slot, int32_t cardType);
  // The response APDU, or nullopt; waits the time-out's whole seconds plus 3.
  std::optional<platform::Bytes> callWithSlot(int32_t slot, int32_t cardType, const platform::Bytes& req,
                                              double timeout);
};

class NLMEBuzzer : public NLAbstractModule {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEBuzzer> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEBuzzer>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 12; }

  // Sounds `times` times; waits (interval + pertime) × times + 3 seconds.
  void callWithTimes(int32_t times, int32_t frequence, int32_t pertime, int32_t interval);
};

class NLMELight : public NLAbstractModule {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMELight> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMELight>(std::move(owner));
  }
  bool isStandardModule() const override { return false; }
  int32_t standardModuleType() const override { return 13; }

  std::optional<std::vector<int32_t>> supportedLight() const { return std::nullopt; }
  // The lights argument is the reader's to interpret and is not sent.
  void operateLight(const std::vector<int32_t>& lights, int32_t times, std::shared_ptr<NLColor> color,
                    int32_t interval);
};

// Named files of fixed-length records kept in the reader. Failures of the
// reader's answer are errors of domain "NLMEStore": -8000 status 1 (file
// system), -7999 status 2 (content too long), -7995 anything else.
class NLMEStore : public NLAbstractModule {
 public:
  static constexpr int32_t kTimeoutSeconds = 10;

  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEStore> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEStore>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 15; }

  void initStoreWithRecordName(const std::string& name, int32_t recordLen, int32_t field1Offset, int32_t field1Len,
                               int32_t field2Offset, int32_t field2Len, NLErrorPtr* error);
  // -1 when the exchange failed.
  int32_t getStoreRecordNumWithRecordName(const std::string& name, NLErrorPtr* error);
  // The reply's status; -1 when the exchange failed.
  int32_t addStoreRecordWithRecordName(const std::string& name, const platform::Bytes& content, NLErrorPtr* error);
  int32_t addStoreRecordWithRecordName(const std::string& name, const std::string& content, NLErrorPtr* error);
  int32_t updateStoreRecordWithRecordName(const std::string& name, int32_t recordNo, const std::string& field1,
                                          const std::string& field2, const platform::Bytes& content,
                                          NLErrorPtr* error);
  int32_t updateStoreRecordWithRecordName(const std::string& name, int32_t recordNo, const std::string& field1,
                                          const std::string& field2, const std::string& content, NLErrorPtr* error);
  std::optional<platform::Bytes> getStoreRecordDataWithRecordName(const std::string& name, int32_t recordNo,
                                                                  const std::string& field1,
                                                                  const std::string& field2, NLErrorPtr* error);
  std::optional<std::string> getStoreRecordWithRecordName(const std::string& name, int32_t recordNo,
                                                          const std::string& field1, const std::string& field2,
                                                          NLErrorPtr* error);
};
