#pragma once
// Reader command objects: one class per command, carrying its parameters as
// properties and declaring its code, reply class and body fields as data (see
// NLInstructionField.h for the declaration style).

#include <cstdint>
#include <memory>
#include <string_view>

#include "MTypeSDK/RIRUD/NLDeviceResponse.h"
#include "MTypeSDK/RIRUD/NLInstructionField.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/object.h"

// A command's code and the classes its reply and notifications decode into.
class NLCommandEntity {
 public:
  // `hexCode` is four hexadecimal digits ("1D08" -> 1D 08).
  static std::shared_ptr<NLCommandEntity> commandEntityWithCode(std::string_view hexCode,
                                                                const platform::ClassInfo& response);
  static std::shared_ptr<NLCommandEntity> commandEntityWithCode(std::string_view hexCode,
                                                                const platform::ClassInfo& response,
                                                                const platform::ClassInfo& notificationResponse);

  const platform::Bytes& cmdCode() const { return cmdCode_; }
  const platform::ClassInfo* responseClass() const { return responseClass_; }
  // NLAbstractNotificationResponse when the command declares none.
  const platform::ClassInfo* notificationResponseClass() const;

 private:
  platform::Bytes cmdCode_;
  const platform::ClassInfo* responseClass_ = nullptr;
  const platform::ClassInfo* notificationResponseClass_ = nullptr;
};

// Marks a command object.
class NLDeviceCommand : public platform::Object {
 public:
  // A class without an entity has no description, no code and an empty body.
  static std::shared_ptr<NLCommandEntity> commandEntity() { return nullptr; }
  static NLInstructionFieldMap instructionFields() { return {}; }
  // The declarations of the object's own class.
  virtual std::shared_ptr<NLCommandEntity> classCommandEntity() const { return nullptr; }
  virtual NLInstructionFieldMap classInstructionFields() const { return {}; }
  // True for a command whose body holds a clear PIN or key material: the link
  // never shows its body and overwrites body and frame once they are written.
  virtual bool carriesSecrets() const { return false; }
  // Overwrites the command's own copies of those secrets; the connection calls
  // it when the exchange is over (such a command is for one invocation).
  virtual void wipeSecrets() {}

  KUVARO_CLASS(NLDeviceCommand)
};

// Overwrites the bytes with zeros (in a way the compiler keeps) and empties them.
void nlWipeBytes(platform::Bytes& bytes);

// Base of the ordinary commands.
class NLCommonDeviceCommand : public NLDeviceCommand {
 public:
  KUVARO_CLASS(NLCommonDeviceCommand)
};

class NLAbortable {
 public:
  virtual ~NLAbortable() = default;
  virtual void abort() = 0;
};

// Base of the commands that wait for the cardholder (PIN entry, keypad input,
// card reader open).
class NLAbortableDeviceCommand : public NLDeviceCommand, public NLAbortable {
 public:
  // Marks the command aborted and aborts the outside controller once.
  void abort() override;
  bool isAbort() const;
  // Held strongly; the stack itself never sets it.
  std::shared_ptr<NLAbortable> outAbortController;
  // The command that cancels this one on the reader; none by default.
  virtual std::shared_ptr<NLDeviceCommand> abortCommand() const { return nullptr; }

  KUVARO_CLASS(NLAbortableDeviceCommand)

 private:
  mutable platform::Mutex lock_;
  bool isAbort_ GUARDED_BY(lock_) = false;
};
