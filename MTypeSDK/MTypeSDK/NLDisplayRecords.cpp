#include "MTypeSDK/MTypeSDK/NLDisplayRecords.h"

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"

namespace {

std::shared_ptr<NLColor> refuse() {
  NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason(kNLColorRefusedText));
  return nullptr;
}

std::string describe(const std::shared_ptr<NLPoint>& p) { return p ? p->description() : "(null)"; }
std::string describe(const std::shared_ptr<NLColor>& c) { return c ? c->description() : "(null)"; }

}  // namespace

std::shared_ptr<NLColor> NLColor::initWithValue(int32_t value) {
  if ((static_cast<uint32_t>(value) & 0xFFFF0000u) != 0) return refuse();
  return std::make_shared<NLColor>(Key{}, *NLISOUtils::packIntToBytes(value, 2, true));
}

std::shared_ptr<NLColor> NLColor::initWithData(const platform::Bytes& data) {
  if (data.empty() || data.size() > 2) return refuse();
  return std::make_shared<NLColor>(Key{}, data);
}

std::string NLColor::description() const { return "color(" + NLISOUtils::hexStringWithData(colorValue_) + ")"; }

std::string NLPoint::description() const {
  return "point(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

std::string NLFontSize::description() const {
  return "fontsize(" + std::to_string(chineseCharWidth) + "," + std::to_string(chineseCharHeight) + "," +
         std::to_string(charWidth) + "," + std::to_string(charHeight) + ")";
}

std::string NLLCDClass::description() const {
  return "LCDClass(" + std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(screenType) +
         ")";
}

std::string NLPicBitmap::description() const {
  return "picBitmap(" + describe(start) + "," + std::to_string(width) + "," + std::to_string(height) + ")";
}

std::string NLPicLine::description() const {
  return "picLine(" + describe(start) + "," + describe(endPoint) + "," + describe(color) + ")";
}

std::string NLPicRectangle::description() const {
  return "picRectangle(" + describe(start) + "," + std::to_string(width) + "," + std::to_string(height) + "," +
         describe(color) + "," + std::to_string(filledType) + ")";
}

namespace {

// The colour's bytes are read-only: a colour of another size must never exist.
platform::Property colorValueProperty() {
  platform::Property p;
  p.name = "colorValue";
  p.kind = platform::PropertyKind::Bytes;
  p.typeName = "bytes";
  p.get = [](const platform::Object& o) {
    return platform::Value(static_cast<const NLColor&>(o).colorValue());
  };
  p.set = [](platform::Object&, const platform::Value&) {};
  return p;
}

}  // namespace

KUVARO_DEFINE_CLASS(NLColor, platform::Object, .property(colorValueProperty()))
KUVARO_DEFINE_CLASS(NLPoint, platform::Object, .field("x", &NLPoint::x).field("y", &NLPoint::y))
KUVARO_DEFINE_CLASS(NLFontSize, platform::Object,
    .field("chineseCharWidth", &NLFontSize::chineseCharWidth)
    .field("chineseCharHeight", &NLFontSize::chineseCharHeight)
    .field("charWidth", &NLFontSize::charWidth)
    .field("charHeight", &NLFontSize::charHeight))
KUVARO_DEFINE_CLASS(NLLCDClass, platform::Object,
    .field("width", &NLLCDClass::width)
    .field("height", &NLLCDClass::height)
    .field("screenType", &NLLCDClass::screenType))
KUVARO_DEFINE_CLASS(NLPicBitmap, platform::Object,
    .field("startPoint", &NLPicBitmap::start)
    .field("width", &NLPicBitmap::width)
    .field("height", &NLPicBitmap::height)
    .field("bitmap", &NLPicBitmap::bitmap))
KUVARO_DEFINE_CLASS(NLPicLine, platform::Object,
    .field("startPoint", &NLPicLine::start)
    .field("endPoint", &NLPicLine::endPoint)
    .field("color", &NLPicLine::color))
KUVARO_DEFINE_CLASS(NLPicRectangle, platform::Object,
    .field("startPoint", &NLPicRectangle::start)
    .field("width", &NLPicRectangle::width)
    .field("height", &NLPicRectangle::height)
    .field("color", &NLPicRectangle::color)
    .field("filledType", &NLPicRectangle::filledType))
