// The usage and examples texts, as constant data.

#include "app/help_texts.h"

namespace varnosk {
namespace {

// Adjacent literals are joined with nothing between them, so each piece carries its own "\n";
// leaving one out runs two lines of help together. The view points at static storage and takes its
// length at the first NUL, so the text must not contain one. The options -p, -c and -o are not
// described here but in the addition below, so this text alone is the short usage.
constexpr std::string_view kHelpText =
    "Basic syntax:\n"
    "  Varnosk file -[t|f|1][x][!] [arguments] -d[x] [defaultval]\n"
    "\n"
    "Parameters:\n"
    " Types reading:\n"
    "  t: Give terrain type codes as arguments\n"
    "  f: Read terrain types from file given as argument\n"
    "  1: Force tile to 1x1 with multiple entries. Terrain type is X/0 if not given.\n"
    " Modifiers:\n"
    "  x : Read byte values (0-F) as codes.\n"
    "  ! : Don't abort if amount of cells in file and in input don't match.\n"
    " Default value:\n"
    "  d: Specify default value to fill with when using '!' mode. (Can use as -dx)\n"
    "     If not given, this defaults to Clear (3). Is never needed when using '-1'.\n"
    "\n"
    "Start with -l to list all terrain types and their codes.\n"
    "Start with -x to show explained examples.\n";

constexpr std::string_view kExamplesText =
    "Examples:\n"
    "\n"
    " Varnosk hill01.tem -t HIIIHIHHIIHC\n"
    "   Set the terrain types in 'hill01.tem' to the specified type codes.\n"
    "\n"
    " Varnosk hill01.tem -tx e888e8ee88e3\n"
    "   Set the terrain types in 'hill01.tem' to the specified type bytes.\n"
    "   Exactly the same effect as above, but can hack in normally-unused types.\n"
    "\n"
    " Varnosk hill01.tem -f! xtra0014.int -d I\n"
    "   Set the terrain types in 'hill01.tem' to the ones set in 'xtra0014.int'.\n"
    "   Continue even if the amount of cells doesn't match. If amount of cells in\n"
    "   'xtra0014.int' is less than in 'hill01.tem', pad it with 'Impassable' type.\n"
    "   Note: '!' is not needed if the types are read from a 1x1-multiple file.\n"
    "\n"
    " Varnosk arro0001.int -1\n"
    "   Set the given tile to act as 1x1 tile with multiple entries. The terrain\n"
    "   type defaults to 0 here since no type codes/bytes are given behind the '-1'.\n";

// What the tool adds to the usage text above, for --help.
constexpr std::string_view kLongHelpText =
    "\n"
    "Pictures:\n"
    "  -p NAME: Also write a PNG picture of the template (after the edit, if any).\n"
    "  -c NAME: Give the picture the colours of a palette file (768 bytes).\n"
    "\n"
    "OpenRA tilesets:\n"
    "  -o NAME: Take the terrain types from the template's block in the OpenRA\n"
    "           tileset NAME (the block whose Images names the template).\n"
    "  --check-openra TILESET.yaml FOLDER|ARCHIVE\n"
    "           Compare each template of the tileset with its file in FOLDER\n"
    "           or its entry in ARCHIVE (or ARCHIVE::INNER.MIX, to any depth):\n"
    "           one line per difference, then a summary; exit status 1 if any.\n"
    "  --openra-block TEMPLATE ID [CATEGORY]\n"
    "           Print the template's block for a tileset's Templates.\n"
    "\n"
    "  --help shows this text, --version the version.\n"
    "\n"
    "Exit status: 0 when the run did all it was asked; 1 for every failure it\n"
    "reports, each with one line on standard error:\n"
    "  varnosk: \"NAME\": cause      (or \"varnosk: cause\" when no file is at fault)\n"
    "\n"
    "The manual page tells more: man varnosk\n";

#ifndef VARNOSK_VERSION
#error "VARNOSK_VERSION names the version of the program; the build defines it"
#endif

}  // namespace

// The macro has to be a string literal: it is joined to "varnosk " at compile time, and a bare
// number or name would not build.
void ShowVersion(Platform& platform) { platform.WriteLine("varnosk " VARNOSK_VERSION); }

// Writes the addition alone. For the full help the caller shows the usage text first; the blank
// line that opens this text then separates the two.
void ShowLongHelp(Platform& platform) { platform.Write(kLongHelpText); }

// Uses Write, as the text already ends in its own newline.
void ShowHelp(Platform& platform) { platform.Write(kHelpText); }

void ShowExamples(Platform& platform) { platform.Write(kExamplesText); }

}  // namespace varnosk
