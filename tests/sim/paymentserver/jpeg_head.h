#pragma once
// JPEG pictures built byte by byte: the head of one up to its scan (enough for
// the server to read its size and what decoding it would cost, with no picture
// behind it), and whole progressive pictures that carry next to nothing in
// many scans, each costing the decoder a pass over every block.

#include <cstddef>
#include <string>

namespace sim::jpeg_test {

// Appends a two-byte big-endian value, as JPEG segment lengths and sizes go.
inline void appendU16(std::string& jpeg, unsigned value) {
  jpeg += static_cast<char>(value >> 8);
  jpeg += static_cast<char>(value & 0xFF);
}

// The start of every picture here: the start marker and quantization table 0, all ones.
inline std::string jpegStart() {
  std::string jpeg = "\xFF\xD8";
  jpeg += "\xFF\xDB";
  appendU16(jpeg, 67);
  return jpeg + '\0' + std::string(64, '\1');
}

// Colour, its colour sampled at half size, one scan head.
inline std::string jpegHead(unsigned width, unsigned height) {
  std::string jpeg = jpegStart();
  jpeg += "\xFF\xC0";  // baseline, 8 bits, three components
  appendU16(jpeg, 8 + 3 * 3);
  jpeg += '\x08';
  appendU16(jpeg, height);
  appendU16(jpeg, width);
  jpeg += '\x03';
  jpeg += std::string{'\1', '\x22', '\0', '\2', '\x11', '\0', '\3', '\x11', '\0'};
  jpeg += "\xFF\xDA";
  appendU16(jpeg, 6 + 2 * 3);
  jpeg += '\x03';
  jpeg += std::string{'\1', '\0', '\2', '\0', '\3', '\0'};
  jpeg += std::string{'\0', '\x3F', '\0'};
  return jpeg + "\xFF\xD9";
}

// Entropy-coded bits, with a zero byte stuffed after every 0xFF and the last
// byte filled with ones.
class BitWriter {
 public:
  void put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      byte_ = static_cast<unsigned>((byte_ << 1) | ((value >> i) & 1));
      if (++count_ == 8) flushByte();
    }
  }
  std::string finish() {
    while (count_ != 0) put(1, 1);
    return std::move(out_);
  }

 private:
  void flushByte() {
    out_ += static_cast<char>(byte_);
    if (byte_ == 0xFF) out_ += '\0';
    byte_ = 0;
    count_ = 0;
  }
  std::string out_;
  unsigned byte_ = 0;
  int count_ = 0;
};

// A progressive picture `side` pixels square in `components` full-size
// components (1 to 4): one scan of the blocks' first coefficients, each the
// one-bit code for "as the block before", then `acScans` scans of the other
// coefficients, each one component's (in turn) and saying in a few bytes
// that all its blocks have none (runs of empty blocks). Every scan is a pass over its blocks.
inline std::string progressiveJpeg(unsigned side, int components, int acScans = 0) {
  std::string jpeg = jpegStart();
  jpeg += "\xFF\xC2";  // progressive, 8 bits, every component sampled 1x1
  appendU16(jpeg, 8 + 3 * static_cast<unsigned>(components));
  jpeg += '\x08';
  appendU16(jpeg, side);
  appendU16(jpeg, side);
  jpeg += static_cast<char>(components);
  for (int id = 1; id <= components; ++id) jpeg += std::string{static_cast<char>(id), '\x11', '\0'};
  jpeg += "\xFF\xC4";  // DC table 0: a single code, one bit long, for "no change"
  appendU16(jpeg, 2 + 1 + 16 + 1);
  jpeg += std::string{'\0', '\1'} + std::string(15, '\0') + '\0';
  // AC table 0: four-bit codes for runs of empty blocks, code r for a run of
  // 2^r to 2^(r+1) - 1 blocks (the extra r bits give which).
  jpeg += "\xFF\xC4";
  appendU16(jpeg, 2 + 1 + 16 + 15);
  jpeg += std::string{'\x10', '\0', '\0', '\0', '\x0F'} + std::string(12, '\0');
  for (int r = 0; r <= 14; ++r) jpeg += static_cast<char>(r << 4);

  const size_t blocksPerSide = (side + 7) / 8;
  const size_t blocks = blocksPerSide * blocksPerSide;  // of each component
  jpeg += "\xFF\xDA";  // the first DC scan of all of them
  appendU16(jpeg, 6 + 2 * static_cast<unsigned>(components));
  jpeg += static_cast<char>(components);
  for (int id = 1; id <= components; ++id) jpeg += std::string{static_cast<char>(id), '\0'};
  jpeg += std::string(3, '\0');
  BitWriter dc;
  for (size_t i = 0; i < blocks * static_cast<size_t>(components); ++i) dc.put(0, 1);
  jpeg += dc.finish();

  for (int scan = 0; scan < acScans; ++scan) {
    jpeg += "\xFF\xDA";
    appendU16(jpeg, 6 + 2);
    jpeg += '\1';
    jpeg += std::string{static_cast<char>(1 + scan % components), '\0'};
    jpeg += std::string{'\1', '\x3F', '\0'};  // coefficients 1 to 63, all bits
    BitWriter ac;
    for (size_t left = blocks; left > 0;) {
      const unsigned run = static_cast<unsigned>(left < 32767 ? left : 32767);
      unsigned r = 0;
      while ((run >> (r + 1)) != 0) ++r;
      ac.put(r, 4);
      ac.put(run - (1u << r), static_cast<int>(r));
      left -= run;
    }
    jpeg += ac.finish();
  }
  return jpeg + "\xFF\xD9";
}

}  // namespace sim::jpeg_test
