// The tests' data files in tests/data: the tables of cases that the C++
// tests and the end-to-end runner share, and the texts that the tool prints.
// tests/e2e/test_data.py reads the same files for the Python tests.
//
// A data file is a list of records, one line at a time:
//   # comment        a line that begins with '#' is skipped, as is a blank one
//   [name]           begins a record; names are unique in a file
//   key value        a field of the record: its first word, and the rest of
//                    the line after the blanks that follow it (may be empty)
//   |text            a line of the record's text: what follows the '|', and
//                    a line end, unless the line ends in '\', which is dropped
// In a field's value, a character followed by "*N" stands for N of it
// ("C*256"). In a text, "{key}" stands for a value that the test fills in.

#ifndef VARNOSK_TESTS_SUPPORT_TEST_DATA_H_
#define VARNOSK_TESTS_SUPPORT_TEST_DATA_H_

#include <map>
#include <string>
#include <vector>

namespace varnosk::testing {

struct DataRecord {
  std::string name;
  std::map<std::string, std::string> fields;
  std::string text;

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  // The value of the field; throws std::runtime_error when there is none.
  const std::string& Field(const std::string& key) const;
  // The value of the field split at its blanks.
  std::vector<std::string> Words(const std::string& key) const;
};

// The records of tests/data/`fileName`, in their order. Throws
// std::runtime_error, naming the file and line, for a file that cannot be
// read or a line that is none of the above.
std::vector<DataRecord> ReadTestData(const std::string& fileName);

// The text of that name in tests/data/texts.txt with each "{key}" of
// `fields` filled in. Throws std::runtime_error for a name that is not
// there or a "{" left unfilled.
std::string TestText(const std::string& name,
                     const std::map<std::string, std::string>& fields = {});

// The three banner lines every run begins with.
inline const std::string kBanner = TestText("banner");

// The empty line and hint that end a run that failed before the target.
inline const std::string kClosingHint = TestText("closing hint");

}  // namespace varnosk::testing

#endif  // VARNOSK_TESTS_SUPPORT_TEST_DATA_H_
