#pragma once
// The screen as a picture: what a person sees on the phone, drawn at the
// screen's size in points times its scale (see Screen in application.h).
//
// The picture is the key window with its whole view tree (the root
// controller's views, presented controllers' views, toasts laid over the
// window), the keyboard while a field is being edited, and, over them, the
// front-most alert or action sheet being shown, on a dimmed screen. Main
// thread only.

#include <string>

#include "platform/graphics/image.h"

namespace platform::ui {

// The picture of the screen; black where no window draws (and all black
// without a key window). Runs pending layout first.
graphics::Image renderScreen();

// renderScreen() written to `path` as a PNG file, whole or not at all. False,
// with the reason in *error (when given), when it cannot be written.
bool writeScreenPng(const std::string& path, std::string* error = nullptr);

}  // namespace platform::ui
