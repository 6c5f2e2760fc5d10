// The simulated reader's module answers (update chunks, printer slices),
// request bodies in and reply bodies out at the core, on a ManualClock.

#include "sim/mereader/me_module_scripts.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"
#include "me_test_bytes.h"

namespace {

using metest::var;

using platform::Bytes;
using sim::MeFrame;
using sim::MeModuleScripts;
using sim::MeReaderCore;

// Each test gets a new core whose output is fed through a frame scanner, so replies are collected
// as whole frames however the core cuts them; the module scripts are installed only after the
// output is set.
class MeModuleScriptsTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    core = MeReaderCore::create("test.mereader.modules");
    core->setOutput([this](const Bytes& bytes) {
      // The scanner is given the clock's current ticks, and only completed frames are appended,
      // inside signal.update so that a waiter in ask() is woken.
      auto found = scanner.feed(bytes, clock->ticks());
      signal.update([&] { frames.insert(frames.end(), found.frames.begin(), found.frames.end()); });
    });
    scripts = MeModuleScripts::install(core);
  }
  void beforeTearDown() override {
    // The scripts are released before the core they were installed on, the reverse of the order in
    // afterReset.
    scripts.reset();
    core.reset();
  }
  // Sends one request and returns the next frame that arrives; if the wait ends with no reply, a
  // default MeFrame comes back, so the test's checks on the body fail.
  MeFrame ask(uint16_t code, const Bytes& body) {
    size_t n;
    {
      auto held = signal.lock();
      // The awaited count is taken under the lock before sending, so a reply arriving at once is
      // still counted as the one awaited.
      n = frames.size() + 1;
    }
    core->receive(MeFrame{code, MeFrame::kRequestType, serial, body}.encode());
    // Serials go 1, 3, 5 and so on, and the cast wraps past 255; the reader-core tests show each
    // reply taking the request's serial plus one.
    serial = static_cast<uint8_t>(serial + 2);
    signal.waitFor("a reply", [&] { return frames.size() >= n; });
    auto held = signal.lock();
    return frames.size() >= n ? frames[n - 1] : MeFrame{};
  }

  std::shared_ptr<MeReaderCore> core;
  std::shared_ptr<MeModuleScripts> scripts;
  sim::MeFrameScanner scanner;
  kuvaro::testing::Signal signal;
  std::vector<MeFrame> frames;
  uint8_t serial = 1;
};

TEST_F(MeModuleScriptsTest, UpdateChunksAreAnsweredWithTheirDigest) {
  const Bytes chunk = {1, 2, 3, 4, 5};
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(chunk.data(), chunk.size(), digest.data());
  Bytes body{0x01};
  // For this 5-byte chunk, var() prefixes 00 05, so the body is 01 00 05 01 02 03 04 05.
  auto content = var(chunk);
  body.insert(body.end(), content.begin(), content.end());

  auto reply = ask(MeModuleScripts::kUpdate, body);
  // The expected reply is "00", the echoed 0x01, "00", then the 20-byte SHA-1 of the chunk.
  Bytes expected = {'0', '0', 0x01, '0', '0'};
  expected.insert(expected.end(), digest.begin(), digest.end());
  EXPECT_EQ(reply.body, expected);

  scripts->corruptChunkDigest(2);
  reply = ask(MeModuleScripts::kUpdate, body);
  ASSERT_EQ(reply.body.size(), expected.size());
  EXPECT_NE(reply.body, expected);
  // The corrupted answer keeps the reply's length, but its chunk is not appended, so the image
  // still holds only the first chunk.
  EXPECT_EQ(scripts->image(), chunk) << "a chunk answered with a wrong digest is not kept";

  scripts->setFinishCode("06");
  reply = ask(MeModuleScripts::kUpdate, Bytes{0x04, 0x00, 0x00});
  // Only the first five reply bytes are checked: "00", the echoed 0x04 and the finish code set
  // just before.
  EXPECT_EQ(Bytes(reply.body.begin(), reply.body.begin() + 5), (Bytes{'0', '0', 0x04, '0', '6'}));
  EXPECT_EQ(scripts->finishes(), std::vector<int>{4});
}

TEST_F(MeModuleScriptsTest, BitmapSlicesAreDecodedBackIntoAPicture) {
  // 10 dots wide, 2 rows, position 12: two bytes a row.
  Bytes slice = {0x00, 0x10, 0x00, 0x02, 0x00, 0x12, 0x80, 0x40, 0x00, 0xC0};
  // The print body is 'M', FF 00, an empty key as a var field (00 00), eight FF bytes, then the
  // slice as a var field.
  Bytes body = {'M', 0xFF, 0x00};
  auto key = var({});
  body.insert(body.end(), key.begin(), key.end());
  body.insert(body.end(), 8, 0xFF);
  auto data = var(slice);
  body.insert(body.end(), data.begin(), data.end());
  EXPECT_EQ(ask(MeModuleScripts::kPrint, body).body, (Bytes{'0', '0', '0', '0'}));
  auto slices = scripts->slices();
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].width, 10);
  EXPECT_EQ(slices[0].rows, 2);
  EXPECT_EQ(slices[0].position, 12);
  // The header fields read as BCD (0x0010 is 10, 0x0012 is 12), and each row's two bytes are read
  // from the high bit: 80 40 sets dots 0 and 9, and 00 C0 sets dots 8 and 9.
  EXPECT_EQ(scripts->picture(), (std::vector<std::string>{"#........#", "........##"}));
}

}  // namespace
