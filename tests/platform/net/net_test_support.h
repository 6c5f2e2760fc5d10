#pragma once
// Shared by the net tests: a local HTTP(S) server on 127.0.0.1 (any free port),
// a fixture with a ManualClock and a hand-pumped main loop, and a self-signed
// certificate for the TLS case. httplib is Debian's compiled build; its
// pkg-config flags turn on the OpenSSL support this file needs.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "build with the cpp-httplib pkg-config flags"
#endif
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "support/bounded_wait.h"
#include "support/local_http_server.h"
#include "support/loopback_port.h"
#include "support/manual_clock.h"

namespace nettest {

using LocalServer = kuvaro::testing::LocalHttpServer;

using kuvaro::testing::unusedLoopbackPort;

class NetTest : public kuvaro::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    platform::DispatchQueue::resetForTesting();
  }
  void TearDown() override {
    platform::DispatchQueue::resetForTesting();
    ManualClockTest::TearDown();
  }
};

// A self-signed certificate for 127.0.0.1 that no trust store knows.
struct SelfSignedIdentity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;

  SelfSignedIdentity() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  // The certificate as PEM text, for a client that trusts it.
  std::string pem() const {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(out);
    return text;
  }
  ~SelfSignedIdentity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  SelfSignedIdentity(const SelfSignedIdentity&) = delete;
  SelfSignedIdentity& operator=(const SelfSignedIdentity&) = delete;
};

}  // namespace nettest
