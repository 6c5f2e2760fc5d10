#pragma once
// The result contract of a reader command: every invocation ends in one
// response object. A decoded reply is a subclass of NLAbstractSuccessResponse
// (one property per body field); the transport makes the stand-alone outcomes
// (error, cancel, interrupt); in-progress notifications answer 3.

#include <cstdint>
#include <memory>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLInstructionField.h"
#include "platform/foundation/object.h"

class NLDeviceResponse : public platform::Object {
 public:
  // 0 success, 1 error, 2 cancelled, 3 in-progress notification.
  virtual int32_t processRslt() const = 0;
  virtual bool isUserCanceled() const = 0;
  virtual bool isSuccess() const = 0;
  virtual NLErrorPtr exceptionError() const = 0;

  // Body fields of the class; none unless the class declares them.
  static NLInstructionFieldMap instructionFields() { return {}; }
  virtual NLInstructionFieldMap classInstructionFields() const { return {}; }

  KUVARO_CLASS(NLDeviceResponse)
};

// Base of every command's reply class: the reader answered "00".
class NLAbstractSuccessResponse : public NLDeviceResponse {
 public:
  int32_t processRslt() const override { return 0; }
  bool isUserCanceled() const override { return false; }
  bool isSuccess() const override { return true; }
  NLErrorPtr exceptionError() const override { return nullptr; }
  KUVARO_CLASS(NLAbstractSuccessResponse)
};

class NLErrorResponse : public NLDeviceResponse {
 public:
  NLErrorResponse() = default;
  explicit NLErrorResponse(NLErrorPtr error) : err(std::move(error)) {}
  static std::shared_ptr<NLErrorResponse> initWithError(NLErrorPtr error) {
    return std::make_shared<NLErrorResponse>(std::move(error));
  }
  int32_t processRslt() const override { return 1; }
  bool isUserCanceled() const override { return false; }
  bool isSuccess() const override { return false; }
  NLErrorPtr exceptionError() const override { return err; }
  NLErrorPtr err;
  KUVARO_CLASS(NLErrorResponse)
};

class NLCancelResponse : public NLDeviceResponse {
 public:
  int32_t processRslt() const override { return 2; }
  bool isUserCanceled() const override { return true; }
  bool isSuccess() const override { return false; }
  NLErrorPtr exceptionError() const override { return nullptr; }
  KUVARO_CLASS(NLCancelResponse)
};

// An in-progress notification of a command that declares no class of its own.
class NLAbstractNotificationResponse : public NLDeviceResponse {
 public:
  int32_t processRslt() const override { return 3; }
  bool isUserCanceled() const override { return false; }
  bool isSuccess() const override { return false; }
  NLErrorPtr exceptionError() const override { return nullptr; }
  KUVARO_CLASS(NLAbstractNotificationResponse)
};

// The legacy transfer kernel's outcome: shaped like an error response.
class NLInterruptResponse : public NLDeviceResponse {
 public:
  NLInterruptResponse() = default;
  explicit NLInterruptResponse(NLErrorPtr error) : err(std::move(error)) {}
  static std::shared_ptr<NLInterruptResponse> initWithError(NLErrorPtr error) {
    return std::make_shared<NLInterruptResponse>(std::move(error));
  }
  int32_t processRslt() const override { return 1; }
  bool isUserCanceled() const override { return false; }
  bool isSuccess() const override { return false; }
  NLErrorPtr exceptionError() const override { return err; }
  NLErrorPtr err;
  KUVARO_CLASS(NLInterruptResponse)
};
