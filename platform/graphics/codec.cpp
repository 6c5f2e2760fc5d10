/*
 * Decodes PNG and JPEG bytes into RGBA Image pixels, encodes Images back to PNG or JPEG, and reads
 * a JPEG's EXIF orientation. Each operation fills a job struct (PngJob, JpegDecodeJob,
 * JpegEncodeJob) owned by the public function, hands it to a run* function that holds the setjmp,
 * then releases the library state by the job's flags on both outcomes. Error callbacks write a
 * message into the job and longjmp back, so run* returns false and the caller copies that message
 * out. Size checks against Image::kMaxDimension and against the input length come before any pixel
 * buffer is allocated.
 */
#include "platform/graphics/codec.h"

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

// Both libraries report errors through a callback that must not return. We
// longjmp back to a setjmp placed in a small function that owns no C++ objects
// and changes no local variable after the setjmp: everything it fills lives in
// a struct of its caller, which then releases it normally on every path.

namespace platform::graphics {
namespace {

// Callers may pass a null error pointer when they don't want the reason, as the deferred PNG body
// decode does.
void setError(std::string* error, const char* message) {
  if (error) *error = message;
}

// Unsigned so that libpng and libjpeg widths are checked without a narrowing cast; zero on either
// side counts as invalid.
bool validDimensions(unsigned long w, unsigned long h) {
  return w > 0 && h > 0 && w <= static_cast<unsigned long>(Image::kMaxDimension) &&
         h <= static_cast<unsigned long>(Image::kMaxDimension);
}

// ---------------------------------------------------------------- PNG

constexpr size_t kPngSignatureSize = 8;
// Deflate cannot shrink data by more than about 1032:1, so a file far smaller
// than its declared pixels is truncated or hostile; refuse it before
// allocating the pixel buffer.
constexpr double kMaxDeflateRatio = 1040;

// State shared between the public PNG functions, run*, and the libpng callbacks, which reach it
// through the error and I/O pointers. The same struct serves decoding (input, position, header and
// pixel fields) and encoding (source, rows, encoded).
struct PngJob {
  // Decode input. position is how far pngRead has consumed it and never passes input.size().
  std::span<const uint8_t> input;
  size_t position = 0;
  // Default reason for a failure that never reached pngError; pngError overwrites it.
  char message[200] = "malformed PNG data";
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Decoding: the header alone, or the pixels too, straight into `into`
  // (width × height × 4 bytes) when given, else into `image`'s own.
  bool headerOnly = false;
  uint8_t* into = nullptr;
  // Filled from the header before any pixels are read, which lets a headerOnly job report the
  // size.
  png_uint_32 width = 0, height = 0;
  Image image;
  // One pointer per image row. For decoding they point into the destination; for encoding they
  // point at the source's rows.
  std::vector<png_bytep> rows;
  // Encoding output.
  std::vector<uint8_t> encoded;
  // Encode input. It must outlive the job, since rows point into its pixels.
  const Image* source = nullptr;
};

// Finds the job again from the error pointer given to png_create_*_struct.
PngJob* jobOf(png_structp png) { return static_cast<PngJob*>(png_get_error_ptr(png)); }

// libpng needs this not to return: it records the message and longjmps to the setjmp in
// runPngDecode or runPngEncode.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  PngJob* job = jobOf(png);
  std::snprintf(job->message, sizeof job->message, "PNG: %s", message ? message : "error");
  png_longjmp(png, 1);
}

// Warnings are dropped. Only errors stop a decode.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, size_t count) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // Compared as a remaining count, and position never exceeds size, so the subtraction cannot
  // wrap. A short file fails here instead of reading past the span.
  if (count > job->input.size() - job->position) png_error(png, "unexpected end of data");
  std::memcpy(out, job->input.data() + job->position, count);
  job->position += count;
}

// Appends each chunk libpng produces to the job's output vector.
void pngWrite(png_structp png, png_bytep data, size_t count) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  job->encoded.insert(job->encoded.end(), data, data + count);
}

// Output lives in memory, so flushing has nothing to do.
void pngFlush(png_structp) {}

