// A fresh Ed25519 key pair for the signing tests, made with the OpenSSL
// library (the same on Linux and Windows, where no openssl program runs):
// the private key is written to a PEM file, the public half is returned as
// PEM text (empty when anything failed).
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace test {

inline std::string MakeEd25519Key(const std::filesystem::path& private_pem) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) return {};
  auto text = [](BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
  };
  std::string pub;
  BIO* priv_bio = BIO_new(BIO_s_mem());
  BIO* pub_bio = BIO_new(BIO_s_mem());
  if (priv_bio && pub_bio && PEM_write_bio_PrivateKey(priv_bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
      PEM_write_bio_PUBKEY(pub_bio, key) == 1) {
    std::ofstream out(private_pem, std::ios::binary | std::ios::trunc);
    out << text(priv_bio);
    out.close();
    if (out) pub = text(pub_bio);
  }
  BIO_free(pub_bio);
  BIO_free(priv_bio);
  EVP_PKEY_free(key);
  return pub;
}

}  // namespace test
