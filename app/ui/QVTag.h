#pragma once
// The table description model: a list screen describes its table as data
// (sections of rows) before the table is drawn. A row names its cell by reuse
// identifier (also the name of the cell's nib), the object the cell shows, its
// height and an integer tag by which the screen tells its kinds of rows apart.
//
// The one height sentinel is kHeightFromView (-2): the row is as high as its
// prepared cell, a header or footer as high as its view. Every other value,
// 0 and other negatives included, is the height itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

class QVTag : public platform::Object {
 public:
  static constexpr double kHeightFromView = -2;
  // Heights are compared with the sentinel as single-precision values.
  static bool isHeightFromView(double height);

  static std::shared_ptr<QVTag> tagWithTag(int64_t tag, platform::Value data);

  int64_t tag = 0;
  // What the row or section stands for: a text, a dictionary, a bean (object handle) ...
  platform::Value data;

  KUVARO_CLASS(QVTag)
};

class QVRowTag;

class QVSectionTag : public QVTag {
 public:
  // A section with the rows, no titles and both heights from their views.
  static std::shared_ptr<QVSectionTag> sectionTagWithTag(int64_t tag,
                                                         std::vector<std::shared_ptr<QVRowTag>> rows = {});

  std::optional<std::string> titleForHeader;
  std::optional<std::string> titleForFooter;
  double heightForHeader = 0;
  double heightForFooter = 0;
  std::vector<std::shared_ptr<QVRowTag>> rows;

  KUVARO_CLASS(QVSectionTag)
};

class QVRowTag : public QVTag {
 public:
  static std::shared_ptr<QVRowTag> rowTagWithTag(int64_t tag, platform::Value data, double height,
                                                 std::string reuseIdentifier);
  // Height from the cell.
  static std::shared_ptr<QVRowTag> rowTagWithTag(int64_t tag, platform::Value data, std::string reuseIdentifier);
  // One row per element, in order, each sharing the tag, height and identifier.
  static std::vector<std::shared_ptr<QVRowTag>> rowTagsWithTag(int64_t tag, const platform::Array& dataList,
                                                               double height, const std::string& reuseIdentifier);

  double height = 0;
  std::string reuseIdentifier;

  KUVARO_CLASS(QVRowTag)
};
