// What the safe write does with metadata that it could not keep, on every
// build: through the fake system, which says what its copy carries and
// whether its file system shows extended attributes, as a build without
// libacl and a FUSE mirror that shows none do. The write is refused at the
// metadata step with the tool's own words, before the new file takes the
// name, and the old file stays as it was.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "safe_write/safe_write.h"
#include "support/fake_staging.h"

namespace varnosk::testing {
namespace {

constexpr const char* kList = "list";
constexpr const char* kAttributes = "user.origin=1:x\n";
constexpr const char* kNoList = "it has an access control list, which this build cannot keep";
constexpr const char* kNoAttributes = "it has extended attributes, which this build cannot keep";
constexpr const char* kHidden =
    "the file system shows no extended attributes, so none could be kept";

struct Case {
  const char* name;
  MetadataCarried carried;
  const char* accessList;  // the old file's; ignored for a new file
  const char* attributes;
  bool newFile;
  // Afterwards: the failed step and the cause, both empty for a write that
  // is done.
  const char* step;
  const char* cause;
};

const Case kCases[] = {
    {"a list that the copy does not carry", {.accessList = false}, kList, "", false,
     "keep the access list of", kNoList},
    {"attributes that the copy does not carry", {.attributes = false}, "", kAttributes, false,
     "keep the extended attributes of", kNoAttributes},
    // As the copy would come to them: the list first.
    {"both, where neither is carried", {.accessList = false, .attributes = false}, kList,
     kAttributes, false, "keep the access list of", kNoList},
    {"no attributes shown, though some may be hidden", {.attributesShown = false}, "", "", false,
     "keep the extended attributes of", kHidden},
    // Nothing to keep, but nothing that is given or changed can be seen.
    {"a new file where no attributes are shown", {.attributesShown = false}, "", "", true,
     "keep the extended attributes of", kHidden},
    {"nothing to carry where the copy carries neither", {.accessList = false, .attributes = false},
     "", "", false, "", ""},
    {"a new file where the copy carries neither", {.accessList = false, .attributes = false}, "",
     "", true, "", ""},
    {"a list and attributes that the copy carries", {}, kList, kAttributes, false, "", ""},
};

TEST(KeptMetadataTest, WhatCannotBeKeptRefusesTheWriteAtTheMetadataStep) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeFolder folder;
    std::shared_ptr<FakeNode> old;
    if (!c.newFile) {
      folder.Save("t.tem", "old");
      old = folder.At("t.tem");
      old->metadata.accessList = c.accessList;
      old->metadata.attributes = c.attributes;
    }
    const FileMetadata before = old != nullptr ? old->metadata : FileMetadata();
    FakePlatform platform(folder, {.exchange = true, .hardLinks = true, .carried = c.carried});
    SafeWriteOptions options;
    const std::unique_ptr<File> replaced = OpenReplaced(folder, old, &options);

    SafeWrite write;
    Status status = BeginSafeWrite(platform, "t.tem", options, &write);
    if (status.ok()) status = NewContent(write).WriteAt(0, "new", 3);
    if (status.ok()) status = CommitSafeWrite(write);

    EXPECT_EQ(status.message(), c.cause);
    EXPECT_EQ(write.failedStep, c.step);
    const bool refused = *c.cause != '\0';
    // Refused before the put: nothing moved, nothing left beside the name.
    if (refused) {
      EXPECT_EQ(platform.Calls(FakeStep::kNameContent) + platform.Calls(FakeStep::kLinkAtTarget),
                0);
    }
    EXPECT_EQ(folder.Shown(), refused ? (c.newFile ? "" : "t.tem=old") : "t.tem=new");
    if (old != nullptr) {
      EXPECT_EQ(old->metadata, before);
    }
    if (!refused && old != nullptr) {
      ASSERT_NE(folder.At("t.tem"), nullptr);
      EXPECT_EQ(folder.At("t.tem")->metadata, before);
    }
    if (write.written) (void)write.written->Close();
  }
}

}  // namespace
}  // namespace varnosk::testing
