#pragma once
// The picture of the screen the front writes ("snap", --snap-dir). The screen
// is drawn in one place, screenImage(), so that the drawing can change without
// touching the commands.

#include <filesystem>
#include <string>

#include "platform/graphics/image.h"

namespace kuvaro {

// What the key window shows, at the screen's scale; an empty image without a
// key window.
platform::graphics::Image screenImage();

// Writes screenImage() as a PNG file. False, with the reason in `why`, when
// there is nothing to draw or the file cannot be written.
bool writeScreenPNG(const std::filesystem::path& file, std::string& why);

}  // namespace kuvaro
