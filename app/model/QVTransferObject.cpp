/*
 * Field table of QVTransferObject: status and lastSendTime under their own names.
 */
#include "app/model/QVTransferObject.h"

KUVARO_DEFINE_CLASS(QVTransferObject, QVBean,
    .field("status", &QVTransferObject::status)
    .field("lastSendTime", &QVTransferObject::lastSendTime))
