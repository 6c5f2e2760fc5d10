#pragma once
// The province and city list the registration screen offers (read from the
// app's area database, never from the network).

#include <memory>
#include <string>
#include <vector>

#include "app/model/QVBean.h"

class QVCity : public QVBean {
 public:
  int32_t cityId = 0;
  std::string name;
  std::string cityNum;

  KUVARO_CLASS(QVCity)
};

class QVProvince : public QVBean {
 public:
  int32_t provinceId = 0;
  std::string name;
  std::vector<std::shared_ptr<QVCity>> cities;

  const platform::ClassInfo* classForKey(std::string_view key) const override;

  KUVARO_CLASS(QVProvince)
};
