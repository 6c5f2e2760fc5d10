#pragma once
// A status with the time it was last sent.

#include <cstdint>

#include "app/model/QVBean.h"

class QVTransferObject : public QVBean {
 public:
  int64_t status = 0;
  platform::Date lastSendTime;

  KUVARO_CLASS(QVTransferObject)
};
