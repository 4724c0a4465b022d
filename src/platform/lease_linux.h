// Leases and the list of locks, on Linux: how the POSIX platform tells that
// another program has a file open, or opens it while the tool holds it.
//
// A lock (flock) keeps out only the programs that lock too, other runs of
// the tool among them. A lease reaches every program: a write lease can be
// taken only while no other open file has the file, a read lease only while
// none has it open for writing, and the system tells the holder when
// another program opens the file (for writing, for a read lease): it
// "breaks" the lease. An opener that does not wait, as another run of the
// tool, is turned away; one that waits does so until the holder gives the
// lease up, or for /proc/sys/fs/lease-break-time seconds.
//
// Opening a file breaks the leases on it even when the open is turned away,
// so a run first looks at /proc/locks, where the system lists every lock
// and lease, and refuses a file that another run holds without opening it.
//
// Leases are granted only to the file's owner (or with CAP_LEASE), and only
// on local file systems; elsewhere nothing of this can be told, and the
// calls below say so rather than fail.

#ifndef VARNOSK_PLATFORM_LEASE_LINUX_H_
#define VARNOSK_PLATFORM_LEASE_LINUX_H_

#include <sys/types.h>

#include "platform/platform.h"

namespace varnosk {

// Whether some open file, of this process or another, holds the file with a
// flock lock or a lease, as /proc/locks lists them. With `writersOnly` only
// an exclusive lock, a write lease or a lease that is being broken counts,
// so that readers may share the file. False when the list cannot be read.
bool LockedElsewhere(dev_t device, ino_t inode, bool writersOnly);

enum class LeaseType { kRead, kWrite };

// Takes a lease on the open file `fd`. Fails with "another program has it
// open" (for a read lease, "... open for writing") when another open file
// has the file so, after a short wait for one that is only passing through
// (see the .cc). `*taken` is false where the system grants no lease: then
// nothing can be told of other programs.
Status TakeLease(int fd, LeaseType type, bool* taken);

// Whether another program has broken the lease on `fd` by opening the
// file (any open, for a write lease; one for writing, for a read lease).
// The lease is left as it is: the opener waits until it is given up, which
// lets the caller first decide where that program's open will lead.
bool LeaseBroken(int fd, LeaseType type);

// Whether a program waits in its open of the file for a lease on it to be
// given up, as /proc/locks lists it. One that was turned away (it did not
// wait) is not listed. False when the list cannot be read.
bool OpenerWaits(dev_t device, ino_t inode);

// Gives the lease on `fd` up, if there is one.
void ReleaseLease(int fd);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_LEASE_LINUX_H_
