// ReadTemplateCells, through a console that keeps nothing.

#include "tileset/template_cells.h"

namespace varnosk {
namespace {

// The console that a template's validation writes to while the OpenRA
// commands read it: their own lines say what was refused, in their own
// form. It offers no files; the template's reads go to the real platform.
class QuietConsole : public Platform {
 public:
  void WriteErrorLine(std::string_view) {}
  bool InputIsConsole() { return false; }
  void WaitForKeyPress() {}
  void ReportOutputFailures() {}
  Status LookAt(const std::string&, bool, FileLook*) { return NoFiles(); }
  Status FindFile(const std::string&, bool, std::unique_ptr<FoundFile>*) {
    return NoFiles();
  }
  std::string MovedAsideName(const std::string&) { return std::string(); }
  Status RenameToFreeName(const std::string&, const std::string&) { return NoFiles(); }
  bool IsStandardStream(const std::string&) { return false; }
  Status Stage(const std::string&, File*, bool, bool, std::unique_ptr<Staging>*) {
    return NoFiles();
  }
  Status HoldEndingSignals() { return Status::Ok(); }
  void ReleaseEndingSignals() {}

 protected:
  Status WriteConsole(std::string_view) { return Status::Ok(); }

 private:
  static Status NoFiles() { return Status::Unsupported("a console has no files"); }
};

}  // namespace

bool ReadTemplateCells(Platform& platform, const std::string& name, bool showRefusal,
                       PictureInput* cells, std::string* refusal) {
  QuietConsole quiet;
  TemplateFile file(platform);
  // Held as a target that is only shown, whose refusals begin "Error: ".
  if (!ValidateTemplate(file, name, TemplateRole::kShown, showRefusal ? platform : quiet)) {
    *refusal = file.refusal;
    return false;
  }
  *cells = ReadPictureInput(file);
  CloseTemplate(file);
  return true;
}

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "," + std::to_string(height);
}

}  // namespace varnosk
