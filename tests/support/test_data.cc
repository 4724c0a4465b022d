// The reader of the tests' data files.

#include "support/test_data.h"

#include <cctype>
#include <fstream>
#include <set>
#include <stdexcept>

#ifndef VARNOSK_TEST_DATA_DIR
#error "VARNOSK_TEST_DATA_DIR must name the tests' data directory"
#endif

namespace varnosk::testing {
namespace {

// Turns line-based record files into DataRecords and looks values up in them. ReadTestData starts
// a record at each "[name]" line and adds the lines after it to the newest record, so line order
// matters. Field values go through Expand, while text lines are stored unexpanded. TestText reads
// texts.txt once, then fills the marks in a copy of the stored text.
constexpr const char* kBlanks = " \t";

// A character followed by "*N" becomes N of it.
std::string Expand(const std::string& value) {
  std::string expanded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The digits start two past the character: for "C*256" at i = 0 the scan runs from 2 to end =
    // 5.
    std::size_t end = i + 2;
    while (end < value.size() && std::isdigit(static_cast<unsigned char>(value[end]))) ++end;
    // Without a digit after it, a '*' is kept as an ordinary character; "C*0" adds nothing.
    if (i + 1 < value.size() && value[i + 1] == '*' && end > i + 2) {
      expanded.append(std::stoul(value.substr(i + 2, end - i - 2)), value[i]);
      // The loop's own step then lands just past the digits, so "H*2I" gives "HHI".
      i = end - 1;
    } else {
      expanded += value[i];
    }
  }
  return expanded;
}

}  // namespace

const std::string& DataRecord::Field(const std::string& key) const {
  const auto found = fields.find(key);
  if (found == fields.end()) throw std::runtime_error("[" + name + "] has no " + key);
  return found->second;
}

std::vector<std::string> DataRecord::Words(const std::string& key) const {
  const std::string& value = Field(key);
  std::vector<std::string> words;
  for (std::size_t start = value.find_first_not_of(kBlanks); start != std::string::npos;) {
    const std::size_t end = value.find_first_of(kBlanks, start);
    // For the last word end is npos: substr stops at the end of the value, and the next search
    // finds nothing, which ends the loop.
    words.push_back(value.substr(start, end - start));
    start = value.find_first_not_of(kBlanks, end);
  }
  return words;
}

std::vector<DataRecord> ReadTestData(const std::string& fileName) {
  const std::string path = std::string(VARNOSK_TEST_DATA_DIR) + "/" + fileName;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<DataRecord> records;
  std::set<std::string> names;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // A '\r' left by a CRLF line end would hide a closing ']' or '\'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto fail = [&](const std::string& what) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": " + what);
    };
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // This also stops a lone "[", for which size() - 2 below would wrap around.
      if (line.back() != ']') fail("a record's name ends in ']'");
      records.push_back({line.substr(1, line.size() - 2), {}, {}});
      if (!names.insert(records.back().name).second) fail("a second [" + records.back().name + "]");
      continue;
    }
    if (records.empty()) fail("a line before the first [name]");
    DataRecord& record = records.back();
    if (line[0] == '|') {
      if (line.back() == '\\') {
        record.text += line.substr(1, line.size() - 2);
      } else {
        record.text += line.substr(1) + "\n";
      }
      continue;
    }
    const std::size_t keyEnd = line.find_first_of(kBlanks);
    if (keyEnd == 0) fail("a line that begins with a blank");
    const std::string key = line.substr(0, keyEnd);
    std::string value;
    // A key alone on its line leaves keyEnd and start at npos, so its value stays empty.
    if (const std::size_t start = line.find_first_not_of(kBlanks, keyEnd); start != std::string::npos) {
      value = line.substr(start, line.find_last_not_of(kBlanks) + 1 - start);
    }
    if (!record.fields.emplace(key, Expand(value)).second) fail("a second " + key);
  }
  return records;
}

std::string TestText(const std::string& name, const std::map<std::string, std::string>& fields) {
  // Being local, the map is built on first use, even when a namespace-scope constant such as
  // kBanner calls this during start-up.
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> byName;
    for (const DataRecord& record : ReadTestData("texts.txt")) byName[record.name] = record.text;
    return byName;
  }();
  const auto found = texts.find(name);
  if (found == texts.end()) throw std::runtime_error("no text [" + name + "] in texts.txt");
  std::string text = found->second;
  for (const auto& [key, value] : fields) {
    const std::string mark = "{" + key + "}";
    // The search resumes after the inserted value, so a value that contains its own mark cannot
    // loop forever.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  if (text.find('{') != std::string::npos) {
    throw std::runtime_error("[" + name + "] has a field left unfilled: " + text);
  }
  return text;
}

}  // namespace varnosk::testing