// The setjmp lives here because this function owns no C++ objects and never changes a local after
// setjmp. Everything the decode fills goes into the job, which the caller destroys.
bool runPngDecode(PngJob* job) {
  png_structp png = job->png;
  png_infop info = job->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, job, pngRead);
  // libpng then refuses a header larger than the limit while png_read_info is still running.
  png_set_user_limits(png, Image::kMaxDimension, Image::kMaxDimension);
  png_read_info(png, info);
  job->width = png_get_image_width(png, info);
  job->height = png_get_image_height(png, info);
  if (!validDimensions(job->width, job->height)) png_error(png, "image size out of range");
  // Each row in the compressed stream carries one filter byte, hence +1. Example: 10000×10000
  // RGBA8 gives 40001 × 10000 ≈ 4.0e8 bytes, which requires an input of at least about 384,600
  // bytes.
  double rawBytes = static_cast<double>(png_get_rowbytes(png, info) + 1) * job->height;
  if (rawBytes > static_cast<double>(job->input.size()) * kMaxDeflateRatio)
    png_error(png, "image data too short for its size");

  int colorType = png_get_color_type(png, info);
  png_set_expand(png);  // palette and small gray depths to 8 bits, tRNS to alpha
  // 16-bit samples become 8 bits, so every layout ends up as one byte per channel.
  png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  // tRNS is already turned into alpha by png_set_expand, so filler alpha is added only when the
  // file has neither alpha nor tRNS.
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the transforms above so that the row size below describes the output, not the file.
  png_read_update_info(png, info);
  // After the transforms every supported input is 8-bit RGBA, width × 4 bytes per row. Anything
  // else is refused rather than written past the buffer.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(job->width) * 4)
    png_error(png, "unsupported pixel layout");

  // A header-only job stops after these checks, so a deferred image is known to have a supported
  // layout before its pixels are decoded.
  if (job->headerOnly) return true;
  // When given, `into` must hold width × height × 4 bytes. Otherwise the job allocates its own
  // Image of exactly that size.
  uint8_t* pixels = job->into;
  if (!pixels) {
    job->image = Image::forOverwrite(static_cast<int>(job->width), static_cast<int>(job->height));
    pixels = job->image.mutableData().data();
  }
  job->rows.resize(job->height);
  for (png_uint_32 y = 0; y < job->height; ++y)
    job->rows[y] = pixels + static_cast<size_t>(y) * job->width * 4;
  // Handles interlaced files too, because of png_set_interlace_handling above.
  png_read_image(png, job->rows.data());
  return true;
}

// Same setjmp pattern as runPngDecode. The caller prepares job->rows before the call.
bool runPngEncode(PngJob* job) {
  png_structp png = job->png;
  png_infop info = job->info;
  if (setjmp(png_jmpbuf(png))) return false;
  const Image& image = *job->source;
  png_set_write_fn(png, job, pngWrite, pngFlush);
  // Always written as 8-bit RGBA, non-interlaced, which matches the Image byte layout.
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < job->rows.size(); ++y) png_write_row(png, job->rows[y]);
  png_write_end(png, nullptr);
  return true;
}

// ---------------------------------------------------------------- JPEG

// Progressive files with absurd scan counts make the decoder spin; real ones
// have a dozen or so.
constexpr int kMaxJpegScans = 256;
// libjpeg warnings allowed before a decode counts as failed.
constexpr int kMaxJpegWarnings = 64;
// Cap handed to libjpeg's memory manager for one decode.
constexpr long kMaxJpegWorkMemory = 512L * 1024 * 1024;
// With Huffman coding every 8x8 block of every component costs at least one
// bit, so a whole file holds a byte per 512 pixels or more; a file far smaller
// than its declared pixels is truncated or hostile, refused before the decoder
// allocates for the image. Twice that bound, to spare odd (arithmetic) files.
constexpr double kMaxJpegPixelsPerByte = 1024;

// base must be the first member: the callbacks reinterpret cinfo->err, which points at base, as
// the whole struct to reach jump and message.
struct JpegErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 16] = "malformed JPEG data";
  int warnings = 0;
};

