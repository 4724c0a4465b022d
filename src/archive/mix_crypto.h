// The crypto of MIX archives, all of it from libgcrypt: the Blowfish key of
// an encrypted index, got from its key block by the game's public key; the
// Blowfish of the index itself; and the SHA-1 of a checksummed body.
// libgcrypt is started on the first call that needs it, so a run that meets
// no such archive never starts it.

#ifndef VARNOSK_ARCHIVE_MIX_CRYPTO_H_
#define VARNOSK_ARCHIVE_MIX_CRYPTO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/mix_format.h"
#include "status.h"

namespace varnosk {

using MixKey = std::array<std::uint8_t, kMixKeySize>;
using MixKeyBlock = std::array<std::uint8_t, kMixKeyBlockSize>;
using MixChecksum = std::array<std::uint8_t, kMixChecksumSize>;

// The game's public key N, 40 bytes little-endian. Where it comes from: the
// DER integer "AihRvNoIbTn85FZRYNZRcT+i6KpU+maCsEqr3Q5q+LDB5tH7Tz2qQ38V" in
// base64, 51BCDA08...437F15 high byte first, 319 bits.
extern const std::array<std::uint8_t, kMixKeyNumberSize> kMixPublicKey;

// Whether the 40-byte little-endian number lies below N, as a number made
// with the game's private key does.
bool BelowMixPublicKey(const std::uint8_t* number);

// The Blowfish key of the key block: each of its two numbers raised to
// 65537 modulo N, of each result its low 39 bytes, little-endian; the first
// 56 of those 78 bytes. Fails for a number not below N, or where libgcrypt
// fails.
Status MixKeyFromKeyBlock(const MixKeyBlock& block, MixKey* key);

// Decrypts or encrypts `n` bytes in place with Blowfish in ECB mode, in
// whole 8-byte blocks (n a multiple of 8), each block's halves read high
// byte first as standard Blowfish reads them. A key that libgcrypt calls
// weak is used all the same: the game's archives may have one.
Status DecryptMixBlocks(const MixKey& key, std::uint8_t* bytes, std::size_t n);
Status EncryptMixBlocks(const MixKey& key, std::uint8_t* bytes, std::size_t n);

// The SHA-1 of a stream of bytes given in pieces.
class MixChecksumStream {
 public:
  MixChecksumStream();
  ~MixChecksumStream();
  MixChecksumStream(const MixChecksumStream&) = delete;
  MixChecksumStream& operator=(const MixChecksumStream&) = delete;

  // Fails where libgcrypt could not start the digest; Add and Finish then do
  // nothing.
  const Status& status() const { return status_; }
  void Add(const std::uint8_t* bytes, std::size_t n);
  MixChecksum Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  Status status_;
};

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_MIX_CRYPTO_H_
