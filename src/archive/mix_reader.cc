// Reading the header, the index and the checksum of a MIX archive.

#include "archive/mix_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/mix_crypto.h"

namespace varnosk {
namespace {

// The piece of the body that the checksum reads at a time.
constexpr std::size_t kChecksumPiece = 64 * 1024;

}  // namespace

// A ReadAt that meets the end still returns Ok with a short count, so a caller that needs every
// byte comes through here, where a short count becomes an error.
Status ReadExactly(ArchiveSource& source, std::uint64_t offset, std::uint8_t* buffer,
                   std::size_t n) {
  std::size_t read = 0;
  if (Status status = source.ReadAt(offset, buffer, n, &read); !status.ok()) return status;
  if (read != n) return Status::Error("cannot read: it ended early");
  return Status::Ok();
}

Status MemorySource::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                            std::size_t* read) {
  *read = 0;
  // An offset at or past the end is a successful read of nothing; returning here also keeps size_
  // - offset below from wrapping around.
  if (offset >= size_) return Status::Ok();
  *read = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  if (*read > 0) std::memcpy(buffer, bytes_ + offset, *read);
  return Status::Ok();
}

Status FileSource::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                          std::size_t* read) {
  *read = 0;
  if (offset >= size_) return Status::Ok();
  // The size given at construction bounds the read, even if the file is longer.
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  // The file's own reads may come back short only at its end.
  while (*read < n) {
    std::size_t got = 0;
    const Status status = file_.ReadAt(offset + *read, buffer + *read, n - *read, &got);
    if (!status.ok()) return Status::Error("cannot read: " + status.message());
    // A file that ends before size_ gives 0 bytes; without this break the loop would never finish.
    // The caller sees the short *read.
    if (got == 0) break;
    *read += got;
  }
  return Status::Ok();
}

Status EntrySource::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n,
                           std::size_t* read) {
  *read = 0;
  if (offset >= size_) return Status::Ok();
  // Clamping keeps a read from running on into whatever follows the entry in the outer archive.
  // With start_ 1000 and size_ 50, asking for 20 bytes at offset 40 reads 10 bytes at outer offset
  // 1040.
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  return outer_.ReadAt(start_ + offset, buffer, n, read);
}

Status ReadMixArchive(ArchiveSource& source, MixArchive* archive, MixReadProgress* progress) {
  *progress = MixReadProgress();
  // Only failures of the source pass through here, so readFailed stays false when the format or
  // the crypto rejects the archive.
  const auto readFailure = [&](Status read) {
    progress->readFailed = true;
    return read;
  };
  const std::uint64_t size = source.Size();
  // Room for the flags, the key block and the first encrypted block: 4 + 80 + 8 = 92 bytes, so one
  // read serves every kind of header. Bytes past the end of a shorter file stay zero.
  std::uint8_t start[kMixFlagsSize + kMixKeyBlockSize + kMixBlockSize] = {};
  std::size_t got = 0;
  if (Status read = source.ReadAt(0, start, sizeof start, &got); !read.ok()) {
    return readFailure(read);
  }
  if (Status status = ReadMixStart(start, got, size, archive); !status.ok()) return status;

  MixKey key{};
  std::uint8_t header[kMixBlockSize] = {};
  if (archive->encrypted()) {
    if (Status status = MixKeyFromKeyBlock(archive->keyBlock, &key); !status.ok()) return status;
    // ECB blocks decrypt independently, so the first one alone yields the count and body size,
    // which tell how much index to read. It is read and decrypted again with the whole index
    // below.
    std::memcpy(header, start + archive->indexStart, kMixBlockSize);
    if (Status status = DecryptMixBlocks(key, header, kMixBlockSize); !status.ok()) return status;
  } else {
    std::memcpy(header, start + archive->indexStart, kMixHeaderSize);
  }
  ReadMixHeader(header, archive);
  // An index that the file cannot hold is not read: its length says why.
  if (archive->bodyStart > size) return CheckMixIndex(*archive, size);

  std::vector<std::uint8_t> index(static_cast<std::size_t>(archive->bodyStart - archive->indexStart));
  if (Status read = ReadExactly(source, archive->indexStart, index.data(), index.size());
      !read.ok()) {
    return readFailure(read);
  }
  if (archive->encrypted()) {
    if (Status status = DecryptMixBlocks(key, index.data(), index.size()); !status.ok()) {
      return status;
    }
  }
  // Padding adds at most 7 bytes, less than an entry, so the division drops it: 3 entries take 42
  // bytes, padded to 48, and (48 - 6) / 12 is 3.
  const std::size_t count = (index.size() - kMixHeaderSize) / kMixEntrySize;
  ReadMixEntries(index.data() + kMixHeaderSize, count, archive);
  // Set before the check, so the entries can still be listed when the check fails.
  progress->indexRead = true;
  return CheckMixIndex(*archive, size);
}

Status CheckMixChecksum(ArchiveSource& source, const MixArchive& archive) {
  if (!archive.checksummed()) return Status::Ok();
  MixChecksumStream stream;
  if (!stream.status().ok()) return stream.status();
  std::vector<std::uint8_t> piece(kChecksumPiece);
  for (std::uint64_t done = 0; done < archive.bodySize;) {
    // The last piece is cut to what remains: a body of 150000 bytes is read as 65536, 65536 and
    // 18928.
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size(), archive.bodySize - done));
    if (Status read = ReadExactly(source, archive.bodyStart + done, piece.data(), n); !read.ok()) {
      return read;
    }
    stream.Add(piece.data(), n);
    done += n;
  }
  MixChecksum stored{};
  if (Status read = ReadExactly(source, archive.bodyStart + archive.bodySize, stored.data(),
                                stored.size());
      !read.ok()) {
    return read;
  }
  if (stream.Finish() != stored) return Status::Error("its checksum does not match its body");
  return Status::Ok();
}

}  // namespace varnosk