// libjpeg's error_exit. It formats the library's message into err->message and longjmps, so
// control never returns to libjpeg.
[[noreturn]] void jpegFail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(err->message, sizeof err->message, "JPEG: %s", text);
  std::longjmp(err->jump, 1);
}

// Negative levels are warnings. A premature end of data, or more than 64 warnings, is turned into
// a failure.
void jpegEmit(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  // A file that ends early would otherwise decode "successfully" with gray
  // filler; that is a broken file, not an image.
  if (cinfo->err->msg_code == JWRN_JPEG_EOF || ++err->warnings > kMaxJpegWarnings)
    jpegFail(cinfo);
}

// Keeps libjpeg from printing messages itself.
void jpegSilent(j_common_ptr) {}

// Called by libjpeg during decoding. It stops a progressive file once its scan number passes
// kMaxJpegScans.
void jpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "JPEG: too many scans");
    std::longjmp(err->jump, 1);
  }
}

// Must run before jpeg_create_*, which calls error_exit if it fails.
void installErrorManager(JpegErrorManager& err) {
  jpeg_std_error(&err.base);
  err.base.error_exit = jpegFail;
  err.base.emit_message = jpegEmit;
  err.base.output_message = jpegSilent;
}

// Decode state owned by decodeJPEG. created records whether jpeg_destroy_decompress is needed,
// including after a longjmp midway.
struct JpegDecodeJob {
  std::span<const uint8_t> input;
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err;
  jpeg_progress_mgr progress{};
  bool created = false;
  unsigned width = 0, height = 0;
  // One output scanline, 3 or 4 bytes per pixel depending on the colour space.
  std::vector<uint8_t> row;
  Image image;  // decoded straight into its own pixels
  // Points into image's pixel buffer once it has been allocated.
  uint8_t* pixels = nullptr;
};

// Converts one decoded scanline to RGBA at row y of the image. CMYK becomes RGB by multiplying
// each channel by the key, inverting first for non-Adobe files. Example: c = 200, k = 128 gives
// 200 × 128 / 255 = 100. Alpha is always 255.
void storeRow(JpegDecodeJob* job, unsigned y, bool cmyk, bool adobe) {
  uint8_t* out = job->pixels + static_cast<size_t>(y) * job->width * 4;
  const uint8_t* in = job->row.data();
  for (unsigned x = 0; x < job->width; ++x, out += 4) {
    if (cmyk) {
      const uint8_t* p = in + x * 4;
      // Adobe writers store the ink amounts inverted.
      int c = adobe ? p[0] : 255 - p[0], m = adobe ? p[1] : 255 - p[1];
      int ye = adobe ? p[2] : 255 - p[2], k = adobe ? p[3] : 255 - p[3];
      out[0] = static_cast<uint8_t>(c * k / 255);
      out[1] = static_cast<uint8_t>(m * k / 255);
      out[2] = static_cast<uint8_t>(ye * k / 255);
    } else {
      std::memcpy(out, in + x * 3, 3);
    }
    out[3] = 255;
  }
}

