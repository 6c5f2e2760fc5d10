/*
 * Draws the key window into an image and writes that image to a file as PNG bytes, reporting any
 * failure as a readable reason in `why` rather than by throwing.
 */
#include "tools/kuvaro/snapshot.h"

#include <fstream>

#include "platform/graphics/codec.h"
#include "platform/ui/application.h"

namespace kuvaro {

platform::graphics::Image screenImage() {
  auto window = platform::ui::Application::shared()->keyWindow();
  if (!window) return {};
  // Pending layout is done first so the picture shows the current frames, not the ones from before
  // the last change.
  window->layoutIfNeeded();
  return window->snapshot();
}

bool writeScreenPNG(const std::filesystem::path& file, std::string& why) {
  const auto image = screenImage();
  if (image.isEmpty()) {
    why = "there is no screen to draw";
    return false;
  }
  const auto png = platform::graphics::encodePNG(image);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  out.close();
  // The stream is checked only after close(), so a failed open, write or final flush all end here.
  if (!out) {
    why = "cannot write " + file.string();
    return false;
  }
  return true;
}

}  // namespace kuvaro
