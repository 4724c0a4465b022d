// MIX crypto through libgcrypt.

#include "archive/mix_crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace varnosk {
namespace {

// Turns an archive's key block into its Blowfish key, runs Blowfish over whole buffers in place,
// and hashes bodies with SHA-1. The key derivation, the Blowfish calls and the checksum stream all
// pass through StartCrypto before they use a key or digest. Each Blowfish call opens and closes
// its own handle, so nothing carries over from one call to the next; a checksum stream keeps one
// handle for its whole life. A libgcrypt error comes back as a Status that names the step.
Status CryptoFailure(const char* step, gcry_error_t error) {
  return Status::Error(std::string("cannot ") + step + ": " + gcry_strerror(error));
}

// Starts libgcrypt once, for the whole process, without its secure memory:
// nothing the tool keeps is secret. Nor in FIPS mode, where a system asks
// for it: Blowfish is the archives' format, not a protection, and FIPS mode
// has no Blowfish.
Status StartCrypto() {
  // The flag is used up even when the version check fails, so a failed start is not tried again:
  // later callers find started still false and get the same error.
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    // This must come before gcry_check_version, which initializes the library and settles its FIPS
    // state.
    gcry_control(GCRYCTL_NO_FIPS_MODE, 0);
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    started = true;
  });
  if (!started) {
    return Status::Error(std::string("cannot start libgcrypt: version ") + GCRYPT_VERSION +
                         " or later needed");
  }
  return Status::Ok();
}

// Numbers go to and from libgcrypt high byte first.
gcry_mpi_t ScanNumber(const std::uint8_t* littleEndian, gcry_error_t* error) {
  // MixKeyNumberSize bytes are read from the pointer. The caller owns the returned number and must
  // release it; after a failed scan it is null.
  std::array<std::uint8_t, kMixKeyNumberSize> bigEndian;
  std::reverse_copy(littleEndian, littleEndian + kMixKeyNumberSize, bigEndian.begin());
  gcry_mpi_t number = nullptr;
  *error = gcry_mpi_scan(&number, GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), nullptr);
  return number;
}

// A Blowfish handle with the key set, or the cause.
Status OpenBlowfish(const MixKey& key, gcry_cipher_hd_t* handle) {
  if (Status started = StartCrypto(); !started.ok()) return started;
  gcry_error_t error = gcry_cipher_open(handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0);
  if (error != 0) return CryptoFailure("open Blowfish", error);
  // Must be set before the key, since gcry_cipher_setkey is where a weak key is noticed.
  error = gcry_cipher_ctl(*handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
  if (error == 0) {
    // A weak key is reported, and set all the same.
    error = gcry_cipher_setkey(*handle, key.data(), key.size());
    if (gcry_err_code(error) == GPG_ERR_WEAK_KEY) error = 0;
  }
  if (error != 0) {
    // A failure after the open closes the handle here, so callers close it only after Ok.
    gcry_cipher_close(*handle);
    return CryptoFailure("set the Blowfish key", error);
  }
  return Status::Ok();
}

Status RunBlowfish(const MixKey& key, std::uint8_t* bytes, std::size_t n, bool encrypt) {
  gcry_cipher_hd_t handle = nullptr;
  if (Status opened = OpenBlowfish(key, &handle); !opened.ok()) return opened;
  // A null input with length 0 makes libgcrypt work in place on the output buffer. It refuses an n
  // that is not a whole number of blocks.
  const gcry_error_t error = encrypt ? gcry_cipher_encrypt(handle, bytes, n, nullptr, 0)
                                     : gcry_cipher_decrypt(handle, bytes, n, nullptr, 0);
  gcry_cipher_close(handle);
  if (error != 0) return CryptoFailure(encrypt ? "encrypt" : "decrypt", error);
  return Status::Ok();
}

}  // namespace

const std::array<std::uint8_t, kMixKeyNumberSize> kMixPublicKey = {
    0x15, 0x7F, 0x43, 0xAA, 0x3D, 0x4F, 0xFB, 0xD1, 0xE6, 0xC1, 0xB0, 0xF8, 0x6A, 0x0E,
    0xDD, 0xAB, 0x4A, 0xB0, 0x82, 0x66, 0xFA, 0x54, 0xAA, 0xE8, 0xA2, 0x3F, 0x71, 0x51,
    0xD6, 0x60, 0x51, 0x56, 0xE4, 0xFC, 0x39, 0x6D, 0x08, 0xDA, 0xBC, 0x51};

