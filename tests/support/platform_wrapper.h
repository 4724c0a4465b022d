// A platform that hands every call to another, for tests to derive from:
// to capture the console, or to fail or meddle with chosen calls.

#ifndef VARNOSK_TESTS_SUPPORT_PLATFORM_WRAPPER_H_
#define VARNOSK_TESTS_SUPPORT_PLATFORM_WRAPPER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace varnosk {

// Hands every call to another platform, which must outlive it. Tests derive
// from it to capture the console or to fail chosen calls.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  Platform& target() { return target_; }

  Status SetUpStatus() override { return target_.SetUpStatus(); }
  void WriteErrorLine(std::string_view line) override { target_.WriteErrorLine(line); }
  bool InputIsConsole() override { return target_.InputIsConsole(); }
  void WaitForKeyPress() override { target_.WaitForKeyPress(); }
  void ReportOutputFailures() override { target_.ReportOutputFailures(); }
  Status LookAt(const std::string& name, bool followLinks, FileLook* look) override {
    return target_.LookAt(name, followLinks, look);
  }
  Status FindFile(const std::string& name, bool followLinks,
                  std::unique_ptr<FoundFile>* found) override {
    return target_.FindFile(name, followLinks, found);
  }
  std::string MovedAsideName(const std::string& name) override {
    return target_.MovedAsideName(name);
  }
  std::string NameBeforeMovedAside(const std::string& aside, const std::string& name) override {
    return target_.NameBeforeMovedAside(aside, name);
  }
  Status RenameToFreeName(const std::string& from, const std::string& to) override {
    return target_.RenameToFreeName(from, to);
  }
  bool IsStandardStream(const std::string& name) override { return target_.IsStandardStream(name); }
  Status Stage(const std::string& name, File* replaced, bool followLinks, bool privateUntilDone,
               std::unique_ptr<Staging>* staging) override {
    return target_.Stage(name, replaced, followLinks, privateUntilDone, staging);
  }
  Status HoldEndingSignals() override { return target_.HoldEndingSignals(); }
  void ReleaseEndingSignals() override { target_.ReleaseEndingSignals(); }

 protected:
  Status WriteConsole(std::string_view text) override { return target_.WriteConsole(text); }

 private:
  Platform& target_;
};

}  // namespace varnosk

#endif  // VARNOSK_TESTS_SUPPORT_PLATFORM_WRAPPER_H_
