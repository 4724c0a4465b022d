// The edit of an entry: its content in memory, the checks of the nest, the
// new index and checksum of each level, and the one write of the archive.

#include "archive/entry_edit.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/mix_crypto.h"
#include "run_settings.h"

namespace varnosk {
namespace {

// The piece of an archive read at a time, for a checksum or a move.
constexpr std::size_t kPiece = 1024 * 1024;
constexpr std::uint64_t kMaxField = std::numeric_limits<std::uint32_t>::max();

void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Bytes written over the old file's at a position of the old file, outside
// the entry; the same number of them.
struct Patch {
  std::uint64_t at = 0;
  std::vector<std::uint8_t> bytes;
};

// The new archive as the old one changed: the entry's bytes in place of the
// old entry's, the patches, and everything after the entry moved by
// `delta`.
struct Splice {
  std::uint64_t oldLength = 0;
  std::uint64_t entryStart = 0;  // where the entry lies in the archive's file
  std::uint64_t entryEnd = 0;
  const std::vector<std::uint8_t>* content = nullptr;
  std::int64_t delta = 0;
  std::vector<Patch> patches;

  std::uint64_t NewPosition(std::uint64_t at) const {
    return at < entryStart ? at : static_cast<std::uint64_t>(static_cast<std::int64_t>(at) + delta);
  }
};

// Whether the entry overlaps the one the name leads through, which would
// change with it. An empty entry overlaps where it lies inside it.
bool Overlaps(const MixEntry& through, const MixEntry& other) {
  const std::uint64_t start = through.offset;
  const std::uint64_t end = start + through.size;
  const std::uint64_t otherStart = other.offset;
  const std::uint64_t otherEnd = otherStart + other.size;
  if (other.size == 0) return otherStart > start && otherStart < end;
  return otherStart < end && otherEnd > start;
}

// The checks of one level that the reader does not make, for an edit whose
// entry changes size by `delta`.
Status CheckLevel(const NestLevel& level, std::int64_t delta) {
  const MixArchive& archive = level.archive;
  for (const MixEntry& other : archive.entries) {
    if (other.id != level.through.id && Overlaps(level.through, other)) {
      return Status::Error("entry " + MixIdText(other.id) + " overlaps the entry " +
                           MixIdText(level.through.id) + " that holds the template");
    }
  }
  // Every entry lies inside the body, so no offset can outgrow its size.
  if (static_cast<std::int64_t>(archive.bodySize) + delta > static_cast<std::int64_t>(kMaxField)) {
    return Status::Error("the edit would make it larger than an archive can be (4 GiB)");
  }
  return Status::Ok();
}

// The index a level has once the entry has changed size by `delta`: the
// body size, the size of the entry the name leads through, and the offset
// of every entry after it.
MixArchive MovedIndex(const NestLevel& level, std::int64_t delta) {
  MixArchive moved = level.archive;
  const auto by = [&](std::uint32_t value) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(value) + delta);
  };
  const std::uint64_t end = std::uint64_t{level.through.offset} + level.through.size;
  moved.bodySize = by(moved.bodySize);
  for (MixEntry& entry : moved.entries) {
    if (entry.id == level.through.id) {
      entry.size = by(entry.size);
    } else if (entry.offset >= end) {
      entry.offset = by(entry.offset);
    }
  }
  return moved;
}

// The stored index of the level, the header first, as MovedIndex has it,
// encrypted again with the archive's own key where it was. The padding of
// an encrypted index is kept as it was.
Status IndexPatch(ArchiveSource& old, const NestLevel& level, std::int64_t delta, Patch* patch) {
  const MixArchive& archive = level.archive;
  patch->at = level.start + archive.indexStart;
  patch->bytes.assign(static_cast<std::size_t>(archive.bodyStart - archive.indexStart), 0);
  if (Status read = ReadExactly(old, patch->at, patch->bytes.data(), patch->bytes.size());
      !read.ok()) {
    return read;
  }
  MixKey key{};
  if (archive.encrypted()) {
    if (Status made = MixKeyFromKeyBlock(archive.keyBlock, &key); !made.ok()) return made;
    if (Status s = DecryptMixBlocks(key, patch->bytes.data(), patch->bytes.size()); !s.ok()) {
      return s;
    }
  }
  const MixArchive moved = MovedIndex(level, delta);
  std::uint8_t* header = patch->bytes.data();
  Put32(header + 2, moved.bodySize);
  for (std::size_t i = 0; i < moved.entries.size(); ++i) {
    std::uint8_t* record = header + kMixHeaderSize + kMixEntrySize * i;
    Put32(record + 4, moved.entries[i].offset);
    Put32(record + 8, moved.entries[i].size);
  }
  if (archive.encrypted()) {
    return EncryptMixBlocks(key, patch->bytes.data(), patch->bytes.size());
  }
  return Status::Ok();
}

