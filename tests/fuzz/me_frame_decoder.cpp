// The ME-series link frame decoder on its own: the first byte of the input
// picks the size of the pieces the rest arrives in. Besides the sanitizers'
// checks, what comes out must not depend on how the stream was split.

#include <cstdlib>
#include <vector>

#include "MTypeSDK/RIRUD/NLLinkFrame.h"
#include "fuzz_support.h"

namespace {

using Outputs = std::vector<NLLinkFrame::Decoder::Output>;

Outputs decode(const platform::Bytes& stream, size_t piece) {
  NLLinkFrame::Decoder decoder;
  Outputs out;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    auto got = decoder.push(std::span<const uint8_t>(stream.data() + at, n));
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

bool same(const Outputs& a, const Outputs& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].frame.has_value() != b[i].frame.has_value() || a[i].reason != b[i].reason ||
        a[i].dropped != b[i].dropped)
      return false;
    if (a[i].frame && (a[i].frame->code != b[i].frame->code || a[i].frame->serial != b[i].frame->serial ||
                       a[i].frame->type != b[i].frame->type || a[i].frame->body != b[i].frame->body))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t piece = in.byte() % 16 + 1;
  const platform::Bytes stream = in.rest();
  if (!same(decode(stream, stream.size() + 1), decode(stream, piece))) std::abort();
  return 0;
}
