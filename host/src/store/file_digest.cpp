/*
 * Hashes bytes handed over in pieces through OpenSSL's EVP interface and gives the digest as hex
 * text.
 */
#include "store/file_digest.h"

#include <openssl/evp.h>

namespace smdr::host {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr); }

Sha256::~Sha256() = default;

void Sha256::Update(const unsigned char* bytes, size_t count) { EVP_DigestUpdate(state_->context, bytes, count); }

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // High half first: the byte 0x3c becomes "3c", so the 32 bytes of a SHA-256 digest give 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace smdr::host