// The old bytes of [from, to), read in pieces, each given to `use` with its
// position.
template <typename Use>
Status ReadPieces(ArchiveSource& old, std::uint64_t from, std::uint64_t to,
                  std::vector<std::uint8_t>& piece, Use use) {
  piece.resize(kPiece);
  for (std::uint64_t at = from; at < to;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to - at));
    if (Status read = ReadExactly(old, at, piece.data(), n); !read.ok()) return read;
    use(at, n);
    at += n;
  }
  return Status::Ok();
}

// Writes the patches that overlap the piece of old bytes at `at` into it.
void ApplyPatches(const Splice& splice, std::uint64_t at, std::uint8_t* piece, std::size_t n) {
  for (const Patch& patch : splice.patches) {
    const std::uint64_t start = std::max(at, patch.at);
    const std::uint64_t end = std::min(at + n, patch.at + patch.bytes.size());
    if (start >= end) continue;
    std::memcpy(piece + (start - at), patch.bytes.data() + (start - patch.at),
                static_cast<std::size_t>(end - start));
  }
}

// Whether a patch lies in the piece of old bytes at `at`.
bool Patched(const Splice& splice, std::uint64_t at, std::size_t n) {
  return std::any_of(splice.patches.begin(), splice.patches.end(), [&](const Patch& patch) {
    return patch.at < at + n && patch.at + patch.bytes.size() > at;
  });
}

// Sums pieces into a stream on a thread of its own while the caller sums
// them into another, so that the old checksum and the new one of a body
// cost the time of one digest. Where no thread can be started, Add sums
// at once.
class SideSum {
 public:
  explicit SideSum(MixChecksumStream& stream) : stream_(stream) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }
  ~SideSum() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SideSum(const SideSum&) = delete;
  SideSum& operator=(const SideSum&) = delete;

  // Starts summing the bytes, which stay as they are until Wait.
  void Add(const std::uint8_t* bytes, std::size_t n) {
    if (!thread_.joinable()) {
      stream_.Add(bytes, n);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      bytes_ = bytes;
      n_ = n;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return bytes_ == nullptr; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return bytes_ != nullptr || stopping_; });
      if (bytes_ == nullptr) return;
      stream_.Add(bytes_, n_);
      bytes_ = nullptr;
      changed_.notify_all();
    }
  }

  MixChecksumStream& stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::uint8_t* bytes_ = nullptr;
  std::size_t n_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// One pass over the level's old body: the checksum it has, which must be
