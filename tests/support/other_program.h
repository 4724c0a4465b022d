// What another program can do to a file that the tool holds, done the way
// each system lets it: for tests that change a template while a run writes
// it.

#ifndef VARNOSK_TESTS_SUPPORT_OTHER_PROGRAM_H_
#define VARNOSK_TESTS_SUPPORT_OTHER_PROGRAM_H_

#include <string>

namespace varnosk::testing {

// Sets the file's modification time a day back, as another program may
// while the file is held: on Windows through a handle for its attributes
// alone, which no sharing keeps out. Throws std::runtime_error on failure.
void MoveModificationTimeBack(const std::string& path);

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_OTHER_PROGRAM_H_
