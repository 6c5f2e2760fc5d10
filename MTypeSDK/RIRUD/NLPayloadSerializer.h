#pragma once
// The payload serializer: the one bridge between command objects and the
// bodies of link frames. It works from the class declarations alone
// (NLInstructionField.h) and knows no command by name.
//
// Body format, request and reply alike: the class's fields in ascending index
// (declaration order among equal indexes), back to back. A fixed field is
// exactly fixLen bytes; a variable field is its byte count as four BCD digits
// in two bytes (300 -> 03 00) followed by the bytes.
//
// Encoding is strict: a field that does not fit or cannot be encoded stops the
// command. No body is produced, so nothing is sent; the caller gets the -106
// NLDeviceRTError with the field's label, which is also pushed on the shared
// error stack. Decoding is lenient but bounded: a field that fails is left
// unset (its error pushed), and a reply that ends early leaves the remaining
// fields unset; nothing is ever read past the body.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypexSDK/NLSerializer.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"
#include "MTypeSDK/RIRUD/NLInstructionField.h"

// One field as the serializer uses it, copied from its declaration.
class NLFieldDescription {
 public:
  NLFieldDescription(std::string field, const NLInstructionField& declaration,
                     std::shared_ptr<const NLSerializer> serializer);

  const std::string& field() const { return field_; }  // the property name
  const std::string& name() const { return name_; }    // the label
  const platform::Bytes& type() const { return type_; }
  const std::shared_ptr<const NLSerializer>& serializer() const { return serializer_; }
  int32_t index() const { return index_; }
  int32_t maxLen() const { return maxLen_; }
  int32_t fixLen() const { return fixLen_; }
  int32_t paddingType() const { return paddingType_; }
  uint8_t padding() const { return padding_; }
  bool isFixed() const { return fixLen_ >= 1; }
  const std::string& description() const { return name_; }

 private:
  std::string field_;
  std::string name_;
  platform::Bytes type_;
  std::shared_ptr<const NLSerializer> serializer_;
  int32_t index_;
  int32_t maxLen_;
  int32_t fixLen_;
  int32_t paddingType_;
  uint8_t padding_;
};

class NLEntityDescription {
 public:
  explicit NLEntityDescription(std::vector<NLFieldDescription> fieldDescs) : fieldDescs_(std::move(fieldDescs)) {}
  virtual ~NLEntityDescription() = default;
  // Ascending index.
  const std::vector<NLFieldDescription>& fieldDescs() const { return fieldDescs_; }

 private:
  std::vector<NLFieldDescription> fieldDescs_;
};

class NLResponseDescription : public NLEntityDescription {
 public:
  NLResponseDescription(const platform::ClassInfo* responseClass, std::vector<NLFieldDescription> fields)
      : NLEntityDescription(std::move(fields)), responseClass_(responseClass) {}
  const platform::ClassInfo* responseClass() const { return responseClass_; }

 private:
  const platform::ClassInfo* responseClass_;
};

class NLCommandDescription : public NLEntityDescription {
 public:
  NLCommandDescription(platform::Bytes cmdCode, std::shared_ptr<const NLResponseDescription> response,
                       std::shared_ptr<const NLResponseDescription> notificationResponse,
                       std::vector<NLFieldDescription> fields)
      : NLEntityDescription(std::move(fields)),
        cmdCode_(std::move(cmdCode)),
        response_(std::move(response)),
        notification_(std::move(notificationResponse)) {}

  const platform::Bytes& cmdCode() const { return cmdCode_; }
  const std::shared_ptr<const NLResponseDescription>& responseDescription() const { return response_; }
  // May be absent.
  const std::shared_ptr<const NLResponseDescription>& notificationResponseDescription() const {
    return notification_;
  }

 private:
  platform::Bytes cmdCode_;
  std::shared_ptr<const NLResponseDescription> response_;
  std::shared_ptr<const NLResponseDescription> notification_;
};