// the one stored after it, and the one the new body will have, which is
// added to the patches. The patches of the levels inside it are made
// already.
Status ChecksumLevel(ArchiveSource& old, const NestLevel& level, Splice* splice, bool* matches) {
  const MixArchive& archive = level.archive;
  const std::uint64_t bodyStart = level.start + archive.bodyStart;
  const std::uint64_t bodyEnd = bodyStart + archive.bodySize;
  MixChecksumStream before;
  MixChecksumStream after;
  if (!before.status().ok()) return before.status();
  if (!after.status().ok()) return after.status();
  std::vector<std::uint8_t> piece;
  std::vector<std::uint8_t> patched;
  {
    SideSum side(before);
    // The old bytes are summed beside the new ones; a piece that a patch
    // changes is patched in a copy, for the old bytes are still being read.
    const auto both = [&](std::uint64_t at, std::size_t n) {
      side.Add(piece.data(), n);
      if (Patched(*splice, at, n)) {
        patched.assign(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        ApplyPatches(*splice, at, patched.data(), n);
        after.Add(patched.data(), n);
      } else {
        after.Add(piece.data(), n);
      }
      side.Wait();
    };
    const auto oldOnly = [&](std::uint64_t, std::size_t n) {
      side.Add(piece.data(), n);
      side.Wait();
    };
    if (Status s = ReadPieces(old, bodyStart, splice->entryStart, piece, both); !s.ok()) return s;
    if (Status s = ReadPieces(old, splice->entryStart, splice->entryEnd, piece, oldOnly); !s.ok()) {
      return s;
    }
    after.Add(splice->content->data(), splice->content->size());
    if (Status s = ReadPieces(old, splice->entryEnd, bodyEnd, piece, both); !s.ok()) return s;
  }

  MixChecksum stored{};
  if (Status read = ReadExactly(old, bodyEnd, stored.data(), stored.size()); !read.ok()) {
    return read;
  }
  *matches = before.Finish() == stored;
  const MixChecksum made = after.Finish();
  splice->patches.push_back({bodyEnd, std::vector<std::uint8_t>(made.begin(), made.end())});
  return Status::Ok();
}

// Writes the new archive into the staged file, which holds the old one's
// bytes up to the entry, or all of them for an entry of the same size.
Status WriteSplice(ArchiveSource& old, File& out, const Splice& splice) {
  const std::vector<std::uint8_t>& content = *splice.content;
  if (Status s = out.WriteAt(splice.entryStart, content.data(), content.size()); !s.ok()) return s;
  if (splice.delta != 0) {
    std::vector<std::uint8_t> piece;
    Status written = Status::Ok();
    Status read = ReadPieces(old, splice.entryEnd, splice.oldLength, piece,
                             [&](std::uint64_t at, std::size_t n) {
                               if (written.ok()) {
                                 written = out.WriteAt(splice.NewPosition(at), piece.data(), n);
                               }
                             });
    if (!read.ok()) return read;
    if (!written.ok()) return written;
    const std::uint64_t newLength = splice.NewPosition(splice.oldLength);
    if (Status s = out.Truncate(newLength); !s.ok()) return s;
  }
  for (const Patch& patch : splice.patches) {
    const std::uint64_t at = splice.NewPosition(patch.at);
    if (Status s = out.WriteAt(at, patch.bytes.data(), patch.bytes.size()); !s.ok()) {
      return s;
    }
  }
  return Status::Ok();
}

// Reads the new archive back from the staged file, every level's header
// and index and the entry itself, as the next run will read them.
Status ReadBack(File& out, const std::vector<NestLevel>& levels, const Splice& splice) {
  std::vector<std::unique_ptr<ArchiveSource>> sources;
  sources.push_back(std::make_unique<FileSource>(out, splice.NewPosition(splice.oldLength)));
  const Status wrong = Status::Error("the archive written does not read back as it should");
  for (const NestLevel& level : levels) {
    MixArchive archive;
    MixReadProgress progress;
    if (Status read = ReadMixArchive(*sources.back(), &archive, &progress); !read.ok()) {
      return progress.readFailed ? read : wrong;
    }
    const MixArchive expected = MovedIndex(level, splice.delta);
    if (archive.entries != expected.entries || archive.bodySize != expected.bodySize) return wrong;
    const MixEntry* through = FindMixEntry(archive, level.through.id);
    if (through == nullptr) return wrong;
    sources.push_back(std::make_unique<EntrySource>(*sources.back(), archive, *through));
  }
  const std::vector<std::uint8_t>& content = *splice.content;
  std::vector<std::uint8_t> back(content.size());
  std::size_t got = 0;
  if (Status read = sources.back()->ReadAt(0, back.data(), back.size(), &got); !read.ok()) {
    return read;
  }
  return got == back.size() && back == content ? Status::Ok() : wrong;
}

}  // namespace

Status EntryContent::Size(std::uint64_t* size) {
  *size = bytes_.size();
  return Status::Ok();
}

Status EntryContent::ReadAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t* read) {
  *read = 0;
  if (offset >= bytes_.size()) return Status::Ok();
  *read = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - offset));
  std::memcpy(buffer, bytes_.data() + offset, *read);
  return Status::Ok();
}

Status EntryContent::WriteAt(std::uint64_t offset, const void* data, std::size_t n) {
  if (Status sized = Truncate(std::max<std::uint64_t>(bytes_.size(), offset + n)); !sized.ok()) {
    return sized;
  }
  if (n > 0) std::memcpy(bytes_.data() + offset, data, n);
  return Status::Ok();
}

Status EntryContent::Truncate(std::uint64_t size) {
  if (size > kMaxEditedEntrySize) {
    return Status::Error("the entry would grow past " + std::to_string(kMaxEditedEntrySize) +
                         " bytes");
  }
  bytes_.resize(static_cast<std::size_t>(size), 0);
  return Status::Ok();
}

Status EntryContent::FindData(std::uint64_t from, std::uint64_t* start, std::uint64_t* end) {
  *end = bytes_.size();
  *start = std::min<std::uint64_t>(from, *end);
  return Status::Ok();
}

Status EntryContent::Sync() { return Status::Ok(); }

Status EntryContent::State(FileState* state) {
  *state = FileState();
  state->size = bytes_.size();
  return Status::Ok();
}

Status EntryContent::Look(FileLook* look) {
  *look = FileLook();
  look->kind = FileKind::kFile;
  return Status::Ok();
}

