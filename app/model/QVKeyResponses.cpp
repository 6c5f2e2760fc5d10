/*
 * Registers each key and parameter download reply with the class system as a QVXmlBean. Each field
 * is registered under a key spelled exactly like its member, so the reply's element text and the
 * archive both reach the field through that name.
 */
#include "app/model/QVKeyResponses.h"

// Each class registers every string member it declares, in declaration order. The keys are taken
// verbatim from the member names, including tacDeninal, so renaming a member here also changes the
// element and archive key it answers to.
KUVARO_DEFINE_CLASS(QVRidQueryResponse, QVXmlBean,
    .field("icRidMsg", &QVRidQueryResponse::icRidMsg))

KUVARO_DEFINE_CLASS(QVRidResponse, QVXmlBean,
    .field("ck", &QVRidResponse::ck)
    .field("exp", &QVRidResponse::exp)
    .field("hashAlg", &QVRidResponse::hashAlg)
    .field("idx", &QVRidResponse::idx)
    .field("ind", &QVRidResponse::ind)
    .field("modx", &QVRidResponse::modx)
    .field("rid", &QVRidResponse::rid)
    .field("ridAlg", &QVRidResponse::ridAlg))

KUVARO_DEFINE_CLASS(QVAidQueryResponse, QVXmlBean,
    .field("icAidMsg", &QVAidQueryResponse::icAidMsg))

KUVARO_DEFINE_CLASS(QVAidResponse, QVXmlBean,
    .field("aid", &QVAidResponse::aid)
    .field("asi", &QVAidResponse::asi)
    .field("checkMethod", &QVAidResponse::checkMethod)
    .field("ddol", &QVAidResponse::ddol)
    .field("elecCashLimit", &QVAidResponse::elecCashLimit)
    .field("floorLimit", &QVAidResponse::floorLimit)
    .field("nonContactLimit", &QVAidResponse::nonContactLimit)
    .field("nonContactOfflineLimit", &QVAidResponse::nonContactOfflineLimit)
    .field("onlinePin", &QVAidResponse::onlinePin)
    .field("tacDefault", &QVAidResponse::tacDefault)
    .field("tacDeninal", &QVAidResponse::tacDeninal)
    .field("tacOnline", &QVAidResponse::tacOnline)
    .field("threshold", &QVAidResponse::threshold)
    .field("thresholdPercent", &QVAidResponse::thresholdPercent)
    .field("thresholdVal", &QVAidResponse::thresholdVal)
    .field("ver", &QVAidResponse::ver))

KUVARO_DEFINE_CLASS(QVMasterKeyResponse, QVXmlBean,
    .field("ksn", &QVMasterKeyResponse::ksn)
    .field("masterKey", &QVMasterKeyResponse::masterKey))

KUVARO_DEFINE_CLASS(QVWorkKeyResponse, QVXmlBean,
    .field("ksn", &QVWorkKeyResponse::ksn)
    .field("macKey", &QVWorkKeyResponse::macKey)
    .field("pinKey", &QVWorkKeyResponse::pinKey)
    .field("trackKey", &QVWorkKeyResponse::trackKey))
