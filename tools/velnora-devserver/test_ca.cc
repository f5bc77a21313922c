#include "tools/velnora-devserver/test_ca.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;
using File = std::unique_ptr<FILE, Deleter>;

// The context supplies the subject and issuer that values such as "hash" and "keyid:always" are
// computed from. X509_add_ext stores a copy, so the extension is still freed here.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter> ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Whether both halves of an ECDSA signature fill their 32 bytes. wine's
// certificate chain check takes a signature whose r or s is shorter (a
// leading zero byte, about 1 signature in 128) for a bad one, so Windows
// programs under wine refused a devserver now and then; such a certificate
// is signed again.
bool FullLengthSignature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  if (!signature) return false;
  const unsigned char* at = signature->data;
  ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &at, signature->length);
  if (!ecdsa) return true;  // not an ECDSA signature
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(ecdsa, &r, &s);
  const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
  ECDSA_SIG_free(ecdsa);
  return full;
}

// How the server certificate is made: "good", or one of the faults a client
// must refuse ("expired", "not_yet_valid", "wrong_name").
struct ServerCertShape {
  long not_before = -24 * 3600;  // seconds from now
  long not_after = 825L * 24 * 3600;
  const char* names = "DNS:localhost,IP:127.0.0.1,IP:::1";
};

Cert MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
              const ServerCertShape& shape = {}) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), is_ca ? -24 * 3600 : shape.not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), is_ca ? 3650L * 24 * 3600 : shape.not_after);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velnora devserver"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (is_ca) {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, shape.names) &&
         AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return nullptr;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) return nullptr;
    if (FullLengthSignature(cert.get())) return cert;
  }
  return nullptr;
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  chmod(path.c_str(), 0600);
  return PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

bool WriteCert(const std::string& path, X509* cert) {
  File f(std::fopen(path.c_str(), "wb"));
  return f && PEM_write_X509(f.get(), cert) == 1;
}

// Gives null both for a missing file and for one that does not parse, so the caller handles the
// two alike.
Key ReadKey(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  return Key(f ? PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr) : nullptr);
}

Cert ReadCert(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  return Cert(f ? PEM_read_X509(f.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace

bool PrepareTestCa(const std::string& folder, TestCaFiles* files, std::string* error, const std::string& shape_name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path dir = std::filesystem::absolute(folder, ec);
  files->ca_cert = (dir / "ca.pem").string();
  files->server_cert = (dir / "server.pem").string();
  files->server_key = (dir / "server.key").string();
  const std::string ca_key_path = (dir / "ca.key").string();

  Key ca_key = ReadKey(ca_key_path);
  Cert ca_cert = ca_key ? ReadCert(files->ca_cert) : nullptr;
  if (!ca_cert || X509_check_private_key(ca_cert.get(), ca_key.get()) != 1 || !FullLengthSignature(ca_cert.get())) {
    ca_key.reset(EVP_EC_gen("P-256"));
    if (!ca_key) return *error = "CA key generation failed", false;
    ca_cert = MakeCert(ca_key.get(), "Velnora devserver CA", nullptr, nullptr, true);
    if (!ca_cert) return *error = "CA certificate creation failed", false;
    if (!WriteKey(ca_key_path, ca_key.get()) || !WriteCert(files->ca_cert, ca_cert.get())) {
      return *error = "cannot write the CA into " + dir.string(), false;
    }
  }
  Key key(EVP_EC_gen("P-256"));
  if (!key) return *error = "server key generation failed", false;
  ServerCertShape shape;
  if (shape_name == "expired") {
    shape.not_before = -30L * 24 * 3600;
    shape.not_after = -24 * 3600;
  } else if (shape_name == "not_yet_valid") {
    shape.not_before = 24 * 3600;
  } else if (shape_name == "wrong_name") {
    shape.names = "DNS:other.example";
  } else if (shape_name != "good") {
    return *error = "unknown server certificate kind " + shape_name, false;
  }
  Cert cert = MakeCert(key.get(), shape_name == "wrong_name" ? "other.example" : "localhost", ca_cert.get(),
                       ca_key.get(), false, shape);
  if (!cert) return *error = "server certificate creation failed", false;
  if (!WriteKey(files->server_key, key.get()) || !WriteCert(files->server_cert, cert.get())) {
    return *error = "cannot write the server certificate into " + dir.string(), false;
  }
  return true;
}
