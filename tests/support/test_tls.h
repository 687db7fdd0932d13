// TestTls: a certificate authority made at test time and the certificate it issues to a
// service on 127.0.0.1, so HTTPS tests check certificates the way production does, against a
// trust anchor, instead of switching the checks off.
//
// Each call of make() is a new authority with a new key: a client given one authority's
// certificate does not trust a service of another.
//
// Thread-safety: a TestTls is read-only once made; share it freely.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace qv::test {

class TestTls {
 public:
  // A fresh authority and a certificate from it for the IP address 127.0.0.1, both valid
  // from an hour ago for a day. Fails the calling test (and aborts) if OpenSSL refuses.
  static TestTls make();

  // The authority's certificate in PEM form: what a client is told to trust.
  const std::string& ca_pem() const { return ca_pem_; }

  // The service's certificate and key, still owned here.
  X509* server_certificate() const { return server_certificate_.get(); }
  EVP_PKEY* server_key() const { return server_key_.get(); }

 private:
  struct FreeX509 {
    void operator()(X509* x) const { X509_free(x); }
  };
  struct FreeKey {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };

  std::string ca_pem_;
  std::unique_ptr<X509, FreeX509> server_certificate_;
  std::unique_ptr<EVP_PKEY, FreeKey> server_key_;
};

}  // namespace qv::test
