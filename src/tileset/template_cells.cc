// ReadTemplateCells, through a console that keeps nothing.

#include "tileset/template_cells.h"

namespace varnosk {
namespace {

// The console that a template's validation writes to while the OpenRA
// commands read it: their own lines say what was refused, in their own
// form. It offers no files; the template's reads go to the real platform.
class QuietConsole : public Platform {
 public:
  Status SetUpStatus() override { return Status::Ok(); }
  void WriteErrorLine(std::string_view) override {}
  bool InputIsConsole() override { return false; }
  void WaitForKeyPress() override {}
  void ReportOutputFailures() override {}
  Status LookAt(const std::string&, bool, FileLook*) override { return NoFiles(); }
  Status FindFile(const std::string&, bool, std::unique_ptr<FoundFile>*) override {
    return NoFiles();
  }
  std::string MovedAsideName(const std::string&) override { return std::string(); }
  Status RenameToFreeName(const std::string&, const std::string&) override { return NoFiles(); }
  bool IsStandardStream(const std::string&) override { return false; }
  Status Stage(const std::string&, File*, bool, bool, std::unique_ptr<Staging>*) override {
    return NoFiles();
  }
  Status HoldEndingSignals() override { return Status::Ok(); }
  void ReleaseEndingSignals() override {}

 protected:
  Status WriteConsole(std::string_view) override { return Status::Ok(); }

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
