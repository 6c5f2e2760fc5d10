#pragma once
// The head of a JPEG picture up to its scan: enough for the server to read
// its size and what decoding it would cost, with no picture behind it.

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

// Colour, its colour sampled at half size, `scans` scan heads one after the other.
inline std::string jpegHead(unsigned width, unsigned height, int scans = 1) {
  std::string jpeg = jpegStart();
  jpeg += "\xFF\xC0";  // baseline, 8 bits, three components
  appendU16(jpeg, 8 + 3 * 3);
  jpeg += '\x08';
  appendU16(jpeg, height);
  appendU16(jpeg, width);
  jpeg += '\x03';
  jpeg += std::string{'\1', '\x22', '\0', '\2', '\x11', '\0', '\3', '\x11', '\0'};
  for (int i = 0; i < scans; ++i) {
    jpeg += "\xFF\xDA";
    appendU16(jpeg, 6 + 2 * 3);
    jpeg += '\x03';
    jpeg += std::string{'\1', '\0', '\2', '\0', '\3', '\0'};
    jpeg += std::string{'\0', '\x3F', '\0'};
  }
  return jpeg + "\xFF\xD9";
}

}  // namespace sim::jpeg_test
