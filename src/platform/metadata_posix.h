// The metadata of files on POSIX systems, for the platform's files and its
// staging: read as one record, and carried from one open file to another.

#ifndef VARNOSK_PLATFORM_METADATA_POSIX_H_
#define VARNOSK_PLATFORM_METADATA_POSIX_H_

#include "platform/platform.h"

namespace varnosk {

// What the open file `fd` carries besides its content, as freshly as the
// system can tell.
Status ReadMetadata(int fd, FileMetadata* metadata);

// Gives the empty file `to` the flags of `from` that only an empty file
// takes.
Status CopyEarlyFlagsOf(int from, int to);

// What CopyMetadataOf keeps, and whether the file system of the open file
// `fd` shows extended attributes (the contract of Staging::Carried).
MetadataCarried MetadataCarriedTo(int fd);

// Gives `to` the metadata of `from` in the order that keeps each (the
// contract of Staging::CopyMetadata).
Status CopyMetadataOf(int from, int to, bool ownerRequired);

// Whether names in the folder can be changed and removed: not in an
// append-only or immutable folder.
Status FolderLetsNamesChange(int dirFd);

}  // namespace varnosk

#endif  // VARNOSK_PLATFORM_METADATA_POSIX_H_
