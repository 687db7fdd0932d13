/*
 * Builds a throwaway certificate chain in memory with OpenSSL. make() creates an authority that
 * signs itself, then has it sign a server certificate, both through make_certificate(). The
 * authority leaves only as PEM text, while the server's certificate and key move into the returned
 * object. Failures that are checked end the process through give_up(), so no error reaches the
 * caller.
 */
#include "support/test_tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace qv::test {

namespace {

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

// The caller owns the key and frees it, or hands it to an owner as make() does.
EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) give_up("key generation");
  return key;
}

// The context lets OpenSSL compute values such as "hash" from the certificates themselves, so the
// subject's public key must already be set. X509_add_ext stores a copy, which is why the extension
// is freed here.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
    give_up("certificate extension");
  }
  X509_EXTENSION_free(extension);
}

// A certificate for `subject_key` named `name`, signed by `issuer_key`; a null `issuer` makes
// it self-signed, as an authority's is.
X509* make_certificate(EVP_PKEY* subject_key, const std::string& name, X509* issuer,
                       EVP_PKEY* issuer_key, bool authority) {
  static std::atomic<long> serial{1};
  X509* certificate = X509_new();
  if (certificate == nullptr) give_up("X509_new");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, subject_key);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : subject);
  // A self-signed certificate is its own issuer in the extension context as well.
  X509* signer = issuer ? issuer : certificate;
  if (authority) {
    add_extension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(certificate, signer, NID_ext_key_usage, "serverAuth");
    // Clients that connect to an IP address match it against this entry, not against the common
    // name.
    add_extension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  add_extension(certificate, signer, NID_subject_key_identifier, "hash");
  // Copied from the issuer's subject key identifier, so the issuer must have been given one first.
  if (issuer) add_extension(certificate, signer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(certificate, issuer_key, EVP_sha256()) == 0) give_up("X509_sign");
  return certificate;
}

std::string pem_of(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, certificate) != 1) give_up("PEM encoding");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestTls TestTls::make() {
  // Authorities made in one run get distinct names, so a certificate is never matched with
  // another run's authority by name alone.
  static std::atomic<int> made{0};
  const std::string ca_name = "Quorveline test authority " + std::to_string(++made);

  EVP_PKEY* ca_key = new_key();
  X509* ca = make_certificate(ca_key, ca_name, nullptr, ca_key, true);
  EVP_PKEY* server_key = new_key();
  X509* server = make_certificate(server_key, "127.0.0.1", ca, ca_key, false);

  TestTls tls;
  tls.ca_pem_ = pem_of(ca);
  tls.server_certificate_.reset(server);
  tls.server_key_.reset(server_key);
  // The server certificate is already signed and holds its own copy of the issuer's name, so it
  // needs neither object any more. With the key gone, this authority can issue nothing further.
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  return tls;
}

}  // namespace qv::test
