/*
 * Factory functions for the table description model: each one makes a shared tag, section or row
 * object and fills in its fields. isHeightFromView tells the height sentinel apart from a real
 * height. rowTagsWithTag turns a whole data array into a vector of rows, and sectionTagWithTag
 * takes such a vector by move.
 */
#include "app/ui/QVTag.h"

#include "app/util/QVDataUtil.h"

KUVARO_DEFINE_CLASS(QVTag, platform::Object, .field("tag", &QVTag::tag).field("data", &QVTag::data))
KUVARO_DEFINE_CLASS(QVSectionTag, QVTag,
                    .field("heightForHeader", &QVSectionTag::heightForHeader)
                    .field("heightForFooter", &QVSectionTag::heightForFooter))
KUVARO_DEFINE_CLASS(QVRowTag, QVTag,
                    .field("height", &QVRowTag::height)
                    .field("reuseIdentifier", &QVRowTag::reuseIdentifier))

bool QVTag::isHeightFromView(double height) {
  // Both sides are narrowed to float before QVNumberUtil::floatIsEqual compares them; -2 is exact
  // in either width.
  return QVNumberUtil::floatIsEqual(static_cast<float>(height), static_cast<float>(kHeightFromView));
}

std::shared_ptr<QVTag> QVTag::tagWithTag(int64_t tag, platform::Value data) {
  auto t = std::make_shared<QVTag>();
  t->tag = tag;
  t->data = std::move(data);
  return t;
}

std::shared_ptr<QVSectionTag> QVSectionTag::sectionTagWithTag(int64_t tag, std::vector<std::shared_ptr<QVRowTag>> rows) {
  auto s = std::make_shared<QVSectionTag>();
  s->tag = tag;
  s->rows = std::move(rows);
  // Both heights start as the sentinel here, not at the field default of 0, so a section from this
  // factory takes its header and footer heights from their views until they are set.
  s->heightForHeader = kHeightFromView;
  s->heightForFooter = kHeightFromView;
  return s;
}

std::shared_ptr<QVRowTag> QVRowTag::rowTagWithTag(int64_t tag, platform::Value data, double height,
                                                  std::string reuseIdentifier) {
  auto r = std::make_shared<QVRowTag>();
  r->tag = tag;
  r->data = std::move(data);
  r->height = height;
  r->reuseIdentifier = std::move(reuseIdentifier);
  return r;
}

std::shared_ptr<QVRowTag> QVRowTag::rowTagWithTag(int64_t tag, platform::Value data, std::string reuseIdentifier) {
  return rowTagWithTag(tag, std::move(data), kHeightFromView, std::move(reuseIdentifier));
}

std::vector<std::shared_ptr<QVRowTag>> QVRowTag::rowTagsWithTag(int64_t tag, const platform::Array& dataList,
                                                                double height, const std::string& reuseIdentifier) {
  std::vector<std::shared_ptr<QVRowTag>> rows;
  // Reserving the array size keeps the vector to one allocation; an empty array gives an empty
  // vector.
  rows.reserve(dataList.size());
  for (const auto& element : dataList) rows.push_back(rowTagWithTag(tag, element, height, reuseIdentifier));
  return rows;
}
