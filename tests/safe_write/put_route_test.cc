// Every way the safe write puts a new file in place, on every build, through
// a fake system that can do only what each way needs: the swap, the second
// name and a rename over, the move aside and a rename to the free name, the
// link at a free name, the rename that refuses to replace, and the replace
// for good. Each is run clean, with each of its moves failing, and with
// another program acting in the moment before each move; the names and
// every file's bytes are looked at after each move and at the end.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "safe_write/safe_write.h"
#include "support/fake_staging.h"

namespace varnosk::testing {
namespace {

// What a system can do, for each way of putting the file in place.
struct Route {
  // Rows pick their route by this text, and it also begins the test case's name, so renaming a
  // route means changing the rows that use it too.
  const char* name;
  // Given to the fake platform of the run and, in a kill row, to the platform of the next run as
  // well, so that the put back has the same means as the run it follows.
  FakeAbilities abilities;
  // When false, the test first saves "t.tem" with the bytes "old". When true, there is no old
  // node, and the checks that follow the old content are passed over.
  bool newFile;  // the name has no file yet
};
// An ability that is not named keeps the default of FakeAbilities. A rename over the name is on by
// default, so it appears here only to be switched off: "replace" names no ability at all, and its
// rows still expect a kRenameOver call. Having a means does not say that it is used:
// "link-move-aside" and "every-way" have hard links, yet their rows expect kMovedAside.
const Route kRoutes[] = {
    {"swap", {.exchange = true, .hardLinks = true}, false},
    {"link-rename", {.hardLinks = true}, false},
    {"move-aside", {.renameOver = false, .renameNoReplace = true, .moveAside = true}, false},
    // A second name is made, but no rename can go over the open file.
    {"link-move-aside",
     {.hardLinks = true, .renameOver = false, .renameNoReplace = true, .moveAside = true},
     false},
    // Everything at hand (Windows 10 on NTFS): the old file still moves
    // aside through its handle, and nothing is renamed over the name.
    {"every-way",
     {.hardLinks = true, .renameNoReplace = true, .moveAside = true},
     false},
    // No swap (a POSIX system without renameat2, or a file system that
    // refuses it): the name renamed aside, the new file linked in at the
    // free name (or renamed in, refusing to replace), never renamed over
    // it. The second name and the rename over it are Windows's.
    {"rename-aside", {.hardLinks = true, .renameAside = true}, false},
    {"rename-aside-free", {.renameOver = false, .renameNoReplace = true, .renameAside = true}, false},
    {"replace", {}, false},
    {"link", {.hardLinks = true}, true},
    {"rename-free", {.renameOver = false, .renameNoReplace = true}, true},
};

// Looks the route up by its text for the test body. The table is short and is read once for a row,
// so a plain walk through it does.
const Route& RouteNamed(const std::string& name) {
  for (const Route& route : kRoutes) {
    if (name == route.name) return route;
  }
  // A route name misspelt in a row ends here and fails that row's test, where falling back to some
  // route would run the row against the wrong expectations.
  throw std::invalid_argument(name);
}

// What happens in the moment before the chosen call. Another program's file
// holds "theirs".
enum class Act {
  // The clean run. Its rows carry kLookAt and 0 as fillers for the step and the number, and the
  // test does not ask of them that the moment was reached.
  kNone,
  // Set up through FailCall before the run starts. The hook that runs before the call only notes
  // that the moment came and changes nothing in the folder.
  kFail,        // the call fails
  // What becomes of the saved file depends on the route. With the swap, a save right before the
  // first exchange ends up under ".t.tem.new" and the edit has the name; with the move aside, a
  // save before the rename to the free name keeps "t.tem".
  kSave,        // a save by rename at the name (or a file put at a free name)
  kToOwn,       // a file moved to the new file's hidden name
  kToAside,     // a file moved to the old content's hidden name
  kRemoveName,  // the name removed
  // Changes the node that has the name in place, bytes and time, and puts no other file there. The
  // row breaks if the edit does not have the name at that moment, since there would be nothing to
  // change.
  kChangeNew,   // the new file, once it has the name, written to ("+")
  // The names are copied at this moment and the first run goes on to its end. Its outcome is then
  // thrown away by setting the copied names back.
  kKill,        // the run killed; the next run puts back what was moved aside
};

// The checks know another program's file by exactly these bytes. They must differ from "old" and
// must not start with "new", or such a file would pass for the run's own content.
constexpr const char* kTheirs = "theirs";
// Both faults that a row can set carry these same words, so a row's status alone does not tell
// which of two failing calls it came from.
constexpr const char* kInjected = "injected fault";
// Status messages are compared whole, so the rows whose message goes on after these words spell
// out the full sentence instead of using this constant.
constexpr const char* kMoved = "another program moved or replaced it meanwhile";

// The rows fill this struct by position, and many stop after the seventh value and take the
// defaults for the rest. A new field therefore belongs at the end and needs a default; put in the
// middle, it would shift the values of the rows.
struct Row {
  // Must be the name of an entry in kRoutes, or RouteNamed throws.
  const char* route;
  Act act;
  // The call that the act is tied to. A failure is injected into the call itself, while the other
  // acts happen just before it, on the names as they are at that moment.
  FakeStep step;
  // Counts the calls of that one step, which tells the way forward from later uses of the same
  // step. On "swap" the exchange number 1 puts the file in place, and number 2 is the swap back
  // after a failed sync. On "rename-aside" a save before kRemove 1 keeps the old content under
  // "~t.tem.old", while before kRemove 2 the write ends well.
  int n;
  // Afterwards: the names and their files' bytes; the status's message
  // (empty for ok), or for a kill the next run's note; and the write's fields.
  const char* names;
  // For a kill this is the beginning of the note, not the whole of it, since the note goes on
  // after these words. An empty text means that there must be no note.
  const char* status;
  // An undone put still counts. When the folder sync fails on "swap", the names end as "t.tem=old"
  // and this is kExchanged all the same. Kill rows hold kNot here, but their test returns before
  // this is compared.
  PutInPlace put;  // the way the file was put, as the write had it right after the put
  // The hidden name that the write reports as still there, with the run's content under it:
  // ".t.tem.new" holding "new" when its removal fails after the old file is back, or holding "old"
  // when the swap back fails.
  const char* leftBehind = "";
  // In the rows where this is true, "t.tem" ends up with another program's file or with none, and
  // the write is not reported as written.
  bool leftAsFound = false;
  // The hidden name under which the old content can still be found. The rows give it only together
  // with leftAsFound, and never along with leftBehind. With leftAsFound it may also stay empty: a
  // new file has no old content, and one "replace" row has lost its last name.
  const char* oldContentKept = "";
  // Whether write.written is set at the end. It does not follow the status: when the folder sync
  // fails on "replace", the write returns an error, yet the edit stays in place and this is true.
  bool written = false;
  // A second call that fails, on the way back.
  FakeStep thenStep = FakeStep::kLookAt;
  // Zero means no second fault. The fault may also come before the act and open the way to it: a
  // save at kExchange 2 with a fault at kSyncFolder 1 first swaps, then fails the sync, and the
  // save lands just before the swap back, leaving ".t.tem.new=old t.tem=theirs". Where both name
  // the same call, the act happens first and the call then fails.
  int thenN = 0;
  // Where the promise is not kept yet: why; the row then reports itself
  // skipped, with what it found.
  const char* open = nullptr;
};

using S = FakeStep;
using P = PutInPlace;

// clang-format off
const Row kRows[] = {
    {"swap", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kFail, S::kNameContent, 1, "t.tem=old", kInjected, P::kNot},
    {"swap", Act::kSave, S::kNameContent, 1, ".t.tem.new=theirs t.tem=new", "another program moved or replaced it meanwhile; the file holds the edit, and \".t.tem.new\" is not the old content but another program's", P::kExchanged, "", false, "", true},
    {"swap", Act::kToOwn, S::kNameContent, 1, ".t.tem.new=theirs t.tem=new", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kToAside, S::kNameContent, 1, "t.tem=new ~t.tem.old=theirs", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kRemoveName, S::kNameContent, 1, "", kMoved, P::kNot},
    {"swap", Act::kFail, S::kExchange, 1, "t.tem=old", kInjected, P::kNot},
    {"swap", Act::kSave, S::kExchange, 1, ".t.tem.new=theirs t.tem=new", "another program moved or replaced it meanwhile; the file holds the edit, and \".t.tem.new\" is not the old content but another program's", P::kExchanged, "", false, "", true},
    {"swap", Act::kToOwn, S::kExchange, 1, ".t.tem.new=old t.tem=theirs", kMoved, P::kExchanged, "", true, ".t.tem.new"},
    {"swap", Act::kToAside, S::kExchange, 1, "t.tem=new ~t.tem.old=theirs", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kRemoveName, S::kExchange, 1, "", kMoved, P::kNot},
    {"swap", Act::kFail, S::kSyncFolder, 1, "t.tem=old", kInjected, P::kExchanged},
    {"swap", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kRemoveName, S::kSyncFolder, 1, "", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kFail, S::kRemove, 1, "t.tem=old", kInjected, P::kExchanged},
    {"swap", Act::kSave, S::kRemove, 1, "t.tem=theirs", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kToOwn, S::kRemove, 1, ".t.tem.new=theirs t.tem=new", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kToAside, S::kRemove, 1, "t.tem=new ~t.tem.old=theirs", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kRemoveName, S::kRemove, 1, "", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kFail, S::kSyncFolder, 1, ".t.tem.new=old t.tem=new", kInjected, P::kExchanged, ".t.tem.new", false, "", true, S::kExchange, 2},
    {"swap", Act::kFail, S::kSyncFolder, 1, ".t.tem.new=new t.tem=old", kInjected, P::kExchanged, ".t.tem.new", false, "", false, S::kRemove, 1},
    {"swap", Act::kSave, S::kExchange, 2, ".t.tem.new=old t.tem=theirs", kInjected, P::kExchanged, "", true, ".t.tem.new", false, S::kSyncFolder, 1},
    {"swap", Act::kToOwn, S::kExchange, 2, ".t.tem.new=theirs t.tem=new", kInjected, P::kExchanged, "", false, "", true, S::kSyncFolder, 1},
    {"swap", Act::kToAside, S::kExchange, 2, "t.tem=old ~t.tem.old=theirs", kInjected, P::kExchanged, "", false, "", false, S::kSyncFolder, 1},
    {"swap", Act::kRemoveName, S::kExchange, 2, ".t.tem.new=old", kInjected, P::kExchanged, ".t.tem.new", false, "", true, S::kSyncFolder, 1},
    {"swap", Act::kSave, S::kSyncFolder, 1, ".t.tem.new=old t.tem=theirs", kInjected, P::kExchanged, "", true, ".t.tem.new", false, S::kSyncFolder, 1},
    {"swap", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", kInjected, P::kExchanged, "", false, "", true, S::kSyncFolder, 1},
    {"swap", Act::kToAside, S::kSyncFolder, 1, "t.tem=old ~t.tem.old=theirs", kInjected, P::kExchanged, "", false, "", false, S::kSyncFolder, 1},
    {"swap", Act::kRemoveName, S::kSyncFolder, 1, ".t.tem.new=old", kInjected, P::kExchanged, "", true, ".t.tem.new", false, S::kSyncFolder, 1},
    {"swap", Act::kChangeNew, S::kRemove, 1, "t.tem=new+", "", P::kExchanged, "", false, "", true},
    {"swap", Act::kChangeNew, S::kSyncFolder, 1, ".t.tem.new=old t.tem=new+", kInjected, P::kExchanged, ".t.tem.new", false, "", true, S::kSyncFolder, 1},
    {"link-rename", Act::kChangeNew, S::kSyncFolder, 1, "t.tem=new+ ~t.tem.old=old", kInjected, P::kRenamed, "~t.tem.old", false, "", true, S::kSyncFolder, 1},
    {"move-aside", Act::kChangeNew, S::kSyncFolder, 1, "t.tem=new+ ~t.tem.old=old", kInjected, P::kMovedAside, "~t.tem.old", false, "", true, S::kSyncFolder, 1},
    {"link-rename", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kFail, S::kNameContent, 1, "t.tem=old", kInjected, P::kNot},
    {"link-rename", Act::kSave, S::kNameContent, 1, "t.tem=theirs", kMoved, P::kNot},
    {"link-rename", Act::kToOwn, S::kNameContent, 1, ".t.tem.new=theirs t.tem=new", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kToAside, S::kNameContent, 1, "t.tem=new ~t.tem.old=theirs", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kRemoveName, S::kNameContent, 1, "", kMoved, P::kNot},
    {"link-rename", Act::kFail, S::kLinkAside, 1, "t.tem=old", kInjected, P::kNot},
    {"link-rename", Act::kSave, S::kLinkAside, 1, "t.tem=theirs", kMoved, P::kNot},
    {"link-rename", Act::kToOwn, S::kLinkAside, 1, ".t.tem.new=theirs t.tem=old", kMoved, P::kNot},
    {"link-rename", Act::kToAside, S::kLinkAside, 1, "t.tem=new ~t.tem.old=theirs", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kRemoveName, S::kLinkAside, 1, "", kMoved, P::kNot},
    {"link-rename", Act::kFail, S::kRenameOver, 1, "t.tem=old", kInjected, P::kNot},
    {"link-rename", Act::kSave, S::kRenameOver, 1, "t.tem=new", "", P::kRenamed, "", false, "", true, S::kLookAt, 0, "a rename over the name takes whatever has it: a save in the moment after the look is unlinked (no system takes this way now: each moves the name or the old file aside first)"},
    {"link-rename", Act::kToOwn, S::kRenameOver, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kRenamed, "", true, "~t.tem.old"},
    {"link-rename", Act::kToAside, S::kRenameOver, 1, "t.tem=new ~t.tem.old=theirs", "another program moved or replaced it meanwhile; the file holds the edit, and \"~t.tem.old\" is not the old content but another program's", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kRemoveName, S::kRenameOver, 1, "t.tem=new", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kFail, S::kSyncFolder, 1, "t.tem=old", kInjected, P::kRenamed},
    {"link-rename", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kRemoveName, S::kSyncFolder, 1, "", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kFail, S::kRemove, 1, "t.tem=old", kInjected, P::kRenamed},
    {"link-rename", Act::kSave, S::kRemove, 1, "t.tem=theirs", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kToOwn, S::kRemove, 1, ".t.tem.new=theirs t.tem=new", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kToAside, S::kRemove, 1, "t.tem=new ~t.tem.old=theirs", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kRemoveName, S::kRemove, 1, "", "", P::kRenamed, "", false, "", true},
    {"link-rename", Act::kFail, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=old", kInjected, P::kRenamed, "~t.tem.old", false, "", true, S::kRenameAsideBack, 1},
    {"link-rename", Act::kFail, S::kSyncFolder, 1, ".t.tem.new=new t.tem=old", kInjected, P::kRenamed, ".t.tem.new", false, "", false, S::kRemove, 1},
    {"link-rename", Act::kSave, S::kRenameAsideBack, 1, "t.tem=theirs ~t.tem.old=old", kInjected, P::kRenamed, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"link-rename", Act::kToOwn, S::kRenameAsideBack, 1, ".t.tem.new=theirs t.tem=old", kInjected, P::kRenamed, "", false, "", false, S::kSyncFolder, 1},
    {"link-rename", Act::kToAside, S::kRenameAsideBack, 1, "t.tem=theirs", kInjected, P::kRenamed, "", false, "", false, S::kSyncFolder, 1},
    {"link-rename", Act::kRemoveName, S::kRenameAsideBack, 1, "t.tem=old", kInjected, P::kRenamed, "", false, "", false, S::kSyncFolder, 1},
    {"link-rename", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs ~t.tem.old=old", kInjected, P::kRenamed, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"link-rename", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=old", kInjected, P::kRenamed, "", false, "", false, S::kSyncFolder, 1},
    {"link-rename", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", kInjected, P::kRenamed, "", false, "", true, S::kSyncFolder, 1},
    {"link-rename", Act::kRemoveName, S::kSyncFolder, 1, "~t.tem.old=old", kInjected, P::kRenamed, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"move-aside", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kFail, S::kNameContent, 1, "t.tem=old", kInjected, P::kNot},
    {"move-aside", Act::kSave, S::kNameContent, 1, "t.tem=theirs", kMoved, P::kNot},
    {"move-aside", Act::kToOwn, S::kNameContent, 1, ".t.tem.new=theirs t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kToAside, S::kNameContent, 1, "t.tem=new ~t.tem.old=theirs", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kRemoveName, S::kNameContent, 1, "", kMoved, P::kNot},
    {"move-aside", Act::kFail, S::kMoveAside, 1, "t.tem=old", kInjected, P::kNot},
    {"move-aside", Act::kSave, S::kMoveAside, 1, "t.tem=theirs", kMoved, P::kNot},
    {"move-aside", Act::kToOwn, S::kMoveAside, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kMovedAside, "", true, "~t.tem.old"},
    {"move-aside", Act::kToAside, S::kMoveAside, 1, "t.tem=new ~t.tem.old=theirs", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kRemoveName, S::kMoveAside, 1, "", kMoved, P::kNot},
    {"move-aside", Act::kFail, S::kRenameNoReplace, 1, "t.tem=old", kInjected, P::kMovedAside},
    {"move-aside", Act::kSave, S::kRenameNoReplace, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kMovedAside, "", true, "~t.tem.old"},
    {"move-aside", Act::kToOwn, S::kRenameNoReplace, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kMovedAside, "", true, "~t.tem.old"},
    {"move-aside", Act::kToAside, S::kRenameNoReplace, 1, "t.tem=new ~t.tem.old=theirs", "another program moved or replaced it meanwhile; the file holds the edit, and \"~t.tem.old\" is not the old content but another program's", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kRemoveName, S::kRenameNoReplace, 1, "t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kFail, S::kSyncFolder, 1, "t.tem=old", kInjected, P::kMovedAside},
    {"move-aside", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kRemoveName, S::kSyncFolder, 1, "", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kFail, S::kRemove, 1, "t.tem=old", kInjected, P::kMovedAside},
    {"move-aside", Act::kSave, S::kRemove, 1, "t.tem=theirs", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kToOwn, S::kRemove, 1, ".t.tem.new=theirs t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kToAside, S::kRemove, 1, "t.tem=new ~t.tem.old=theirs", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kRemoveName, S::kRemove, 1, "", "", P::kMovedAside, "", false, "", true},
    {"move-aside", Act::kKill, S::kMoveAside, 1, ".t.tem.new=new t.tem=old", "", P::kNot},
    {"move-aside", Act::kKill, S::kRenameNoReplace, 1, ".t.tem.new=new t.tem=old", "a run that ended early had moved it to", P::kNot},
    {"move-aside", Act::kKill, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=old", "", P::kNot},
    {"move-aside", Act::kFail, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=old", kInjected, P::kMovedAside, "~t.tem.old", false, "", true, S::kRenameAsideBack, 1},
    {"move-aside", Act::kFail, S::kSyncFolder, 1, ".t.tem.new=new t.tem=old", kInjected, P::kMovedAside, ".t.tem.new", false, "", false, S::kRemove, 1},
    {"move-aside", Act::kSave, S::kRenameAsideBack, 1, "t.tem=theirs ~t.tem.old=old", kInjected, P::kMovedAside, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"move-aside", Act::kToOwn, S::kRenameAsideBack, 1, ".t.tem.new=theirs t.tem=old", kInjected, P::kMovedAside, "", false, "", false, S::kSyncFolder, 1},
    {"move-aside", Act::kToAside, S::kRenameAsideBack, 1, "t.tem=theirs", kInjected, P::kMovedAside, "", false, "", false, S::kSyncFolder, 1},
    {"move-aside", Act::kRemoveName, S::kRenameAsideBack, 1, "t.tem=old", kInjected, P::kMovedAside, "", false, "", false, S::kSyncFolder, 1},
    {"move-aside", Act::kFail, S::kRenameNoReplace, 1, "~t.tem.old=old", kInjected, P::kMovedAside, "", true, "~t.tem.old", false, S::kRenameAsideBack, 1},
    {"move-aside", Act::kRemoveName, S::kRenameNoReplace, 1, "t.tem=old", kInjected, P::kMovedAside, "", false, "", false, S::kRenameNoReplace, 1},
    {"move-aside", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs ~t.tem.old=old", kInjected, P::kMovedAside, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"move-aside", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=old", kInjected, P::kMovedAside, "", false, "", false, S::kSyncFolder, 1},
    {"move-aside", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", kInjected, P::kMovedAside, "", false, "", true, S::kSyncFolder, 1},
    {"move-aside", Act::kRemoveName, S::kSyncFolder, 1, "~t.tem.old=old", kInjected, P::kMovedAside, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"link-move-aside", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"link-move-aside", Act::kFail, S::kMoveAside, 1, "t.tem=old", kInjected, P::kNot},
    {"link-move-aside", Act::kSave, S::kMoveAside, 1, "t.tem=theirs", kMoved, P::kNot},
    {"link-move-aside", Act::kToOwn, S::kMoveAside, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kMovedAside, "", true, "~t.tem.old"},
    {"link-move-aside", Act::kToAside, S::kMoveAside, 1, "t.tem=new ~t.tem.old=theirs", "", P::kMovedAside, "", false, "", true},
    {"link-move-aside", Act::kRemoveName, S::kMoveAside, 1, "", kMoved, P::kNot},
    {"link-move-aside", Act::kFail, S::kRenameNoReplace, 1, "t.tem=old", kInjected, P::kMovedAside},
    {"link-move-aside", Act::kSave, S::kRenameNoReplace, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kMovedAside, "", true, "~t.tem.old"},
    {"link-move-aside", Act::kToOwn, S::kRenameNoReplace, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kMovedAside, "", true, "~t.tem.old"},
    {"link-move-aside", Act::kToAside, S::kRenameNoReplace, 1, "t.tem=new ~t.tem.old=theirs", "another program moved or replaced it meanwhile; the file holds the edit, and \"~t.tem.old\" is not the old content but another program's", P::kMovedAside, "", false, "", true},
    {"link-move-aside", Act::kRemoveName, S::kRenameNoReplace, 1, "t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"link-move-aside", Act::kFail, S::kSyncFolder, 1, "t.tem=old", kInjected, P::kMovedAside},
    {"link-move-aside", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs", "", P::kMovedAside, "", false, "", true},
    {"link-move-aside", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"link-move-aside", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", "", P::kMovedAside, "", false, "", true},
    {"link-move-aside", Act::kRemoveName, S::kSyncFolder, 1, "", "", P::kMovedAside, "", false, "", true},
    {"link-move-aside", Act::kKill, S::kMoveAside, 1, ".t.tem.new=new t.tem=old", "", P::kNot},
    {"link-move-aside", Act::kKill, S::kRenameNoReplace, 1, ".t.tem.new=new t.tem=old", "a run that ended early had moved it to", P::kNot},
    {"link-move-aside", Act::kKill, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=old", "", P::kNot},
    {"every-way", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kMovedAside, "", false, "", true},
    {"every-way", Act::kSave, S::kMoveAside, 1, "t.tem=theirs", kMoved, P::kNot},
    {"every-way", Act::kFail, S::kRenameNoReplace, 1, "t.tem=old", kInjected, P::kMovedAside},
    {"every-way", Act::kSave, S::kRenameNoReplace, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kMovedAside, "", true, "~t.tem.old"},
    {"every-way", Act::kKill, S::kRenameNoReplace, 1, ".t.tem.new=new t.tem=old", "a run that ended early had moved it to", P::kNot},
    {"every-way", Act::kSave, S::kRenameAsideBack, 1, "t.tem=theirs ~t.tem.old=old", kInjected, P::kMovedAside, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"replace", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kReplaced, "", false, "", true},
    {"replace", Act::kFail, S::kNameContent, 1, "t.tem=old", kInjected, P::kNot},
    {"replace", Act::kSave, S::kNameContent, 1, "t.tem=theirs", kMoved, P::kNot},
    {"replace", Act::kToOwn, S::kNameContent, 1, ".t.tem.new=theirs t.tem=new", "", P::kReplaced, "", false, "", true},
    {"replace", Act::kToAside, S::kNameContent, 1, "t.tem=new ~t.tem.old=theirs", "", P::kReplaced, "", false, "", true},
    {"replace", Act::kRemoveName, S::kNameContent, 1, "", kMoved, P::kNot},
    // The last ways tried before the rename for good find nothing: the names
    // are looked at again right before it.
    {"replace", Act::kSave, S::kLinkAside, 1, "t.tem=theirs", kMoved, P::kNot},
    {"replace", Act::kToOwn, S::kLinkAside, 1, ".t.tem.new=theirs t.tem=old", kMoved, P::kNot},
    {"replace", Act::kFail, S::kRenameOver, 1, "t.tem=old", kInjected, P::kNot},
    {"replace", Act::kSave, S::kRenameOver, 1, "t.tem=new", "", P::kReplaced, "", false, "", true, S::kLookAt, 0, "a rename over the name takes whatever has it: a save in the moment after the look is unlinked"},
    {"replace", Act::kToOwn, S::kRenameOver, 1, "t.tem=theirs", "another program moved or replaced it meanwhile; the name leads to another program's file, and the old content has no name left", P::kReplaced, "", true, "", false, S::kLookAt, 0, "the rename takes whatever has the new file's own name, the old content going with it"},
    {"replace", Act::kToAside, S::kRenameOver, 1, "t.tem=new ~t.tem.old=theirs", "", P::kReplaced, "", false, "", true},
    {"replace", Act::kRemoveName, S::kRenameOver, 1, "t.tem=new", "", P::kReplaced, "", false, "", true},
    {"replace", Act::kFail, S::kSyncFolder, 1, "t.tem=new", "injected fault; the file holds the edit, which a crash may undo", P::kReplaced, "", false, "", true},
    {"replace", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs", "", P::kReplaced, "", false, "", true},
    {"replace", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", "", P::kReplaced, "", false, "", true},
    {"replace", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", "", P::kReplaced, "", false, "", true},
    {"replace", Act::kRemoveName, S::kSyncFolder, 1, "", "", P::kReplaced, "", false, "", true},
    {"link", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kLinked, "", false, "", true},
    {"link", Act::kFail, S::kLinkAtTarget, 1, "", kInjected, P::kNot},
    {"link", Act::kSave, S::kLinkAtTarget, 1, "t.tem=theirs", "File exists", P::kNot},
    {"link", Act::kToOwn, S::kLinkAtTarget, 1, ".t.tem.new=theirs t.tem=new", "", P::kLinked, "", false, "", true},
    {"link", Act::kToAside, S::kLinkAtTarget, 1, "t.tem=new ~t.tem.old=theirs", "", P::kLinked, "", false, "", true},
    {"link", Act::kRemoveName, S::kLinkAtTarget, 1, "t.tem=new", "", P::kLinked, "", false, "", true},
    {"link", Act::kFail, S::kSyncFolder, 1, "", kInjected, P::kLinked},
    {"link", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs", "", P::kLinked, "", false, "", true},
    {"link", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", "", P::kLinked, "", false, "", true},
    {"link", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", "", P::kLinked, "", false, "", true},
    {"link", Act::kRemoveName, S::kSyncFolder, 1, "", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kFail, S::kNameContent, 1, "", kInjected, P::kNot},
    {"rename-free", Act::kSave, S::kNameContent, 1, "t.tem=theirs", "File exists", P::kNot},
    {"rename-free", Act::kToOwn, S::kNameContent, 1, ".t.tem.new=theirs t.tem=new", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kToAside, S::kNameContent, 1, "t.tem=new ~t.tem.old=theirs", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kRemoveName, S::kNameContent, 1, "t.tem=new", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kFail, S::kRenameNoReplace, 1, "", kInjected, P::kNot},
    {"rename-free", Act::kSave, S::kRenameNoReplace, 1, "t.tem=theirs", "File exists", P::kNot},
    {"rename-free", Act::kToOwn, S::kRenameNoReplace, 1, "t.tem=theirs", kMoved, P::kLinked, "", true},
    {"rename-free", Act::kToAside, S::kRenameNoReplace, 1, "t.tem=new ~t.tem.old=theirs", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kRemoveName, S::kRenameNoReplace, 1, "t.tem=new", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kFail, S::kSyncFolder, 1, "", kInjected, P::kLinked},
    {"rename-free", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", "", P::kLinked, "", false, "", true},
    {"rename-free", Act::kRemoveName, S::kSyncFolder, 1, "", "", P::kLinked, "", false, "", true},
    {"rename-aside", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kFail, S::kNameContent, 1, "t.tem=old", kInjected, P::kNot},
    {"rename-aside", Act::kSave, S::kNameContent, 1, "t.tem=theirs", kMoved, P::kNot},
    {"rename-aside", Act::kToOwn, S::kNameContent, 1, ".t.tem.new=theirs t.tem=new", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kToAside, S::kNameContent, 1, "t.tem=new ~t.tem.old=theirs", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kRemoveName, S::kNameContent, 1, "", kMoved, P::kNot},
    {"rename-aside", Act::kFail, S::kRenameAside, 1, "t.tem=old", kInjected, P::kNot},
    {"rename-aside", Act::kSave, S::kRenameAside, 1, "t.tem=theirs", kMoved, P::kNot},
    {"rename-aside", Act::kToOwn, S::kRenameAside, 1, ".t.tem.new=theirs t.tem=old", kMoved, P::kNot},
    {"rename-aside", Act::kToAside, S::kRenameAside, 1, "t.tem=new ~t.tem.old=theirs", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kRemoveName, S::kRenameAside, 1, "", kMoved, P::kNot},
    {"rename-aside", Act::kFail, S::kLinkAtTarget, 1, "t.tem=old", kInjected, P::kRenamedAside},
    {"rename-aside", Act::kSave, S::kLinkAtTarget, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kRenamedAside, "", true, "~t.tem.old"},
    {"rename-aside", Act::kToOwn, S::kLinkAtTarget, 1, ".t.tem.new=theirs t.tem=new", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kToAside, S::kLinkAtTarget, 1, "t.tem=new ~t.tem.old=theirs", "another program moved or replaced it meanwhile; the file holds the edit, and \"~t.tem.old\" is not the old content but another program's", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kRemoveName, S::kLinkAtTarget, 1, "t.tem=new", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kFail, S::kSyncFolder, 1, "t.tem=old", kInjected, P::kRenamedAside},
    {"rename-aside", Act::kSave, S::kSyncFolder, 1, "t.tem=theirs", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kToOwn, S::kSyncFolder, 1, ".t.tem.new=theirs t.tem=new", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kToAside, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=theirs", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kRemoveName, S::kSyncFolder, 1, "", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kFail, S::kRemove, 1, "t.tem=old", kInjected, P::kRenamedAside},
    {"rename-aside", Act::kSave, S::kRemove, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kRenamedAside, "", true, "~t.tem.old"},
    {"rename-aside", Act::kToOwn, S::kRemove, 1, ".t.tem.new=theirs t.tem=new", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kToAside, S::kRemove, 1, "t.tem=new ~t.tem.old=theirs", "another program moved or replaced it meanwhile; the file holds the edit, and \"~t.tem.old\" is not the old content but another program's", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kRemoveName, S::kRemove, 1, "~t.tem.old=old", kMoved, P::kRenamedAside, "", true, "~t.tem.old"},
    {"rename-aside", Act::kSave, S::kRemove, 2, "t.tem=theirs", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kToAside, S::kRemove, 2, "t.tem=new ~t.tem.old=theirs", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kSave, S::kRemove, 2, "t.tem=theirs ~t.tem.old=old", kInjected, P::kRenamedAside, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"rename-aside", Act::kToOwn, S::kRemove, 2, ".t.tem.new=theirs t.tem=old", kInjected, P::kRenamedAside, "", false, "", false, S::kSyncFolder, 1},
    {"rename-aside", Act::kToAside, S::kRemove, 2, "t.tem=theirs", kInjected, P::kRenamedAside, "", false, "", false, S::kSyncFolder, 1},
    {"rename-aside", Act::kRemoveName, S::kRemove, 2, "~t.tem.old=old", kInjected, P::kRenamedAside, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"rename-aside", Act::kSave, S::kPutAsideBack, 1, "t.tem=theirs ~t.tem.old=old", kInjected, P::kRenamedAside, "", true, "~t.tem.old", false, S::kSyncFolder, 1},
    {"rename-aside", Act::kToOwn, S::kPutAsideBack, 1, ".t.tem.new=theirs t.tem=old", kInjected, P::kRenamedAside, "", false, "", false, S::kSyncFolder, 1},
    {"rename-aside", Act::kToAside, S::kPutAsideBack, 1, "t.tem=theirs", kInjected, P::kRenamedAside, "", false, "", false, S::kSyncFolder, 1},
    {"rename-aside", Act::kRemoveName, S::kPutAsideBack, 1, "t.tem=old", kInjected, P::kRenamedAside, "", false, "", false, S::kSyncFolder, 1},
    {"rename-aside", Act::kFail, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=old", kInjected, P::kRenamedAside, "~t.tem.old", false, "", true, S::kRemove, 2},
    {"rename-aside", Act::kFail, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=old", kInjected, P::kRenamedAside, "~t.tem.old", false, "", true, S::kPutAsideBack, 1},
    {"rename-aside", Act::kSave, S::kRenameAside, 1, "~t.tem.old=theirs", "another program moved or replaced it meanwhile; that program's file is at \"~t.tem.old\"", P::kNot, "", false, "", false, S::kPutAsideBack, 1},
    {"rename-aside", Act::kChangeNew, S::kSyncFolder, 1, "t.tem=new+ ~t.tem.old=old", kInjected, P::kRenamedAside, "~t.tem.old", false, "", true, S::kSyncFolder, 1},
    {"rename-aside", Act::kChangeNew, S::kRemove, 1, "t.tem=new+", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside", Act::kKill, S::kRenameAside, 1, ".t.tem.new=new t.tem=old", "", P::kNot},
    {"rename-aside", Act::kKill, S::kLinkAtTarget, 1, ".t.tem.new=new t.tem=old", "a run that ended early had moved it to", P::kNot},
    {"rename-aside", Act::kKill, S::kSyncFolder, 1, "t.tem=new ~t.tem.old=old", "", P::kNot},
    {"rename-aside-free", Act::kNone, S::kLookAt, 0, "t.tem=new", "", P::kRenamedAside, "", false, "", true},
    {"rename-aside-free", Act::kFail, S::kRenameNoReplace, 1, "t.tem=old", kInjected, P::kRenamedAside},
    {"rename-aside-free", Act::kSave, S::kRenameNoReplace, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kRenamedAside, "", true, "~t.tem.old"},
    {"rename-aside-free", Act::kToOwn, S::kRenameNoReplace, 1, "t.tem=theirs ~t.tem.old=old", kMoved, P::kRenamedAside, "", true, "~t.tem.old"},
    {"rename-aside-free", Act::kRemoveName, S::kRenameNoReplace, 1, "t.tem=new", "", P::kRenamedAside, "", false, "", true},
};
// clang-format on

std::string RowName(const Row& row) {
  // Indexed by the value of Act, so the order must be that of the enum. An act added without a
  // word here would read past the end of the array.
  static const char* const kActs[] = {"clean", "fail", "save", "to-own", "to-aside",
                                      "remove-name", "change-new", "kill"};
  // Reads like "swap save", then the step's name and "#2". It does not tell the second fault, so
  // several rows can share one text.
  return std::string(row.route) + " " + kActs[static_cast<int>(row.act)] + " " +
         FakeStepName(row.step) + "#" + std::to_string(row.n);
}

// For the lines of a failed case.
void PrintTo(const Row& row, std::ostream* out) { *out << RowName(row); }

// The fixture holds nothing. Each row is a test of its own with its own folder and platform, so no
// names or faults carry over, and a skipped row skips just itself.
class PutRouteTest : public ::testing::TestWithParam<Row> {};

// The promise of every row, after every move and at the end: nothing
// another program wrote is lost or renamed over; the name leads to the old
// content or the new, or to another program's file, never to none unless
// that program removed it; the old content goes only once the new has the
// name or that program took the name from it; every hidden name left is
// named by the write; a new file or the old content under a hidden name
// waits for no signal.
TEST_P(PutRouteTest, NamesAndBytesAfterEveryMove) {
  const Row& row = GetParam();
  const Route& route = RouteNamed(row.route);
  // Stands for the disk. It outlives the platform that works on it, which is what lets a kill row
  // hand the same folder to a second platform.
  FakeFolder folder;
  // Held here so that the node stays alive after its last name is gone. The checks below compare
  // this pointer and not the bytes, which tells the old file itself from another one with the same
  // content.
  std::shared_ptr<FakeNode> old;
  if (!route.newFile) {
    folder.Save("t.tem", "old");
    old = folder.At("t.tem");
  }
  FakePlatform platform(folder, route.abilities);
  SafeWriteOptions options;
  // Has to come before BeginSafeWrite, because it is given the options to fill in. The file it
  // returns stays in a variable, and so stays open, until the test ends.
  const std::unique_ptr<File> replaced = OpenReplaced(folder, old, &options);
  // Faults are set before the run, since the calls are counted from its start. The second one is
  // independent of the act: a row may combine it with a save, a removal or another failure.
  if (row.act == Act::kFail) platform.FailCall(row.step, row.n, Status::Error(kInjected));
  if (row.thenN > 0) platform.FailCall(row.thenStep, row.thenN, Status::Error(kInjected));

  // Declared ahead of the hooks because they refer to it: afterCall reads the put from it while
  // the commit is still under way.
  SafeWrite write;
  // Filled once, right after the act. The pointers keep the nodes alive, so a file that has lost
  // its last name can still be noticed.
  std::vector<std::shared_ptr<FakeNode>> theirs;  // another program's files
  std::shared_ptr<FakeNode> changedNew;           // the edit with its change
  // Set when the act leaves the old file with fewer names than before, whichever name went. From
  // then on the run is not blamed if the old content has no name.
  bool tookOld = false;     // that program took the name from the old content
  // For a save at the name or its removal. If the edit already had the name by then, the write has
  // done its part, and what the name leads to afterwards is that program's choice.
  bool actedLate = false;   // it acted at the name once the new file had it
  // Also tells whether the kill was reached: the names are never empty at that moment, so an empty
  // map means that the call did not come.
  std::map<std::string, std::shared_ptr<FakeNode>> killed;
  // Kept apart from write.put because the way back may set that to kNot again, while the rows
  // expect the way that was tried.
  PutInPlace put = PutInPlace::kNot;
  // One line for each call, and one for the act, with the names as they stood after it. It is
  // shown only when a check fails.
  std::string trace;
  std::string broken;  // the first promise not kept, and when
  // Keeps the first breach, since later ones often only follow from it. The hooks record here
  // instead of failing the test at once because a row marked open is expected to break its
  // promise, and that is judged at the end.
  auto Break = [&](const std::string& what) {
    if (broken.empty()) broken = what;
  };
  bool reached = false;  // the row's moment came
  // Runs ahead of the fake's calls and returns at once for all but the row's own. What stood there
  // before the act has to be read first, because the act changes the names that the bookkeeping
  // compares.
  platform.beforeCall = [&](FakeStep step, int n) {
    if (step != row.step || n != row.n) return;
    reached = true;
    const auto atName = folder.At("t.tem");
    // Counts names by node. On "link-rename" the old file has two names just before the rename
    // over: "t.tem" and "~t.tem.old". A save at the name brings the count from 2 to 1, which sets
    // tookOld.
    const auto oldNames = [&] {
      std::size_t count = 0;
      for (const auto& entry : folder.names) {
        if (entry.second == old) ++count;
      }
      return count;
    };
    const std::size_t oldNamesBefore = oldNames();
    // Looks at the name before the act, since afterwards it may hold "theirs" or nothing. The
    // comparison is exact: the edit has the bytes "new" until someone changes it.
    actedLate = atName != nullptr && atName->bytes == "new";
    switch (row.act) {
      case Act::kSave: folder.Save("t.tem", kTheirs); break;
      // The hidden names are written out here and must be the ones that the safe write makes from
      // "t.tem". With other names the act would miss the file it is meant to meet.
      case Act::kToOwn: folder.Save(".t.tem.new", kTheirs); break;
      case Act::kToAside: folder.Save("~t.tem.old", kTheirs); break;
      case Act::kRemoveName: folder.Unlink("t.tem"); break;
      case Act::kChangeNew:
        // Without the edit at the name, changedNew stays null, and the line after the switch
        // records that as a breach.
        if (actedLate) {
          changedNew = atName;
          changedNew->bytes += "+";
          // The change gets a later time along with its extra byte, as a real write would give it.
          changedNew->modified = ++folder.clock;
        }
        break;
      // Copies the map of names and not the files: the nodes are shared with the run that goes on.
      case Act::kKill: killed = folder.names; break;
      case Act::kNone:
      // These acts put no file in the folder, so there is nothing to gather and no line to add to
      // the trace.
      case Act::kFail: return;
    }
    // A name of the old file that the act replaced or removed shows as a lower count. For a new
    // file there is no old node, and this stays false.
    tookOld = oldNames() < oldNamesBefore;
    // An act at a hidden name, or a change to the edit, leaves "t.tem" leading where it did, so it
    // excuses nothing that happens to the name later.
    if (row.act != Act::kSave && row.act != Act::kRemoveName) actedLate = false;
    if (row.act == Act::kChangeNew && changedNew == nullptr) Break("the edit never had the name");
    // Goes by the bytes, after the act, so the file just saved is found under whatever name it was
    // given. A removal adds nothing.
    for (const auto& [name, node] : folder.names) {
      if (node->bytes == kTheirs) theirs.push_back(node);
    }
    trace += std::string("  they act: ") + folder.Shown() + "\n";
  };
  // What must hold at any moment, and so is asked after each call and once more at the end. The
  // checks that make sense only for a finished run come further down.
  auto promiseKept = [&](const std::string& when) {
    for (const auto& file : theirs) {
      // Another program's file may be moved but must keep some name and its bytes. On "swap" a
      // save before the exchange ends under ".t.tem.new", which is kept by this measure; a rename
      // over it is not.
      if (!folder.Named(*file) || file->bytes != kTheirs) Break("theirs lost " + when);
    }
    // Here the file must also stay where it is: once another program has written to the edit,
    // taking it off the name on the way back would throw that work away.
    if (changedNew != nullptr && (folder.At("t.tem") != changedNew || changedNew->bytes != "new+")) {
      Break("their change to the edit undone " + when);
    }
    const auto atName = folder.At("t.tem");
    // Goes by the beginning, so that the edit still counts after a "+" was added to it.
    const bool newAtName = atName != nullptr && atName->bytes.starts_with("new");
    // Between the move aside and the rename to the free name, "t.tem" leads nowhere, but the old
    // file is still named "~t.tem.old", so this holds. It breaks when the old content has no name
    // at all while the edit is not at "t.tem", unless the other program brought that about.
    if (old != nullptr && !tookOld && !folder.Named(*old) && !newAtName && !actedLate) {
      Break("neither content has the name " + when);
    }
  };
  // Runs after the fake's calls, failed ones included, so it also sees the states in the middle of
  // a put and of the way back.
  platform.afterCall = [&](FakeStep step, int n, const Status& done) {
    // Remembers the last way seen. A later kNot, as an undo may leave, does not wipe it out.
    if (write.put != PutInPlace::kNot) put = write.put;
    trace += std::string("  ") + FakeStepName(step) + "#" + std::to_string(n) + " " +
             (done.ok() ? "ok" : done.message()) + ": " + folder.Shown() + "\n";
    // While the run's own content sits under a hidden name, signals must be held, because one that
    // ended the run there would leave the file behind. Another program's file under such a name
    // does not count.
    for (const auto& [name, node] : folder.names) {
      if (name != "t.tem" && (node == old || node->bytes.starts_with("new")) &&
          !platform.SignalsHeld()) {
        Break(name + " unprotected after " + FakeStepName(step));
      }
    }
    promiseKept(std::string("after ") + FakeStepName(step));
  };

  // A step runs only if the one before it was ok, so the status is that of the first failure. The
  // three bytes written are the "new" that the checks above look for.
  Status status = BeginSafeWrite(platform, "t.tem", options, &write);
  if (status.ok()) status = NewContent(write).WriteAt(0, "new", 3);
  if (status.ok()) status = CommitSafeWrite(write);
  // The rows describe the names after this too: what a failed write has to clear away or report is
  // settled by the time they are compared.
  if (!status.ok()) AbandonSafeWrite(write);
  // Placed after the run because the trace is handed over as it stands here. A failure further
  // down prints the whole course of the calls.
  SCOPED_TRACE(trace);
  // A row whose moment never comes on its route says nothing.
  if (row.act != Act::kNone) {
    // Guards the table itself: a row with a wrong step or number would otherwise pass as a clean
    // run whenever its expectations happened to fit.
    EXPECT_TRUE(reached) << "this route makes no such call";
  }

  // Only what the next run makes of the names is judged here. The first run went on past the kill,
  // so its status and the fields of its write mean nothing.
  if (row.act == Act::kKill) {
    // The next run, on the names as the kill left them.
    ASSERT_FALSE(killed.empty()) << "never reached";
    // Turns the folder back to the moment of the kill. On "move-aside", just before the rename to
    // the free name, that is ".t.tem.new=new" and "~t.tem.old=old" with no "t.tem".
    folder.names = killed;
    // A fresh platform without hooks or faults, as a new process would start.
    FakePlatform next(folder, route.abilities);
    std::string note;
    // Puts the old content back only where the name is free: a kill before the rename gives
    // "t.tem=old" and a note, while one at the folder sync finds "t.tem=new", leaves "~t.tem.old"
    // alone and says nothing.
    ASSERT_TRUE(PutBackMovedAside(next, "t.tem", &note).ok());
    EXPECT_EQ(folder.Shown(), row.names);
    // Compares as many characters as the row gives, since the note goes on after them.
    EXPECT_EQ(note.substr(0, std::string(row.status).size()), row.status);
    // An empty text is the beginning of any note, so the check above would pass whatever was said.
    // This one asks that there is a note exactly when the row has words for it.
    EXPECT_EQ(note.empty(), std::string(row.status).empty());
    return;
  }
  // The names come sorted by their bytes, as the map keeps them: ".t.tem.new" first, then "t.tem",
  // then "~t.tem.old". The texts in the rows have to keep that order.
  EXPECT_EQ(folder.Shown(), row.names);
  EXPECT_EQ(status.message(), row.status);
  EXPECT_EQ(put, row.put);
  EXPECT_EQ(write.leftBehind, row.leftBehind);
  EXPECT_EQ(write.leftAsFound, row.leftAsFound);
  EXPECT_EQ(write.oldContentKept, row.oldContentKept);
  EXPECT_EQ(write.written != nullptr, row.written);
  // Holds after a failure as well: signals held for a hidden file have to be let through again
  // once the write is over or abandoned.
  EXPECT_FALSE(platform.SignalsHeld());

  promiseKept("at the end");
  const auto atName = folder.At("t.tem");
  // A write that reports success must have left the edit at the name, changed or not. The
  // exception is a program that saved over it or removed it afterwards.
  if (status.ok() && !actedLate && (atName == nullptr || !atName->bytes.starts_with("new"))) {
    Break("done, but the name leads elsewhere");
  }
  // A failed way back: the undo, or the put back of a save the move took.
  const bool undoFailed =
      row.thenN > 0 && (row.act == Act::kFail || row.thenStep == FakeStep::kPutAsideBack);
  // A new file whose write failed rightly leaves no name, hence the last condition. With an old
  // file the name must lead somewhere, except where the way back failed too: on "move-aside" with
  // both kRenameNoReplace and kRenameAsideBack failing, "~t.tem.old=old" is all that is left.
  if (atName == nullptr && row.act != Act::kRemoveName && !undoFailed &&
      (status.ok() || old != nullptr)) {
    Break("the name leads to no file");
  }
  // The names that the write reports must lead to the run's own content. On "swap", when another
  // file takes ".t.tem.new" before the swap back, the row expects both fields to be empty although
  // that name is still there.
  for (const std::string& named : {write.leftBehind, write.oldContentKept}) {
    if (folder.At(named) != nullptr && folder.At(named)->bytes == kTheirs) {
      Break("their file named as the run's: " + named);
    }
  }
  // The other direction: a hidden name that still holds the old content or the edit has to be in
  // one of the two fields, or the user would not learn where it is. Another program's files are
  // left out.
  for (const auto& [name, node] : folder.names) {
    if (name != "t.tem" && node->bytes != kTheirs && name != write.leftBehind &&
        name != write.oldContentKept) {
      Break(name + " left unnamed");
    }
  }
  // Comes after the comparisons above, so an open row still has its names, message and fields
  // checked. Only the broken promise is excused.
  if (row.open != nullptr) {
    // An open row must really break its promise. Once it is kept, this fails, so that the mark
    // does not stay on a row that no longer needs it.
    EXPECT_NE(broken, "") << "kept now: update the row";
    GTEST_SKIP() << "open: " << row.open << "; " << broken;
  }
  // Judges at last what the hooks and the checks above have recorded, with the first breach as the
  // message.
  EXPECT_EQ(broken, "") << broken;
}

std::string CaseName(const ::testing::TestParamInfo<Row>& row) {
  // The index makes the name unique, which the text does not: "swap" with a failure at the first
  // folder sync stands in three rows that differ in their second fault. Inserting a row shifts the
  // numbers of those after it.
  std::string name = std::to_string(row.index) + "_" + RowName(row.param);
  for (char& c : name) {
    // GoogleTest takes only letters, digits and underscores in a case name, so the spaces, hyphens
    // and "#" of the row's text are replaced. The cast is needed because isalnum is undefined for
    // a negative char.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Makes one test of each row, with names that begin like "0_swap_clean_", so a single row or a
// whole route can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rows, PutRouteTest, ::testing::ValuesIn(kRows), CaseName);

}  // namespace
}  // namespace varnosk::testing
