#pragma once
// Small value records of the reader's display: a colour in the reader's byte
// form, a point, character cell sizes, the display's class and three kinds of
// picture. They carry no behaviour beyond construction and a description.

#include <cstdint>
#include <memory>
#include <string>

#include "MTypeSDK/MTypeSDK/NLImage.h"
#include "platform/foundation/object.h"

// A colour as the reader takes it: two bytes, most significant first, or the
// one or two bytes given. A colour of any other size never exists: the makers
// refuse such input with "not supported color value input!" (pushed on the
// shared error stack) and answer nullptr.
class NLColor : public platform::Object {
  struct Key {
    explicit Key() = default;
  };

 public:
  NLColor(Key, platform::Bytes value) : colorValue_(std::move(value)) {}

  // A number 0..65535.
  static std::shared_ptr<NLColor> initWithValue(int32_t value);
  static std::shared_ptr<NLColor> colorWithValue(int32_t value) { return initWithValue(value); }
  // One or two bytes, stored unchanged.
  static std::shared_ptr<NLColor> initWithData(const platform::Bytes& data);

  const platform::Bytes& colorValue() const { return colorValue_; }
  // "color(F800)": the value bytes in hexadecimal.
  std::string description() const;

  KUVARO_CLASS(NLColor)

 private:
  platform::Bytes colorValue_;
};

inline constexpr std::string_view kNLColorRefusedText = "not supported color value input!";

class NLPoint : public platform::Object {
 public:
  NLPoint() = default;
  NLPoint(int32_t x, int32_t y) : x(x), y(y) {}
  int32_t x = -1;
  int32_t y = -1;
  std::string description() const;  // "point(x,y)"
  KUVARO_CLASS(NLPoint)
};

class NLFontSize : public platform::Object {
 public:
  NLFontSize() = default;
  NLFontSize(int32_t chineseCharWidth, int32_t chineseCharHeight, int32_t charWidth, int32_t charHeight)
      : chineseCharWidth(chineseCharWidth),
        chineseCharHeight(chineseCharHeight),
        charWidth(charWidth),
        charHeight(charHeight) {}
  int32_t chineseCharWidth = -1;
  int32_t chineseCharHeight = -1;
  int32_t charWidth = -1;
  int32_t charHeight = -1;
  std::string description() const;  // "fontsize(a,b,c,d)"
  KUVARO_CLASS(NLFontSize)
};

class NLLCDClass : public platform::Object {
 public:
  NLLCDClass() = default;
  NLLCDClass(int32_t width, int32_t height, int32_t screenType)
      : width(width), height(height), screenType(screenType) {}
  int32_t width = 0;
  int32_t height = 0;
  int32_t screenType = 0;
  std::string description() const;  // "LCDClass(w,h,type)"
  KUVARO_CLASS(NLLCDClass)
};

// A picture placed on the display from a start point.
class NLPicture {
 public:
  virtual ~NLPicture() = default;
  virtual std::shared_ptr<NLPoint> startPoint() const = 0;
};

class NLPicBitmap : public platform::Object, public NLPicture {
 public:
  NLPicBitmap() = default;
  NLPicBitmap(std::shared_ptr<NLPoint> start, int32_t width, int32_t height, std::shared_ptr<NLImage> bitmap)
      : start(std::move(start)), width(width), height(height), bitmap(std::move(bitmap)) {}
  std::shared_ptr<NLPoint> startPoint() const override { return start; }
  std::shared_ptr<NLPoint> start;
  int32_t width = 0;
  int32_t height = 0;
  std::shared_ptr<NLImage> bitmap;
  std::string description() const;  // "picBitmap(point(..),w,h)"
  KUVARO_CLASS(NLPicBitmap)
};

class NLPicLine : public platform::Object, public NLPicture {
 public:
  NLPicLine() = default;
  NLPicLine(std::shared_ptr<NLPoint> start, std::shared_ptr<NLPoint> end, std::shared_ptr<NLColor> color)
      : start(std::move(start)), endPoint(std::move(end)), color(std::move(color)) {}
  std::shared_ptr<NLPoint> startPoint() const override { return start; }
  std::shared_ptr<NLPoint> start;
  std::shared_ptr<NLPoint> endPoint;
  std::shared_ptr<NLColor> color;
  std::string description() const;  // "picLine(start,end,color)"
  KUVARO_CLASS(NLPicLine)
};

class NLPicRectangle : public platform::Object, public NLPicture {
 public:
  NLPicRectangle() = default;
  NLPicRectangle(std::shared_ptr<NLPoint> start, int32_t width, int32_t height, std::shared_ptr<NLColor> color,
                 int32_t filledType)
      : start(std::move(start)), width(width), height(height), color(std::move(color)), filledType(filledType) {}
  std::shared_ptr<NLPoint> startPoint() const override { return start; }
  std::shared_ptr<NLPoint> start;
  int32_t width = 0;
  int32_t height = 0;
  std::shared_ptr<NLColor> color;
  int32_t filledType = 0;
  std::string description() const;  // "picRectangle(start,w,h,color,fill)"
  KUVARO_CLASS(NLPicRectangle)
};
