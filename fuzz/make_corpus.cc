// make_corpus DIR: writes the fuzzers' seed corpus, DIR/<fuzzer>/<case>, with
// the project's template builder and archive generator. The templates are
// kept small: most carry their type table right behind the header, so a
// seed is tens of bytes and the fuzzers spend their time on the fields the
// tool reads.
// Regenerate with: build/fuzz/fuzz/make_corpus fuzz/corpus

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "support/make_mix.h"
#include "support/template_builder.h"
#include "tileset/tileset_fixture.h"

namespace {

using varnosk::testing::Bytes;
using varnosk::testing::TemplateBuilder;
using varnosk::testing::TypesFromCodes;

// A template of the given dimensions whose type table follows the header.
TemplateBuilder Compact(std::uint16_t width, std::uint16_t height, const char* codes) {
  const Bytes types = TypesFromCodes(codes);
  TemplateBuilder builder(width, height, types);
  // Truncating drops the image data the builder put between header and table, and the table with
  // it, so the table is appended again at offset 40.
  builder.Truncate(40).SetTypeTableOffset(40).Append(types);
  // The size field comes last because it is read from the finished bytes: 40 + 12 = 52 for a 4x3
  // template.
  builder.SetFileSizeField(static_cast<std::uint32_t>(builder.bytes().size()));
  return builder;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Arguments joined by NULs.
std::string Joined(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Tests the index, not whether joined is empty, so an empty first argument still gets its
    // separator. {"a", "-t", ""} ends in a NUL, which SplitOnNul turns back into the empty last
    // argument.
    if (i > 0) joined += '\0';
    joined += arguments[i];
  }
  return joined;
}

// The whole-run fuzzer's input: the arguments' length, the arguments, the template.
Bytes RunInput(const std::vector<std::string>& arguments, const Bytes& target) {
  const std::string joined = Joined(arguments);
  // Low byte first, as ReadRunInput puts it together: t.tem, -t and CCI join to 5 + 1 + 2 + 1 + 3
  // = 12 bytes, written 0C 00. The two bytes hold lengths up to 65535.
  Bytes input = {static_cast<std::uint8_t>(joined.size() & 0xFF),
                 static_cast<std::uint8_t>(joined.size() >> 8)};
  input.insert(input.end(), joined.begin(), joined.end());
  input.insert(input.end(), target.begin(), target.end());
  return input;
}

// mkdir makes one level, so the parent must exist. Its result is ignored because from a fuzzer's
// second case on the directory is already there.
void Write(const std::string& directory, const std::string& name, const Bytes& bytes) {
  ::mkdir(directory.c_str(), 0755);
  varnosk::testing::WriteFileBytes(directory + "/" + name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  try {
    const std::string root = argv[1];
    ::mkdir(root.c_str(), 0755);

    const Bytes grid = Compact(4, 3, "HIIIHIHHIIHC").bytes();
    const Bytes multiple = Compact(1, 1, "CIHWB").bytes();
    const std::string header = root + "/template_header";
    Write(header, "grid", grid);
    Write(header, "multiple", multiple);
    Write(header, "single_full", TemplateBuilder(1, 1, TypesFromCodes("R")).bytes());
    Write(header, "longer_table", Compact(2, 1, "WV").Append(TypesFromCodes("XXXX")).bytes());
    // 52 bytes cut to 45 leave five of the twelve entries.
    Write(header, "table_cut_short", Compact(4, 3, "HIIIHIHHIIHC").Truncate(45).bytes());
    Write(header, "too_short", Compact(1, 1, "C").Truncate(40).bytes());
    Write(header, "cell_size", Compact(1, 1, "C").SetValue(2, 23, 2).bytes());
    Write(header, "dimensions", Compact(4, 3, "HIIIHIHHIIHC").SetDimensions(3, 3).bytes());
    // The dimensions and the count agree, as 16 times 16 is 256, one more than a byte can hold;
    // the table still has two entries.
    Write(header, "too_many_cells",
          Compact(2, 1, "CC").SetDimensions(16, 16).SetCellCount(256).bytes());
    Write(header, "offset_past_end", Compact(1, 1, "C").SetTypeTableOffset(41).bytes());
    Write(header, "unknown_types", Compact(3, 1, "CCC").SetByte(41, 0x7F).SetByte(42, 0xFF).bytes());

    const std::string parse = root + "/parse_arguments";
    Write(parse, "info", Text("a"));
    Write(parse, "text", Text(Joined({"a", "-t", "HIIIHIHHIIHC"})));
    Write(parse, "hex_pad", Text(Joined({"a", "-tX!", "e8", "-dx", "b"})));
    Write(parse, "from_template", Text(Joined({"a", "-f!", "m", "-d", "I"})));
    Write(parse, "force_multiple", Text(Joined({"a", "-1x", "9"})));
    Write(parse, "illegal", Text(Joined({"a", "-q", "x"})));
    Write(parse, "missing_target", Text(Joined({"nothing", "-t", "C"})));
    Write(parse, "empty_values", Text(Joined({"a", "-t", "", "-d", ""})));

    const std::string line = root + "/command_line";
    Write(line, "plain", Text("varnosk.exe hill01.tem -t HIIIHIHHIIHC"));
    Write(line, "quoted", Text("\"C:\\Program Files\\varnosk.exe\" \"my hill.tem\" -f! \"x y.int\""));
    Write(line, "pairs", Text("varnosk \"\" a\"\"b \"c\"\"d\"\t-1"));
    // The space after each hex escape also ends it: a and b are hex digits, so "\x1fb" would be a
    // single escape. Tab, 0x01, 0x1f and space all lie in 1 to 32, the range the command line
    // fuzzer takes as separators.
    Write(line, "separators", Text("varnosk\t\x01 a \x1f b  "));

    const std::string run = root + "/whole_run";
    Write(run, "info", RunInput({"t.tem"}, grid));
    Write(run, "text", RunInput({"t.tem", "-t", "CCIIHHWWVVBR"}, grid));
    Write(run, "pad", RunInput({"t.tem", "-t!", "CCI", "-d", "W"}, grid));
    Write(run, "mismatch", RunInput({"t.tem", "-t", "CCI"}, grid));
    Write(run, "from_grid", RunInput({"t.tem", "-f", "s.tem"}, grid));
    Write(run, "from_multiple", RunInput({"t.tem", "-f", "m.tem"}, multiple));
    Write(run, "force_multiple", RunInput({"t.tem", "-1", "H"}, grid));
    Write(run, "hex", RunInput({"t.tem", "-tx", "e888e8ee88e3"}, grid));
    Write(run, "help", RunInput({"-h"}, grid));
    // No arguments give a length of 0, so the run gets just "varnosk".
    Write(run, "no_arguments", RunInput({}, grid));
    Write(run, "refused_target", RunInput({"t.tem", "-t", "C"}, Compact(1, 1, "C").Truncate(30).bytes()));

    using varnosk::testing::kFixtureTileset;
    using varnosk::testing::Replaced;
    const std::string tileset = root + "/tileset_reader";
    Write(tileset, "fixture", Text(kFixtureTileset));
    Write(tileset, "crlf", Text(varnosk::testing::WithCrLf(kFixtureTileset)));
    Write(tileset, "minimal", Text("Templates:\n\tTemplate@1:\n\t\tId: 1\n\t\tImages: a.tem\n"
                                   "\t\tSize: 1,1\n\t\tTiles:\n\t\t\t0: Clear\n"));
    Write(tileset, "index_outside", Text(Replaced(kFixtureTileset, "\t\t\t0: Rock", "\t\t\t4: Rock")));
    Write(tileset, "duplicate_index",
          Text(Replaced(kFixtureTileset, "\t\t\t2: Water", "\t\t\t1: Water")));
    Write(tileset, "bad_size", Text(Replaced(kFixtureTileset, "Size: 3,1", "Size: 3,0")));
    Write(tileset, "too_deep", Text(Replaced(kFixtureTileset, "\t\tId: 30", "\t\t\t\tId: 30")));

    // Archives of each kind, small: one template and a palette's start.
    using varnosk::MixKind;
    using varnosk::testing::MakeMix;
    using varnosk::testing::MixFault;
    using varnosk::testing::MixPlan;
    const std::string mix = root + "/mix_archive";
    auto archive = [&](MixKind kind, bool checksum, bool encrypted, bool names,
                       MixFault fault = MixFault::kNone) {
      MixPlan plan;
      plan.kind = kind;
      plan.checksum = checksum;
      plan.encrypted = encrypted;
      plan.nameList = names;
      plan.fault = fault;
      plan.files = {{"HILL01.TEM", grid}, {"SNOW.PAL", Bytes(24, 9)}};
      return MakeMix(plan);
    };
    Write(mix, "tiberian_dawn", archive(MixKind::kTiberianDawn, false, false, false));
    Write(mix, "red_alert_names", archive(MixKind::kRedAlert, false, false, true));
    Write(mix, "checksum", archive(MixKind::kRedAlert, true, false, false));
    Write(mix, "encrypted", archive(MixKind::kRedAlert, false, true, true));
    Write(mix, "checksum_encrypted", archive(MixKind::kRedAlert, true, true, false));
    Write(mix, "unsorted", archive(MixKind::kRedAlert, false, false, false, MixFault::kUnsorted));
    MixPlan nest;
    nest.kind = MixKind::kTiberianDawn;
    nest.files = {{"SNOW.MIX", archive(MixKind::kRedAlert, true, false, true)}};
    Write(mix, "nested", MakeMix(nest));

    // Whole runs on the entries of A.MIX and M.MIX::SNOW.MIX, the archives
    // the fuzzer makes of the byte after the arguments: bit 0 Red Alert,
    // 1 checksum, 2 encrypted, 3 name list, 4 and 5 the outer archive's
    // checksum and encryption, bits 6-7 a fault.
    auto archiveRun = [](const std::vector<std::string>& arguments, std::uint8_t choice,
                         const Bytes& target) {
      // The empty target leaves just the length and the arguments, so the choice byte lands right
      // behind them, where the fuzzer takes rest[0].
      Bytes input = RunInput(arguments, {});
      input.push_back(choice);
      input.insert(input.end(), target.begin(), target.end());
      return input;
    };
    const std::string inside = root + "/archive_run";
    Write(inside, "list", archiveRun({"A.MIX"}, 0x0F, grid));
    // 0x31 sets bits 0, 4 and 5: a plain Red Alert SNOW.MIX inside an outer archive with a
    // checksum and an encrypted index.
    Write(inside, "list_nested", archiveRun({"M.MIX::SNOW.MIX"}, 0x31, grid));
    Write(inside, "show", archiveRun({"A.MIX::HILL01.TEM"}, 0x00, grid));
    Write(inside, "same_size", archiveRun({"A.MIX::HILL01.TEM", "-t", "CCIIHHWWVVBR"}, 0x07, grid));
    // Fourteen codes for twelve cells, two archives deep. 0x13 sets bits 0, 1 and 4, so both
    // levels carry a checksum that must match again after an edit.
    Write(inside, "new_size",
          archiveRun({"M.MIX::SNOW.MIX::HILL01.TEM", "-t!", "CCIIHHWWVVBRWW"}, 0x13, grid));
    // The fuzzer's EntryIds takes a name that ParseMixIdText accepts as the id itself instead of
    // hashing it. The digits 3, a and 6 stand for C, W and B, four cells each.
    Write(inside, "by_id", archiveRun({"A.MIX::0xD98DD4C6", "-tx", "3333aaaa6666"}, 0x03, grid));
    Write(inside, "pad", archiveRun({"A.MIX::HILL01.TEM", "-t!", "CCI", "-d", "W"}, 0x01, grid));
    Write(inside, "multiple", archiveRun({"A.MIX::CLEAR1.TEM", "-1", "H"}, 0x05, grid));
    // 0x3F sets bits 0 to 5, every option of both archives and no fault. S.TEM has the grid's
    // types, so the target starts as all C; with the grid itself the copied types would change
    // nothing.
    Write(inside, "from_entry",
          archiveRun({"M.MIX::SNOW.MIX::HILL01.TEM", "-f", "A.MIX::S.TEM"}, 0x3F,
                     Compact(4, 3, "CCCCCCCCCCCC").bytes()));
    Write(inside, "loose_from_entry", archiveRun({"t.tem", "-f", "A.MIX::S.TEM"}, 0x01, grid));
    Write(inside, "picture",
          archiveRun({"A.MIX::HILL01.TEM", "-t", "CCIIHHWWVVBR", "-p", "p.png"}, 0x01, grid));
    // 0x43 is bits 0 and 1 with fault 1. Bit 1 is needed: without a checksum MakeArchives resets
    // the bad-checksum fault to none.
    Write(inside, "bad_checksum",
          archiveRun({"A.MIX::HILL01.TEM", "-t", "CCIIHHWWVVBR"}, 0x43, grid));
    // 0x81 is bit 0 with fault 2, the unsorted index. The fault lies in SNOW.MIX, not in M.MIX, so
    // it is met at the second level.
    Write(inside, "unsorted",
          archiveRun({"M.MIX::SNOW.MIX::HILL01.TEM", "-t", "CCIIHHWWVVBR"}, 0x81, grid));
    // Unlike the grid, this template has image data between its header and its table, so an edit
    // has more than those two to carry over.
    Write(inside, "template_with_art",
          archiveRun({"A.MIX::HILL01.TEM", "-t!", "CCIIHHWWVVBRCC"}, 0x07,
                     TemplateBuilder(4, 3, TypesFromCodes("HIIIHIHHIIHC")).bytes()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
