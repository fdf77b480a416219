// SHA-256 of the bytes of an input, fed chunk by chunk as they are read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace smdr::host {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  void Update(const unsigned char* bytes, size_t count);
  // Lower-case hex of the digest; the hash is finished after this.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace smdr::host