// Holds the setjmp. Nothing here needs destroying after a longjmp, because decodeJPEG checks
// job->created.
bool runJpegDecode(JpegDecodeJob* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  if (setjmp(job->err.jump)) return false;
  jpeg_create_decompress(cinfo);
  // Set right after creation succeeds, so a later failure still destroys the decompressor.
  job->created = true;
  cinfo->mem->max_memory_to_use = kMaxJpegWorkMemory;
  job->progress.progress_monitor = jpegProgress;
  cinfo->progress = &job->progress;
  jpeg_mem_src(cinfo, job->input.data(), static_cast<unsigned long>(job->input.size()));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) ERREXIT(cinfo, JERR_NO_IMAGE);
  if (!validDimensions(cinfo->image_width, cinfo->image_height))
    ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, static_cast<unsigned>(Image::kMaxDimension));
  // Pixel count checked against input size before any allocation. Example: 8000 × 8000 = 64M
  // pixels requires at least 62,500 bytes.
  if (static_cast<double>(cinfo->image_width) * cinfo->image_height >
      static_cast<double>(job->input.size()) * kMaxJpegPixelsPerByte) {
    std::snprintf(job->err.message, sizeof job->err.message, "JPEG: image data too short for its size");
    std::longjmp(job->err.jump, 1);
  }
  // YCCK is decoded to CMYK by libjpeg. Gray and YCbCr sources are converted to RGB.
  bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  bool adobe = cinfo->saw_Adobe_marker;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(cinfo);
  job->width = cinfo->output_width;
  job->height = cinfo->output_height;
  // Output dimensions are checked again because they are final only after jpeg_start_decompress.
  // The component count must match what storeRow expects.
  if (!validDimensions(job->width, job->height) ||
      cinfo->output_components != (cmyk ? 4 : 3))
    ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  job->row.resize(static_cast<size_t>(job->width) * static_cast<size_t>(cinfo->output_components));
  job->image = Image::forOverwrite(static_cast<int>(job->width), static_cast<int>(job->height));
  job->pixels = job->image.mutableData().data();
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rowPointer = job->row.data();
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    unsigned y = cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &rowPointer, 1) != 1) ERREXIT(cinfo, JERR_INPUT_EOF);
    storeRow(job, y, cmyk, adobe);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// Encode state owned by encodeJPEG. buffer is allocated by jpeg_mem_dest and freed by the caller
// with std::free.
struct JpegEncodeJob {
  const Image* source = nullptr;
  int quality = 75;
  Color background;
  jpeg_compress_struct cinfo{};
  JpegErrorManager err;
  bool created = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row;
};

// Lays row y over the background with straight alpha, rounding to nearest, into 3-byte RGB.
// Example: r = 0, a = 128 over white: (0 + 255 × 127 + 127) / 255 = 127.
void flattenRow(JpegEncodeJob* job, int y) {
  const Image& image = *job->source;
  Pixel bg = job->background.toPixel();
  for (int x = 0; x < image.width(); ++x) {
    Pixel p = image.pixel(x, y);
    uint8_t* out = job->row.data() + static_cast<size_t>(x) * 3;
    out[0] = static_cast<uint8_t>((p.r * p.a + bg.r * (255 - p.a) + 127) / 255);
    out[1] = static_cast<uint8_t>((p.g * p.a + bg.g * (255 - p.a) + 127) / 255);
    out[2] = static_cast<uint8_t>((p.b * p.a + bg.b * (255 - p.a) + 127) / 255);
  }
}

// Same setjmp pattern as runJpegDecode. created lets encodeJPEG destroy the compressor after a
// failure.
bool runJpegEncode(JpegEncodeJob* job) {
  j_compress_ptr cinfo = &job->cinfo;
  if (setjmp(job->err.jump)) return false;
  jpeg_create_compress(cinfo);
  job->created = true;
  jpeg_mem_dest(cinfo, &job->buffer, &job->size);
  cinfo->image_width = static_cast<JDIMENSION>(job->source->width());
  cinfo->image_height = static_cast<JDIMENSION>(job->source->height());
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  // The quality is already mapped to 1..100 by encodeJPEG.
  jpeg_set_quality(cinfo, job->quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    flattenRow(job, static_cast<int>(cinfo->next_scanline));
    JSAMPROW rowPointer = job->row.data();
    jpeg_write_scanlines(cinfo, &rowPointer, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

// PNG has an 8-byte signature. JPEG is recognised by SOI (FF D8) followed by the next marker's FF.
ImageFormat sniffImageFormat(std::span<const uint8_t> bytes) {
  static const uint8_t kPng[kPngSignatureSize] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= kPngSignatureSize && std::memcmp(bytes.data(), kPng, kPngSignatureSize) == 0)
    return ImageFormat::png;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return ImageFormat::jpeg;
  return ImageFormat::unknown;
}

std::vector<uint8_t> encodePNG(const Image& image) {
  if (image.isEmpty()) return {};
  PngJob job;
  job.source = &image;
  // Rows point straight into the image's pixels using its bytesPerRow stride, so nothing is copied
  // before encoding.
  job.rows.resize(static_cast<size_t>(image.height()));
  // libpng takes non-const rows but does not write to them when encoding.
  auto* base = const_cast<uint8_t*>(image.data().data());
  for (size_t y = 0; y < job.rows.size(); ++y)
    job.rows[y] = base + y * static_cast<size_t>(image.bytesPerRow());
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, pngError, pngWarning);
  if (!job.png) return {};
  job.info = png_create_info_struct(job.png);
  // libpng structures are destroyed on success and failure alike. Only then is the result
  // discarded on failure.
  bool ok = job.info && runPngEncode(&job);
  png_destroy_write_struct(&job.png, &job.info);
  if (!ok) return {};
  return std::move(job.encoded);
}

namespace {

// Runs a PNG decode job to its end; false with the reason in `error`.
bool decodePngJob(PngJob& job, std::string* error) {
  // Refused before creating libpng state, so non-PNG data never reaches png_read_info.
  if (sniffImageFormat(job.input) != ImageFormat::png) {
    setError(error, "PNG: not a PNG file");
    return false;
  }
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, pngError, pngWarning);
  if (!job.png) {
    setError(error, "PNG: out of memory");
    return false;
  }
  job.info = png_create_info_struct(job.png);
  bool ok = job.info && runPngDecode(&job);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  // job.message holds either pngError's text or the default malformed-data text.
  if (!ok) setError(error, job.message);
  return ok;
}

}  // namespace