// What a connection asks of its serializer.
class NLCommandSerializer {
 public:
  virtual ~NLCommandSerializer() = default;
  // The request body (empty for a command without fields or description);
  // nullopt when a field fails encoding: then nothing may be sent, and
  // *error (when given) receives the -106 error.
  virtual std::optional<platform::Bytes> toRequestPayload(const NLDeviceCommand& cmd,
                                                          NLErrorPtr* error = nullptr) = 0;
  // A new response of the command's response class decoded from the reply
  // body (what follows the result digits); nullptr only when the command has
  // no description or its response class cannot be made.
  virtual std::shared_ptr<NLDeviceResponse> loadDeviceResponse(const NLDeviceCommand& cmd,
                                                               const platform::Bytes& payload) = 0;
  // The same for an in-progress notification body.
  virtual std::shared_ptr<NLDeviceResponse> loadNotifiedDeviceResponse(const NLDeviceCommand& cmd,
                                                                       const platform::Bytes& payload) = 0;
  // The command's description (code, fields, reply descriptions), nullptr for
  // a class that declares no command entity.
  virtual std::shared_ptr<const NLCommandDescription> cmdDescription(const NLDeviceCommand& cmd) = 0;
};

// The shared machinery: description cache (one entry per command class,
// process-wide and locked), field packing with its length checks, and field
// unpacking. The body layout is the subclass's.
class NLAbstractCommandSerializer : public NLCommandSerializer {
 public:
  std::optional<platform::Bytes> toRequestPayload(const NLDeviceCommand& cmd, NLErrorPtr* error = nullptr) override;
  std::shared_ptr<NLDeviceResponse> loadDeviceResponse(const NLDeviceCommand& cmd,
                                                       const platform::Bytes& payload) override;
  std::shared_ptr<NLDeviceResponse> loadNotifiedDeviceResponse(const NLDeviceCommand& cmd,
                                                               const platform::Bytes& payload) override;
  std::shared_ptr<const NLCommandDescription> cmdDescription(const NLDeviceCommand& cmd) override;

  virtual std::optional<platform::Bytes> toRequestPayload(const NLDeviceCommand& cmd,
                                                          const NLCommandDescription& cmdDesc,
                                                          NLErrorPtr* error) = 0;
  std::shared_ptr<NLDeviceResponse> loadDeviceResponseWithCmdDesc(const NLCommandDescription& cmdDesc,
                                                                  const platform::Bytes& payload);
  virtual std::shared_ptr<NLDeviceResponse> loadDeviceResponseWithRespDesc(const NLResponseDescription& respDesc,
                                                                           const platform::Bytes& payload) = 0;

  // Fields of a declaration map, sorted by index (stable).
  static std::vector<NLFieldDescription> fieldDescriptionWithFields(const NLInstructionFieldMap& fields);
  // The field's bytes from the command's property, length-checked and padded;
  // nullopt with *error set (and pushed) when it does not fit.
  static std::optional<platform::Bytes> packFieldWithObject(const NLDeviceCommand& cmd,
                                                            const NLFieldDescription& fieldDesc,
                                                            NLErrorPtr* error);
  // The field's value from its bytes (length-checked, padding stripped); a
  // null Value when it cannot be decoded.
  static platform::Value unpackFieldWithFieldDesc(const NLFieldDescription& fieldDesc,
                                                  const platform::Bytes& content);
  // Makes the -106 error, pushes it and hands it back.
  static std::shared_ptr<NLDeviceRTError> serializationError(const std::string& reason);

  // Tests only: forgets every cached description.
  static void resetForTesting();
};

// The ME-series body format.
class NLMEPayloadSerializer : public NLAbstractCommandSerializer {
 public:
  using NLAbstractCommandSerializer::toRequestPayload;
  std::optional<platform::Bytes> toRequestPayload(const NLDeviceCommand& cmd, const NLCommandDescription& cmdDesc,
                                                  NLErrorPtr* error) override;
  std::shared_ptr<NLDeviceResponse> loadDeviceResponseWithRespDesc(const NLResponseDescription& respDesc,
                                                                   const platform::Bytes& payload) override;

  // The two-byte BCD length of a variable field (0..9999).
  static platform::Bytes lengthPrefix(size_t count);
};
