#pragma once
// Reply bodies of the key and EMV parameter downloads: the RID and AID lists,
// one CA public key, one application's parameters, the master key and the work
// keys. Every field is the text of the body element of its name; the key store
// archives them and loads them into the reader.
//
// They carry key material: never log them.

#include <string>

#include "app/model/QVBean.h"

// QUERY_IC_RID: "|RID&index|RID&index|" (hex RID, "&", key index).
class QVRidQueryResponse : public QVXmlBean {
 public:
  std::string icRidMsg;

  KUVARO_CLASS(QVRidQueryResponse)
};

// IC_RID: one CA public key.
class QVRidResponse : public QVXmlBean {
 public:
  std::string ck;  // SHA-1 checksum, hex
  std::string exp;  // expiry date
  std::string hashAlg;
  std::string idx;  // exponent, hex
  std::string ind;  // key index, decimal
  std::string modx;  // modulus, hex
  std::string rid;  // hex
  std::string ridAlg;

  KUVARO_CLASS(QVRidResponse)
};

// QUERY_IC_AID: "|AID|AID|" (hex).
class QVAidQueryResponse : public QVXmlBean {
 public:
  std::string icAidMsg;

  KUVARO_CLASS(QVAidQueryResponse)
};

// IC_AID: one EMV application's parameters (hex unless noted).
class QVAidResponse : public QVXmlBean {
 public:
  std::string aid;
  std::string asi;  // integer
  std::string checkMethod;  // contactless CVM limit
  std::string ddol;
  std::string elecCashLimit;
  std::string floorLimit;
  std::string nonContactLimit;
  std::string nonContactOfflineLimit;
  std::string onlinePin;  // integer
  std::string tacDefault;
  std::string tacDeninal;  // (the element is spelled so)
  std::string tacOnline;
  std::string threshold;
  std::string thresholdPercent;  // integer
  std::string thresholdVal;  // integer
  std::string ver;

  KUVARO_CLASS(QVAidResponse)
};

// MASTER_KEY. `ksn` is set by the request manager to the serial number asked for.
class QVMasterKeyResponse : public QVXmlBean {
 public:
  std::string ksn;
  std::string masterKey;  // 32 hex characters of enciphered key, then at least 8 more

  KUVARO_CLASS(QVMasterKeyResponse)
};

// WORK_KEY: each key 16 hex characters of enciphered key, then 8 of check value.
class QVWorkKeyResponse : public QVXmlBean {
 public:
  std::string ksn;
  std::string macKey;
  std::string pinKey;
  std::string trackKey;

  KUVARO_CLASS(QVWorkKeyResponse)
};
