// Security on Windows, for the platform: the owner, the group and the access
// list of files, read and carried from one open file to another.

#ifndef VARNOSK_PLATFORM_SECURITY_WINDOWS_H_
#define VARNOSK_PLATFORM_SECURITY_WINDOWS_H_

#include "platform/calls_windows.h"

namespace varnosk {

// A descriptor that lets only the running user at the file, until it gets
// the one it is to have; get() is null where it could not be made.
class PrivateDescriptor {
 public:
  PrivateDescriptor();
  ~PrivateDescriptor();
  PrivateDescriptor(const PrivateDescriptor&) = delete;
  PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;

  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Gives `to` the owner and group of `from` (where allowed, else the group
// alone unless `ownerRequired`), then its access list whole, and reads
// them back (Staging::CopyMetadata).
Status CopyDescriptor(HANDLE from, HANDLE to, bool ownerRequired);

// The owner, the group and the access list of the open file, into those
// fields of `metadata`, as numbers and text to compare.
Status SecurityOf(HANDLE handle, FileMetadata* metadata);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_SECURITY_WINDOWS_H_
