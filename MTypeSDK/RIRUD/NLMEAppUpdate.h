#pragma once
// Loading a new application image into the reader: chunks of the image sent
// with the update command (1D09), each checked against the SHA-1 digest the
// reader reports for it, then a finishing command.
//
// A finishing command commits what the reader received, so it is sent only
// after every chunk went through: a partial image must never be committed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"

// The bytes an update reads, a chunk at a time.
class NLInputStream {
 public:
  virtual ~NLInputStream() = default;
  virtual bool isOpen() const = 0;
  virtual void open() = 0;
  virtual void close() = 0;
  // Up to `max` bytes; empty at the end.
  virtual platform::Bytes read(size_t max) = 0;
};

// A stream over bytes held in memory.
class NLDataInputStream : public NLInputStream {
 public:
  explicit NLDataInputStream(platform::Bytes data) : data_(std::move(data)) {}
  bool isOpen() const override { return open_; }
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  platform::Bytes read(size_t max) override;

 private:
  platform::Bytes data_;
  size_t offset_ = 0;
  bool open_ = false;
};

class NLMEAppUpdate {
 public:
  static constexpr size_t kChunkSize = 1024;
  static constexpr size_t kChunkSizeWithError = 3072;
  // (bytes sent, finished, error or nullptr)
  using Progress = std::function<void(int32_t, bool, NLErrorPtr)>;

  explicit NLMEAppUpdate(std::shared_ptr<NLDevice> device) : device_(std::move(device)) {}

  // The 20-byte SHA-1 digest of `len` bytes from `offset`; empty for a range
  // outside the bytes.
  static platform::Bytes caculateSHA1(const platform::Bytes& data, int32_t offset, int32_t len);
  // Sends one chunk and checks the reader's digest of it; *error set on failure.
  void invokeUpdateWithCmd(const std::shared_ptr<NLCmdUpdateAppOrFirmware>& cmd, const platform::Bytes& payload,
                           int32_t offset, int32_t len, NLErrorPtr* error);
  // 1024-byte chunks, progress after each; finishes with state 3 (2 when
  // forced). True when the reader accepted the finish.
  bool updateAppWithInputStream(NLInputStream& stream, int32_t fileSize, bool isForce, const Progress& block);
  // 3072-byte chunks; finishes with state 2 only when every chunk went
  // through (*error keeps a chunk's error); destroys the connection in every case.
  void updateAppWithInputStream(NLInputStream& stream, NLErrorPtr* error);
  // The text of a finishing reply code.
  static std::string finishCodeText(const std::string& code);

 private:
  std::shared_ptr<NLDeviceResponse> send(const std::shared_ptr<NLDeviceCommand>& cmd);
  std::shared_ptr<NLDevice> device_;
};
