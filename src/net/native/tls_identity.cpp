#include "net/native/tls_identity.h"

#include <gnutls/abstract.h>

#include <string>

namespace qv {
namespace {

// TLS 1.3 alone (QUIC carries nothing older), the AEADs QUIC packet protection is defined for,
// no middlebox compatibility mode (QUIC forbids it), and raw public keys in both directions.
constexpr const char* kPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK:%DISABLE_TLS13_COMPAT_MODE";

gnutls_datum_t datum(const std::uint8_t* data, std::size_t size) {
  return gnutls_datum_t{const_cast<unsigned char*>(data), static_cast<unsigned>(size)};
}

tl::unexpected<Error> tls_failure(const char* what, int code) {
  return fail(std::string("Could not set up the secure connection key (") + what + ": " +
              gnutls_strerror(code) + ")");
}

}  // namespace

TlsIdentity::~TlsIdentity() {
  if (priorities_ != nullptr) gnutls_priority_deinit(priorities_);
  if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
}

Result<std::shared_ptr<const TlsIdentity>> TlsIdentity::create(const SigningKey& key) {
  std::shared_ptr<TlsIdentity> identity(new TlsIdentity());
  identity->public_key_ = key.public_key();

  int rc = gnutls_certificate_allocate_credentials(&identity->credentials_);
  if (rc < 0) return tls_failure("credentials", rc);
  rc = gnutls_priority_init(&identity->priorities_, kPriorities, nullptr);
  if (rc < 0) {
    identity->priorities_ = nullptr;
    return tls_failure("priorities", rc);
  }

  // GnuTLS takes an Ed25519 private key as the public point x and the 32-byte seed k.
  const auto& public_bytes = identity->public_key_.bytes;
  const gnutls_datum_t x = datum(public_bytes.data(), public_bytes.size());

  gnutls_privkey_t private_key = nullptr;
  rc = gnutls_privkey_init(&private_key);
  if (rc < 0) return tls_failure("private key", rc);
  {
    const auto seed = key.seed();  // wiped when it leaves this scope
    const gnutls_datum_t k = datum(seed.data(), seed.size());
    rc = gnutls_privkey_import_ecc_raw(private_key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  }
  if (rc < 0) {
    gnutls_privkey_deinit(private_key);
    return tls_failure("private key", rc);
  }

  gnutls_pubkey_t public_key = nullptr;
  rc = gnutls_pubkey_init(&public_key);
  if (rc >= 0) {
    rc = gnutls_pubkey_import_ecc_raw(public_key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr);
    if (rc < 0) gnutls_pubkey_deinit(public_key);
  }
  if (rc < 0) {
    gnutls_privkey_deinit(private_key);
    return tls_failure("public key", rc);
  }

  gnutls_pcert_st certificate{};
  rc = gnutls_pcert_import_rawpk(&certificate, public_key, 0);  // owns public_key from here
  if (rc < 0) {
    gnutls_pubkey_deinit(public_key);
    gnutls_privkey_deinit(private_key);
    return tls_failure("raw public key", rc);
  }
  // On success the credentials own the certificate's contents and the private key.
  rc = gnutls_certificate_set_key(identity->credentials_, nullptr, 0, &certificate, 1, private_key);
  if (rc < 0) {
    gnutls_pcert_deinit(&certificate);
    gnutls_privkey_deinit(private_key);
    return tls_failure("key pair", rc);
  }
  return std::shared_ptr<const TlsIdentity>(std::move(identity));
}

}  // namespace qv