// The image was decoded into its own pixels, since `into` is null.
std::optional<Image> decodePNG(std::span<const uint8_t> bytes, double scale, std::string* error) {
  PngJob job;
  job.input = bytes;
  if (!decodePngJob(job, error)) return std::nullopt;
  job.image.setScale(scale);
  return std::move(job.image);
}

std::vector<uint8_t> encodeJPEG(const Image& image, double quality, Color background) {
  if (image.isEmpty()) return {};
  JpegEncodeJob job;
  job.source = &image;
  // Non-finite quality means best. Otherwise it is clamped to 0..1 and mapped to 1..100. Example:
  // 0.5 gives lround(49.5) = 50, then +1 = 51.
  double q = std::isfinite(quality) ? std::fmin(std::fmax(quality, 0.0), 1.0) : 1.0;
  job.quality = static_cast<int>(std::lround(q * 99)) + 1;
  job.background = background;
  job.row.resize(static_cast<size_t>(image.width()) * 3);
  // cinfo.err must be set before jpeg_create_compress, which runRjpegEncode calls.
  job.cinfo.err = &job.err.base;
  installErrorManager(job.err);
  bool ok = runJpegEncode(&job);
  if (job.created) jpeg_destroy_compress(&job.cinfo);
  std::vector<uint8_t> out;
  // Only a successful encode is copied out. The library buffer is freed in every case.
  if (ok && job.buffer) out.assign(job.buffer, job.buffer + job.size);
  std::free(job.buffer);
  return out;
}

std::optional<Image> decodeJPEG(std::span<const uint8_t> bytes, double scale, std::string* error) {
  if (sniffImageFormat(bytes) != ImageFormat::jpeg) {
    setError(error, "JPEG: not a JPEG file");
    return std::nullopt;
  }
  JpegDecodeJob job;
  job.input = bytes;
  job.cinfo.err = &job.err.base;
  installErrorManager(job.err);
  bool ok = runJpegDecode(&job);
  // libjpeg state is released whenever it was created, including after a longjmp.
  if (job.created) jpeg_destroy_decompress(&job.cinfo);
  if (!ok) {
    setError(error, job.err.message);
    return std::nullopt;
  }
  Image image = std::move(job.image);
  image.setScale(scale);
  // The orientation is read by a separate pass over the same bytes. The pixels are not rotated.
  image.setOrientation(orientationFromExif(jpegExifOrientation(bytes)));
  return image;
}

