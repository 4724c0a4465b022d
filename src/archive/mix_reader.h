// Reading a MIX archive from wherever its bytes lie: a file, bytes in
// memory, or an entry of an outer archive. Only what is asked for is read:
// the header and index, the entries a caller reads, and for the checksum
// the body, piece by piece. An archive may be far larger than memory.

#ifndef VARNOSK_ARCHIVE_MIX_READER_H_
#define VARNOSK_ARCHIVE_MIX_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/mix_format.h"
#include "platform/platform.h"
#include "status.h"

namespace varnosk {

// Where an archive's bytes are read from.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads up to n bytes at the offset; *read is less than n only at the end.
  // A failure says what could not be read, in the system's words.
  virtual Status ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                        std::size_t* read) = 0;
};

// An archive in memory, which must outlive the source.
class MemorySource : public ArchiveSource {
 public:
  MemorySource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  Status ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                std::size_t* read) override;

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
};

// An archive in an open file of the given size, which must outlive the
// source.
class FileSource : public ArchiveSource {
 public:
  FileSource(File& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  Status ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                std::size_t* read) override;

 private:
  File& file_;
  std::uint64_t size_;
};

// The bytes of one entry of an outer archive, as a source of their own.
class EntrySource : public ArchiveSource {
 public:
  // The entry must lie inside the outer archive's body (CheckMixIndex).
  EntrySource(ArchiveSource& outer, const MixArchive& archive, const MixEntry& entry)
      : outer_(outer), start_(archive.bodyStart + entry.offset), size_(entry.size) {}
  std::uint64_t Size() const override { return size_; }
  Status ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                std::size_t* read) override;

 private:
  ArchiveSource& outer_;
  std::uint64_t start_;
  std::uint64_t size_;
};

// Reads exactly n bytes at the offset; a source that ends first fails.
Status ReadExactly(ArchiveSource& source, std::uint64_t offset, std::uint8_t* buffer,
                   std::size_t n);

// How far ReadMixArchive got.
struct MixReadProgress {
  bool indexRead = false;   // archive->entries holds the index, checked or not
  bool readFailed = false;  // it failed because the source could not be read
};

// Reads the archive's header and index, decrypting an encrypted one, and
// checks them (ReadMixStart, CheckMixIndex). Fails with the cause of the
// first check that fails, or of a read that fails; *progress then tells
// which, and whether archive->entries holds the index all the same, for a
// listing of what could be read.
Status ReadMixArchive(ArchiveSource& source, MixArchive* archive, MixReadProgress* progress);

// Reads the body of an archive that carries a checksum through SHA-1 in
// pieces and compares the result with the checksum; ok for one without.
Status CheckMixChecksum(ArchiveSource& source, const MixArchive& archive);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_MIX_READER_H_