// Walks from the last byte, the most significant, and lets the first difference decide. A number
// ending in 0x50 is below the key's 0x51 whatever its other bytes are; one equal to the key is not
// below it.
bool BelowMixPublicKey(const std::uint8_t* number) {
  for (std::size_t i = kMixKeyNumberSize; i-- > 0;) {
    if (number[i] != kMixPublicKey[i]) return number[i] < kMixPublicKey[i];
  }
  return false;
}

// Both numbers are checked before libgcrypt starts, so a bad block is refused without it. *key is
// written only on success.
Status MixKeyFromKeyBlock(const MixKeyBlock& block, MixKey* key) {
  for (std::size_t part = 0; part < 2; ++part) {
    if (!BelowMixPublicKey(block.data() + part * kMixKeyNumberSize)) {
      return Status::Error("its key block holds a number not below the game's public key");
    }
  }
  if (Status started = StartCrypto(); !started.ok()) return started;
  std::array<std::uint8_t, 2 * kMixKeyPartSize> parts{};
  gcry_error_t error = 0;
  gcry_mpi_t modulus = ScanNumber(kMixPublicKey.data(), &error);
  gcry_mpi_t exponent = gcry_mpi_set_ui(nullptr, 65537);
  gcry_mpi_t result = gcry_mpi_new(kMixKeyNumberSize * 8);
  // Errors leave the loop by break, so the three shared numbers are released once, after it, on
  // every path.
  for (std::size_t part = 0; part < 2 && error == 0; ++part) {
    gcry_mpi_t number = ScanNumber(block.data() + part * kMixKeyNumberSize, &error);
    if (error != 0) break;
    gcry_mpi_powm(result, number, exponent, modulus);
    gcry_mpi_release(number);
    std::array<std::uint8_t, kMixKeyNumberSize> bigEndian{};
    std::size_t written = 0;
    // The number is printed without leading zero bytes, so written may be less than 40.
    error = gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), &written, result);
    if (error != 0) break;
    // The result is below N, so it fits the 40 bytes; of them the low 39
    // count.
    for (std::size_t i = 0; i < kMixKeyPartSize && i < written; ++i) {
      // Counts back from the last byte written, which turns the result little-endian. If written
      // is 38, i = 0 takes bigEndian[37], and the part's byte 38 keeps the zero it was filled
      // with.
      parts[part * kMixKeyPartSize + i] = bigEndian[written - 1 - i];
    }
  }
  gcry_mpi_release(result);
  gcry_mpi_release(exponent);
  gcry_mpi_release(modulus);
  if (error != 0) return CryptoFailure("compute the key", error);
  // Of the 78 bytes, the key takes all 39 of the first result and the low 17 of the second.
  std::copy(parts.begin(), parts.begin() + kMixKeySize, key->begin());
  return Status::Ok();
}

Status DecryptMixBlocks(const MixKey& key, std::uint8_t* bytes, std::size_t n) {
  return RunBlowfish(key, bytes, n, false);
}

Status EncryptMixBlocks(const MixKey& key, std::uint8_t* bytes, std::size_t n) {
  return RunBlowfish(key, bytes, n, true);
}

// Defined here so that the header needs no libgcrypt types. A null handle means that no digest
// runs, and the other methods test for it.
struct MixChecksumStream::State {
  gcry_md_hd_t handle = nullptr;
};

MixChecksumStream::MixChecksumStream() : state_(std::make_unique<State>()) {
  status_ = StartCrypto();
  if (!status_.ok()) return;
  if (const gcry_error_t error = gcry_md_open(&state_->handle, GCRY_MD_SHA1, 0); error != 0) {
    state_->handle = nullptr;
    status_ = CryptoFailure("start SHA-1", error);
  }
}

MixChecksumStream::~MixChecksumStream() {
  if (state_->handle != nullptr) gcry_md_close(state_->handle);
}

void MixChecksumStream::Add(const std::uint8_t* bytes, std::size_t n) {
  if (state_->handle != nullptr) gcry_md_write(state_->handle, bytes, n);
}

// Returns all zeros where the digest never started, so a caller must look at status() before it
// compares the result.
MixChecksum MixChecksumStream::Finish() {
  MixChecksum checksum{};
  if (state_->handle == nullptr) return checksum;
  // Reading finalizes the digest. The pointer belongs to the handle, so the bytes are copied out
  // before the handle can close.
  const unsigned char* digest = gcry_md_read(state_->handle, GCRY_MD_SHA1);
  if (digest != nullptr) std::copy(digest, digest + checksum.size(), checksum.begin());
  return checksum;
}

}  // namespace varnosk