Status EntryContent::Metadata(FileMetadata* metadata) {
  *metadata = FileMetadata();
  return Status::Ok();
}

Status EntryContent::CheckAlone() { return Status::Ok(); }
Status EntryContent::Close() { return Status::Ok(); }
std::intptr_t EntryContent::SystemHandle() const { return -1; }

Status BeginEntryEdit(EntryFile& entry, std::uint64_t keep,
                      std::unique_ptr<EntryContent>* content) {
  std::uint64_t size = 0;
  if (Status sized = entry.Size(&size); !sized.ok()) return sized;
  if (size > kMaxEditedEntrySize) {
    return Status::Error("an entry of " + std::to_string(size) + " bytes is too large to edit (" +
                         std::to_string(kMaxEditedEntrySize) + " at most)");
  }
  auto made = std::make_unique<EntryContent>();
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(std::min(keep, size)));
  std::size_t got = 0;
  if (Status read = entry.ReadAt(0, kept.data(), kept.size(), &got); !read.ok()) return read;
  if (got != kept.size()) return Status::Of(StatusKind::kChangedMeanwhile);
  if (Status s = made->WriteAt(0, kept.data(), kept.size()); !s.ok()) return s;
  *content = std::move(made);
  return Status::Ok();
}

Status CommitEntryEdit(Platform& platform, EntryFile& entry, const EntryContent& content,
                       EntryCommit* commit) {
  ArchiveNest& nest = entry.nest();
  ArchiveSource& old = *nest.sources.front();
  const NestLevel& last = nest.levels.back();
  Splice splice;
  splice.oldLength = nest.levels.front().archive.FileLength();
  splice.entryStart = last.start + last.archive.bodyStart + last.through.offset;
  splice.entryEnd = splice.entryStart + last.through.size;
  splice.content = &content.bytes();
  splice.delta = static_cast<std::int64_t>(content.bytes().size()) -
                 static_cast<std::int64_t>(last.through.size);

  // Every check before anything is written; the innermost level first, as
  // each checksum needs the new checksums of the levels inside it.
  for (auto level = nest.levels.rbegin(); level != nest.levels.rend(); ++level) {
    const auto refuse = [&](const Status& status) {
      commit->refusedLevel = level->name;
      return status;
    };
    if (Status checked = CheckLevel(*level, splice.delta); !checked.ok()) return refuse(checked);
    if (splice.delta != 0) {
      Patch patch;
      if (Status made = IndexPatch(old, *level, splice.delta, &patch); !made.ok()) {
        return refuse(made);
      }
      splice.patches.push_back(std::move(patch));
    }
    if (level->archive.checksummed()) {
      bool matches = false;
      if (Status summed = ChecksumLevel(old, *level, &splice, &matches); !summed.ok()) {
        return refuse(summed);
      }
      if (!matches) return refuse(Status::Error("its checksum does not match its body"));
    }
  }

  // The archive is written as a template is: a linked one where it lies,
  // its owner kept. An entry of the same size keeps every other byte, so
  // the staged copy is all of the old file, shared where the file system
  // can share it.
  SafeWriteOptions options;
  options.replaced = nest.file.get();
  options.replacedState = nest.openedState;
  options.keep = splice.delta == 0 ? splice.oldLength : splice.entryStart;
  options.followLinks = true;
  options.ownerRequired = true;
  SafeWrite& write = commit->write;
  if (Status begun = BeginSafeWrite(platform, nest.fileName, options, &write); !begun.ok()) {
    return begun;
  }
  File& out = NewContent(write);
  Status written = WriteSplice(old, out, splice);
  if (written.ok()) written = ReadBack(out, nest.levels, splice);
  if (!written.ok()) {
    write.failedStep = "write the edit of";
    AbandonSafeWrite(write);
    return written;
  }
  const Status committed = CommitSafeWrite(write);
  if (!write.written) return committed;

  // The new archive has the name: the entry in it is the template now.
  commit->made = true;
  ArchiveNest edited;
  edited.file = std::move(write.written);
  edited.fileName = nest.fileName;
  Status read = edited.file->State(&edited.openedState);
  if (read.ok()) read = ReadArchiveNest(nest.entryNames, &edited);
  const MixEntry* found = read.ok() ? FindMixEntry(edited.innermost(), last.through.id) : nullptr;
  if (found != nullptr) {
    const MixEntry through = *found;
    commit->edited = std::make_unique<EntryFile>(std::move(edited), through);
  } else if (edited.file) {
    (void)edited.file->Close();
  }
  return committed;
}

}  // namespace varnosk
