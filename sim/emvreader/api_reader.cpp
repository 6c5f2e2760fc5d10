/*
 * Implements the simulated reader's API layer on top of its channel frames. handle gathers the
 * phone's blocks into one API frame and sends an ACK for each block; reply checks that frame's
 * length and CRC, records it, and answers it through the installed script or the built-in answers;
 * answer cuts each reply into blocks and applies the configured gap and repeat faults. One mutex
 * guards the config, the partial blocks, the received frames and the script. The script runs
 * without the lock, and the replies are sent without it too.
 */
#include "sim/emvreader/api_reader.h"
#include "sim/tlv/ber_tlv.h"

#include <algorithm>

namespace sim {

using platform::Bytes;

// Layout: code high and low byte, status, data length high and low byte, the data, then a CRC-8
// over every earlier byte. For example, apiFrame(0x000F, 0, {}) gives 00 0F 00 00 00 and then the
// check byte.
Bytes EmvApiReader::apiFrame(uint16_t code, uint8_t status, const Bytes& data) {
  Bytes f{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), status,
          static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(emv::crc8(f));
  return f;
}

void EmvApiReader::installOn(EmvBleReader& reader) {
  reader.setInitAnswer(initAnswer());
  // shared_from_this needs this object to be owned by a std::shared_ptr already. Capturing a weak
  // pointer lets the BLE reader outlive this object; once it is gone, frames are dropped.
  std::weak_ptr<EmvApiReader> weak = shared_from_this();
  reader.setChannelHandler([weak](EmvBleReader& r, const emv::ChannelFrame& frame) {
    // The sender keeps r by reference, so it is valid only while this call lasts; handle uses it
    // synchronously.
    if (auto self = weak.lock()) self->handle(frame, [&r](const emv::ChannelFrame& out) { r.sendChannelFrame(out); });
  });
}

emv::ChannelFrame EmvApiReader::initAnswer() const {
  platform::MutexLock lock(mutex_);
  // Big-endian two bytes, so the default 100 becomes 00 64.
  const Bytes size{static_cast<uint8_t>(config_.receiveBlockSize >> 8), static_cast<uint8_t>(config_.receiveBlockSize)};
  Bytes frame = apiFrame(0x5001, 0, tlv::write({{{0xD3}, config_.productId}, {{0xDF, 0x3A}, size},
                                                   {{0xDF, 0x25}, config_.vendorId}}));
  // Changing the last byte breaks the CRC, so the phone cannot verify the Init answer.
  if (config_.unreadableInit) frame.back() ^= 0x5A;
  return emv::ChannelFrame{0x00, 0x00, frame};
}

void EmvApiReader::setConfig(Config config) {
  platform::MutexLock lock(mutex_);
  config_ = std::move(config);
}

std::vector<Bytes> EmvApiReader::receivedApiFrames() const {
  platform::MutexLock lock(mutex_);
  return received_;
}

void EmvApiReader::handle(const emv::ChannelFrame& frame, const Sender& send) {
  const int index = frame.currentBlockIndex();
  const int max = frame.maxBlockIndex();
  // header2 holds the block index and the highest index; each ACK or NACK echoes it back.
  const uint8_t indices = frame.header2;
  Bytes whole;
  {
    platform::MutexLock lock(mutex_);
    // Each NACK uses up one count, whether the frame is a block or a whole frame. The frame is
    // neither stored nor answered, so the phone has to send it again.
    if (config_.nacks > 0) {
      --config_.nacks;
      send(emv::ChannelFrame{0x01, indices, {}});
      return;
    }
    if (max > 0) {
      // Blocks of the phone's frame: each acknowledged, the whole taken at the last.
      if (index == 0) blocks_.clear();
      // The next index is appended and a lower one (a resent block) replaces its slot. A higher
      // index would leave a hole, so it is acked but not kept.
      if (static_cast<int>(blocks_.size()) == index) blocks_.push_back(frame.payload);
      else if (index < static_cast<int>(blocks_.size())) blocks_[index] = frame.payload;
      // Only the last block, with every earlier block present, completes the frame. With max 2,
      // blocks 0 and 1 are only acked, and block 2 joins all three.
      if (index != max || static_cast<int>(blocks_.size()) != max + 1) {
        send(emv::ChannelFrame{0x00, indices, {}});
        return;
      }
      for (const auto& b : blocks_) whole.insert(whole.end(), b.begin(), b.end());
      blocks_.clear();
    } else {
      whole = frame.payload;
    }
  }
  // The last block's ACK goes out after the lock is released and before any answer, so the phone
  // sees it first.
  if (max > 0) send(emv::ChannelFrame{0x00, indices, {}});
  for (const auto& out : reply(whole)) answer(out.apiFrame, send, out.resend);
}

void EmvApiReader::setScript(Script script) {
  platform::MutexLock lock(mutex_);
  script_ = std::move(script);
}

std::vector<EmvApiReader::ScriptedFrame> EmvApiReader::reply(const Bytes& request) {
  // Its own checks: length and check value, else no answer (the phone's timer asks again).
  if (request.size() < 6) return {};
  const size_t length = static_cast<size_t>(request[3]) << 8 | request[4];
  // A frame with a bad length or check value is neither recorded in received_ nor answered.
  if (request.size() != length + 6 || emv::crc8(request, 0, request.size() - 1) != request.back()) return {};
  const uint16_t code = static_cast<uint16_t>(request[0] << 8 | request[1]);
  const Bytes data(request.begin() + 5, request.end() - 1);
  Script script;
  {
    platform::MutexLock lock(mutex_);
    // The frame is recorded before the script runs, so receivedApiFrames also lists frames that
    // the script answers.
    received_.push_back(request);
    // The script is copied under the lock, so setScript may replace it while this copy runs.
    script = script_;
  }
  // Called without the lock: a script may ask the reader for its settings.
  if (script)
    if (auto frames = script(code, data)) return *frames;
  platform::MutexLock lock(mutex_);
  // Apart from echo, the reply code is the request code with bit 15 cleared plus one, and the
  // status is D with the battery bits. For example, 8012 gets 0013.
  if (code == 0x800E) return {{apiFrame(0x000F, config_.batteryBits, data)}};
  return {{apiFrame(static_cast<uint16_t>((code & 0x7FFF) + 1), static_cast<uint8_t>(config_.batteryBits | 0x0D), {})}};
}

void EmvApiReader::answer(const Bytes& frame, const Sender& send, bool resend) {
  Config config;
  {
    platform::MutexLock lock(mutex_);
    config = config_;
  }
  // The config is copied so the loop sends without the lock held. A block size of 0 counts as 1,
  // which avoids dividing by zero.
  const size_t size = std::max<size_t>(1, config.transmitBlockSize);
  if (frame.size() <= size) {
    send(emv::ChannelFrame{static_cast<uint8_t>(resend ? 0x40 : 0x00), 0x00, frame});
    return;
  }
  // The count is capped at 16 because the index and the highest index each take four bits of
  // header2; bytes beyond 16 blocks are not sent. For example, 250 bytes with size 100 gives 3
  // blocks with header2 0x20, 0x21 and 0x22.
  const size_t count = std::min<size_t>(16, (frame.size() + size - 1) / size);
  const auto max = static_cast<uint8_t>(count - 1);
  for (size_t i = 0; i < count; ++i) {
    // The highest index still says count - 1, so the phone sees block 1 missing.
    if (config.gap && i == 1) continue;
    const size_t from = i * size;
    const Bytes piece(frame.begin() + static_cast<long>(from),
                      frame.begin() + static_cast<long>(std::min(frame.size(), from + size)));
    const emv::ChannelFrame block{static_cast<uint8_t>(resend ? 0x40 : 0x00), static_cast<uint8_t>(max << 4 | i), piece};
    send(block);
    // The copy always carries the resend bit 0x40 and the same indices, whatever resend is.
    if (config.repeat && i == 0) send(emv::ChannelFrame{0x40, block.header2, piece});
  }
}

}  // namespace sim
