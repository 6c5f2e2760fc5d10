#pragma once
// Whether bytes are a whole, decodable JPEG picture: the server reads every
// line of it with libjpeg through a reader of its own (the app's codec is
// never linked here), so a photo the app failed to encode is refused. So is a
// picture of more than 50 million pixels or a side over 16384, before any of
// it is decoded.

#include <string_view>

namespace sim::jpeg {

bool isDecodableJpeg(std::string_view bytes);

}  // namespace sim::jpeg
