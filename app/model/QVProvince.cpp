/*
 * Registers the province and city fields and tells the bean decoding to build each entry of a
 * province's cities list as a city; every other key gets no element class.
 */
#include "app/model/QVProvince.h"

KUVARO_DEFINE_CLASS(QVCity, QVBean,
    .field("cityId", &QVCity::cityId)
    .field("name", &QVCity::name)
    .field("cityNum", &QVCity::cityNum))

KUVARO_DEFINE_CLASS(QVProvince, QVBean,
    .field("provinceId", &QVProvince::provinceId)
    .field("name", &QVProvince::name)
    .field("cities", &QVProvince::cities))

const platform::ClassInfo* QVProvince::classForKey(std::string_view key) const {
  return key == "cities" ? &QVCity::staticClass() : nullptr;
}