namespace {

// The orientation entry of the first image directory of an EXIF block (the
// bytes after "Exif\0\0"): a TIFF header, then the directory. 0 when absent.
int exifBlockOrientation(std::span<const uint8_t> tiff) {
  // Eight bytes covers the byte-order mark, magic 42, and the first directory offset.
  if (tiff.size() < 8) return 0;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return 0;
  }
  // Reads with the file's byte order. Callers check bounds before each read.
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? (tiff[at] | tiff[at + 1] << 8) : (tiff[at] << 8 | tiff[at + 1]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  };
  if (u16(2) != 42) return 0;
  const size_t ifd = u32(4);
  // Ensures the two-byte entry count at ifd can be read.
  if (ifd > tiff.size() - 2) return 0;
  const size_t count = u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    // Each directory entry is 12 bytes: tag, type, count, value. Example: ifd = 8 puts entry 0 at
    // 10 and entry 1 at 22.
    const size_t entry = ifd + 2 + i * 12;
    if (entry > tiff.size() - 12) return 0;
    constexpr uint32_t kOrientationTag = 0x0112, kShortType = 3;
    if (u16(entry) != kOrientationTag) continue;
    // Orientation must be one SHORT. Its value is the first two bytes of the value field.
    if (u16(entry + 2) != kShortType || u32(entry + 4) != 1) return 0;
    const uint32_t value = u16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  }
  return 0;
}

}  // namespace

// Walks the marker segments from just after SOI and reads the first APP1 that starts with the EXIF
// header.
int jpegExifOrientation(std::span<const uint8_t> bytes) {
  if (sniffImageFormat(bytes) != ImageFormat::jpeg) return 0;
  // Marker segments after the start of image, up to the first scan.
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return 0;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 0;  // scan or end: no EXIF before the pixels
    // The length counts its own two bytes. Example: FF E1 00 10 at offset 2 gives a 14-byte
    // segment at 6..19, and the next marker at 20.
    const size_t length = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    // at + 4 <= size holds here, so size - at - 2 cannot wrap. A segment running past the end
    // stops the search.
    if (length < 2 || length > bytes.size() - at - 2) return 0;
    auto segment = bytes.subspan(at + 4, length - 2);
    static constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && segment.size() >= sizeof kExifHeader &&
        std::equal(std::begin(kExifHeader), std::end(kExifHeader), segment.begin())) {
      return exifBlockOrientation(segment.subspan(sizeof kExifHeader));
    }
    at += 2 + length;
  }
  return 0;
}

// Only PNG is deferred. JPEG and unknown bytes go through decodeImage immediately.
std::optional<Image> decodeImageOnFirstUse(std::vector<uint8_t> bytes, double scale, std::string* error) {
  if (sniffImageFormat(bytes) != ImageFormat::png) return decodeImage(bytes, scale, error);
  PngJob header;
  header.input = bytes;
  header.headerOnly = true;
  // A failed header check reports its reason now, and the caller gets no image.
  if (!decodePngJob(header, error)) return std::nullopt;
  // Shared so that the decode closure, and any copy of it, keeps the bytes alive until the pixels
  // are produced.
  auto file = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return Image::deferred(static_cast<int>(header.width), static_cast<int>(header.height), scale,
                         [file](std::span<uint8_t> pixels) {
                           PngJob job;
                           job.input = *file;
                           job.into = pixels.data();
                           // A body that fails past a sound header draws as
                           // nothing, as a file that gave no image at all.
                           if (!decodePngJob(job, nullptr)) std::fill(pixels.begin(), pixels.end(), uint8_t{0});
                         });
}

// Dispatches on the signature. The decoders re-check it, so a direct call to decodePNG or
// decodeJPEG is just as strict.
std::optional<Image> decodeImage(std::span<const uint8_t> bytes, double scale, std::string* error) {
  switch (sniffImageFormat(bytes)) {
    case ImageFormat::png:
      return decodePNG(bytes, scale, error);
    case ImageFormat::jpeg:
      return decodeJPEG(bytes, scale, error);
    case ImageFormat::unknown:
      break;
  }
  setError(error, "unknown image format");
  return std::nullopt;
}

}  // namespace platform::graphics
