// The listing of a MIX archive, for people and scripts alike: one line per
// entry in index order, eight fields separated by tabs,
//
//   id      "0x" and eight upper-case hex digits, as an entry may be named
//   name    from the archive's own name list, else from the names the tool
//           knows (mix_names.h); "-" where none is known. A control
//           character, a backslash or a double quote in it is written as C
//           writes it in a string (\t, \\, \")
//   offset  from the body start, in bytes
//   size    in bytes
//   and for an entry that reads as a template, as the report shows it:
//   dimensions (WIDTHxHEIGHT), cell count, "Yes" or "No" for a
//   1x1-multiple, and its terrain type mask (one letter for a
//   1x1-multiple); "-" in each of the four for any other entry,
//
// then a summary line without a tab:
//
//   3 entries (2 templates), Red Alert header, checksum, encrypted index, body 2048 bytes

#ifndef VARNOSK_ARCHIVE_ARCHIVE_LISTING_H_
#define VARNOSK_ARCHIVE_ARCHIVE_LISTING_H_

#include <cstdint>
#include <string>

#include "archive/mix_format.h"
#include "archive/mix_reader.h"
#include "status.h"

namespace varnosk {

// The entry lines of the archive's listing, for the entries of its index
// (which may have failed a check: an entry that lies outside the body or
// the source is listed without reading it). Reads the name list entry and
// the start and type table of each entry. *templates counts the entries that
// read as templates. Fails where a read fails.
Status ListMixEntries(ArchiveSource& source, const MixArchive& archive, std::string* lines,
                      std::uint32_t* templates);

// The summary line of a listing, with its line end.
std::string MixSummaryLine(const MixArchive& archive, std::uint32_t templates);

// Whether the bytes of the source read as a template, by the checks a
// loose template passes (CheckTemplateHeader). Fails where a read fails.
Status ReadsAsTemplate(ArchiveSource& source, bool* isTemplate);

}  // namespace varnosk

#endif  // VARNOSK_ARCHIVE_ARCHIVE_LISTING_H_
