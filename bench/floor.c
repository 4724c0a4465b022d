/* The floor for Varnosk's work: the fewest system calls an information run
 * and an edit of a template can make, with none of the tool's checks,
 * messages or structure. bench/run.sh times the tool against it.
 *
 *   floor info FILE         open, flock, fstat, pread of the header and of
 *                           the type table, one write of the report
 *   floor edit FILE TYPES   the same, then the edit as the tool stages it:
 *                           mkstemp beside FILE, copy_file_range of the
 *                           whole file, pwrite of the table, ftruncate,
 *                           pwrite of the size field, fsync, rename,
 *                           fsync of the directory, one write of the rest
 *
 * TYPES are code letters, one per cell (XCBIRWVH). Exit status 1 on any
 * failure; the floor does not explain itself. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kCodes[] = "X??C??B?IRWV??H?";

static uint32_t Value(const unsigned char* bytes, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value |= (uint32_t)bytes[i] << (8 * i);
  return value;
}

static int TypeByte(char code) {
  for (int i = 0; i < 16; ++i) {
    if (kCodes[i] == code && code != '?') return i;
  }
  return -1;
}

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const int edit = strcmp(argv[1], "edit") == 0;
  const char* name = argv[2];

  const int fd = open(name, O_RDWR | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
  struct stat info;
  if (fstat(fd, &info) != 0) return 1;
  unsigned char header[40];
  if (pread(fd, header, sizeof header, 0) != (ssize_t)sizeof header) return 1;
  const uint32_t cells = Value(header + 4, 4);
  const uint32_t offset = Value(header + 32, 4);
  if (cells > 255) return 1;
  unsigned char table[256];
  const ssize_t got = pread(fd, table, cells, offset);
  if (got < 0) return 1;

  char report[1024];
  int length = snprintf(report, sizeof report,
                        "Red Alert Template File Terrain Type Editing Tool\n Created by Holmvrik\n\n"
                        "%s\n%s\nNumber of cells:    %u\nTileset dimensions: %ux%u\n"
                        "Is 1x1-multiple:    No\nTerrain type mask:  ",
                        edit ? "Output file info:" : "File info:",
                        edit ? "----------------" : "---------", cells, Value(header + 8, 2),
                        Value(header + 10, 2));
  for (ssize_t i = 0; i < got; ++i) report[length++] = kCodes[table[i] & 15];
  report[length++] = '\n';

  if (!edit) return write(1, report, (size_t)length) == length ? 0 : 1;

  const char* types = argc > 3 ? argv[3] : "";
  const size_t count = strlen(types);
  if (count != cells) return 1;
  unsigned char entries[256];
  length += snprintf(report + length, sizeof report - (size_t)length,
                     "\nEdit info:\n---------\n-New terrain type mask: %s\n\nChanging file...", types);
  for (size_t i = 0; i < count; ++i) {
    const int type = TypeByte(types[i]);
    if (type < 0) return 1;
    entries[i] = (unsigned char)type;
  }
  if (write(1, report, (size_t)length) != length) return 1;

  char directory[4096];
  snprintf(directory, sizeof directory, "%s", name);
  char* slash = strrchr(directory, '/');
  if (slash != NULL) {
    *slash = '\0';
  } else {
    strcpy(directory, ".");
  }
  char copy[4200];
  snprintf(copy, sizeof copy, "%s/.floor.XXXXXX", directory);
  const int out = mkstemp(copy);
  if (out < 0) return 1;
  loff_t in = 0, at = 0;
  for (off_t left = info.st_size; left > 0;) {
    const ssize_t copied = copy_file_range(fd, &in, out, &at, (size_t)left, 0);
    if (copied <= 0) return 1;
    left -= copied;
  }
  if (pwrite(out, entries, count, offset) != (ssize_t)count) return 1;
  /* Cut or grown, the file ends right after the new table. */
  const off_t size = (off_t)offset + (off_t)count;
  if (size < info.st_size && ftruncate(out, size) != 0) return 1;
  unsigned char field[4] = {(unsigned char)size, (unsigned char)(size >> 8),
                            (unsigned char)(size >> 16), (unsigned char)(size >> 24)};
  if (pwrite(out, field, 4, 12) != 4) return 1;
  if (fsync(out) != 0 || rename(copy, name) != 0) return 1;
  const int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) return 1;
  return write(1, " done.\n", 7) == 7 ? 0 : 1;
}
