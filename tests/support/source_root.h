#pragma once
// The checkout's root folder, fixed when the build was configured: tests find
// their fixtures and the resources from it, wherever they run. (__FILE__ does
// not serve: the compiler cache compiles with paths relative to the build.)

#include <filesystem>

namespace kuvaro::testing {

std::filesystem::path sourceRoot();

}  // namespace kuvaro::testing
