/*
 * Sends an application image to the reader in chunks through the device's executor, then finishes
 * the update with a separate command. Each chunk goes through invokeUpdateWithCmd. It compares the
 * SHA-1 computed here for the chunk with the digest in the reader's reply, and turns a refusal, a
 * mismatch or an unexpected reply into an error; refusals and mismatches also go onto the shared
 * exception stack. Both updateAppWithInputStream overloads read until an empty chunk, stop at the
 * first chunk error, and only then decide whether to send the finishing command. Each one opens a
 * closed stream itself and closes it afterwards, leaving an already open stream open.
 */
#include "MTypeSDK/RIRUD/NLMEAppUpdate.h"

#include <openssl/sha.h>

#include "MTypeSDK/MTypeSDK/NLDump.h"

// Copies at most max bytes from the current offset and advances past them. For example, with 2500
// bytes held, offset 2048 and max 1024, n = min(1024, 452) = 452; the next read returns empty,
// which ends the update loops.
platform::Bytes NLDataInputStream::read(size_t max) {
  const size_t n = std::min(max, data_.size() - offset_);
  platform::Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                      data_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
  offset_ += n;
  return out;
}

platform::Bytes NLMEAppUpdate::caculateSHA1(const platform::Bytes& data, int32_t offset, int32_t len) {
  // The range is checked in size_t, so offset + len of two int32 values cannot wrap. For example,
  // 100 bytes with offset 90 and len 20 gives 110 > 100 and an empty digest.
  if (offset < 0 || len < 0 || static_cast<size_t>(offset) + static_cast<size_t>(len) > data.size()) return {};
  platform::Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(data.data() + offset, static_cast<size_t>(len), digest.data());
  return digest;
}

// Maps the finishing reply codes 01, 02, 04, 05 and 06 to their texts. Any other code gets the
// general failure text, the same text the progress block gets when the finish brings no reply.
std::string NLMEAppUpdate::finishCodeText(const std::string& code) {
  if (code == "01") return "参数错误";
  if (code == "02") return "命令失败";
  if (code == "04") return "非法命令序列";
  if (code == "05") return "签名错误";
  if (code == "06") return "版本一致,无需升级";
  return "升级失败";
}

std::shared_ptr<NLDeviceResponse> NLMEAppUpdate::send(const std::shared_ptr<NLDeviceCommand>& cmd) {
  // Returns nullptr when there is no device, no executor or no command, which invokeUpdateWithCmd
  // then treats as an unknown reply.
  auto executor = device_ ? device_->deviceExecutor() : nullptr;
  if (!executor || !cmd) return nullptr;
  return executor->invoke(cmd);
}

namespace {

// Records the reason on the shared exception stack and returns it as a device invoke error, so
// both the stack and the caller see it.
NLErrorPtr refusal(const std::string& reason) {
  NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason(reason));
  return NLDeviceInvokeError::errorWithReason(reason);
}

std::string refusedText(const std::string& code) {
  return "DeviceInvokeException: " + code + ", failed to invode update!";
}

}  // namespace

void NLMEAppUpdate::invokeUpdateWithCmd(const std::shared_ptr<NLCmdUpdateAppOrFirmware>& cmd,
                                        const platform::Bytes& payload, int32_t offset, int32_t len,
                                        NLErrorPtr* error) {
  // The digest covers exactly the bytes this command carries, so it can be compared with the hash
  // the reader reports for the chunk.
  const auto expected = caculateSHA1(payload, offset, len);
  auto response = send(cmd);
  NLErrorPtr outcome;
  if (auto failed = std::dynamic_pointer_cast<NLErrorResponse>(response)) {
    outcome = failed->err;
  } else if (auto reply = std::dynamic_pointer_cast<NLCmdUpdateAppOrFirmwareResponse>(response)) {
    // Code 00 is the reader's acceptance; any other code is a refusal even when a hash came back.
    if (reply->code != "00") {
      outcome = refusal(refusedText(reply->code));
    } else if (reply->hashValue != expected) {
      outcome = refusal("DeviceInvokeException: expected sha-1 :" + NLDump::hexDumpWithData(expected) +
                        ", but actually is: " + NLDump::hexDumpWithData(reply->hashValue));
    }
  } else {
    // A null reply, or one of any other class, becomes a generic error that is not pushed on the
    // stack.
    outcome = NLDeviceInvokeError::errorWithReason("error");
  }
  // *error is written only on failure, so on success it keeps whatever it held; the loops pass an
  // error that starts null and stop at the first one set.
  if (outcome && error) *error = std::move(outcome);
}

