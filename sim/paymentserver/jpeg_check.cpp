#include "sim/paymentserver/jpeg_check.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace sim::jpeg {
namespace {

constexpr unsigned kMaxSide = 16384;
// A progressive picture is held whole while it decodes (two bytes a sample):
// 50 million pixels (a 8192 x 6144 photo) take some 150 MB, where 16384 x 16384
// took 540 MB.
constexpr uint64_t kMaxPixels = 50'000'000;

struct Failure {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); }
void quiet(j_common_ptr) {}
// A warning (a truncated file, a corrupt segment) refuses the picture too.
void strict(j_common_ptr info, int level) {
  if (level < 0) fail(info);
}

// Everything the jump may cross lives here, outside the frame that calls setjmp.
struct Job {
  jpeg_decompress_struct info{};
  Failure failure{};
  std::vector<JSAMPLE> row;
  bool created = false;
};

bool decodeAll(Job* job, std::string_view bytes) {
  if (setjmp(job->failure.jump)) return false;
  jpeg_create_decompress(&job->info);
  job->created = true;
  jpeg_mem_src(&job->info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (jpeg_read_header(&job->info, TRUE) != JPEG_HEADER_OK) return false;
  if (job->info.image_width == 0 || job->info.image_height == 0 || job->info.image_width > kMaxSide ||
      job->info.image_height > kMaxSide ||
      static_cast<uint64_t>(job->info.image_width) * job->info.image_height > kMaxPixels)
    return false;
  jpeg_start_decompress(&job->info);
  job->row.resize(static_cast<size_t>(job->info.output_width) * job->info.output_components);
  while (job->info.output_scanline < job->info.output_height) {
    JSAMPROW rows[1] = {job->row.data()};
    jpeg_read_scanlines(&job->info, rows, 1);
  }
  jpeg_finish_decompress(&job->info);
  return true;
}

}  // namespace

bool isDecodableJpeg(std::string_view bytes) {
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return false;
  auto job = std::make_unique<Job>();
  job->info.err = jpeg_std_error(&job->failure.base);
  job->failure.base.error_exit = fail;
  job->failure.base.output_message = quiet;
  job->failure.base.emit_message = strict;
  const bool ok = decodeAll(job.get(), bytes);
  if (job->created) jpeg_destroy_decompress(&job->info);
  return ok;
}

}  // namespace sim::jpeg