bool NLMEAppUpdate::updateAppWithInputStream(NLInputStream& stream, int32_t fileSize, bool isForce,
                                             const Progress& block) {
  // True when this call opened the stream, so only then is the stream closed at the end.
  const bool opened = !stream.isOpen();
  if (opened) stream.open();
  int32_t sent = 0;
  NLErrorPtr chunkError;
  bool first = true;
  for (;;) {
    platform::Bytes chunk = stream.read(kChunkSize);
    if (chunk.empty()) break;
    const auto length = static_cast<int32_t>(chunk.size());
    // State 0 marks the first chunk and 1 the rest; sent is this chunk's offset in the file. A
    // 2500-byte file goes as 1024, 1024 and 452 bytes at offsets 0, 1024 and 2048.
    auto cmd = NLCmdUpdateAppOrFirmware::initWithState(first ? 0 : 1, chunk, 0, length, sent, fileSize);
    first = false;
    if (cmd) {
      invokeUpdateWithCmd(cmd, chunk, 0, length, &chunkError);
    } else {
      chunkError = NLAbstractModule::refusedCommandError();
    }
    // sent counts the chunk before the error check, so a failure report includes the failed
    // chunk's bytes.
    sent += length;
    if (chunkError) break;
    if (block) block(sent, false, nullptr);
  }
  if (opened) stream.close();
  if (chunkError) {
    const bool linkGone = std::dynamic_pointer_cast<NLDeviceOutofLineError>(chunkError) != nullptr;
    // A lost connection and any other chunk failure are reported with different error texts.
    if (block) block(sent, false, NLError::errorWithDomain(linkGone ? "设备关闭" : "文件传送失败", -1));
    return false;
  }
  // Reached only after every chunk went through: state 2 when forced, otherwise 3, with sent as
  // the total.
  auto reply = std::dynamic_pointer_cast<NLCmdUpdateAppOrFirmwareResponse>(
      send(NLCmdUpdateAppOrFirmware::initWithState(isForce ? 2 : 3, {}, 0, 0, sent, fileSize)));
  if (reply && reply->code == "00") {
    // Success reports fileSize rather than sent as the final count.
    if (block) block(fileSize, true, nullptr);
    return true;
  }
  if (reply) {
    NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason(refusedText(reply->code)));
    if (block) block(sent, false, NLError::errorWithDomain(finishCodeText(reply->code), -1));
    return false;
  }
  if (block) block(sent, false, NLError::errorWithDomain("升级失败", -1));
  return false;
}

void NLMEAppUpdate::updateAppWithInputStream(NLInputStream& stream, NLErrorPtr* error) {
  const bool opened = !stream.isOpen();
  if (opened) stream.open();
  NLErrorPtr chunkError;
  bool first = true;
  for (;;) {
    // Chunks here are 3072 bytes, and the command carries no file offset or size.
    platform::Bytes chunk = stream.read(kChunkSizeWithError);
    if (chunk.empty()) break;
    const auto length = static_cast<int32_t>(chunk.size());
    auto cmd = NLCmdUpdateAppOrFirmware::initWithState(first ? 0 : 1, chunk, 0, length);
    first = false;
    if (cmd) {
      invokeUpdateWithCmd(cmd, chunk, 0, length, &chunkError);
    } else {
      chunkError = NLAbstractModule::refusedCommandError();
    }
    if (chunkError) break;
  }
  if (opened) stream.close();
  if (chunkError) {
    // Committing a partial image could leave the reader without a working
    // application: no finishing command; the chunk's error is the outcome.
    if (error) *error = chunkError;
  } else {
    auto response = send(NLCmdUpdateAppOrFirmware::initWithState(2, {}, 0, 0));
    auto reply = std::dynamic_pointer_cast<NLCmdUpdateAppOrFirmwareResponse>(response);
    if (!reply || reply->code != "00") {
      // A missing reply is reported with the code text (null).
      auto failure = refusal(refusedText(reply ? reply->code : "(null)"));
      if (error) *error = failure;
    }
  }
  // device_ is destroyed on every path, whether the update succeeded or not.
  if (device_) device_->destroy();
}
