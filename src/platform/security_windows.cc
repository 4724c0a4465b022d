// Security on Windows: security descriptors read, compared as text and
// carried from one open file to another.

#include "platform/security_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnosk {
namespace {

// The security descriptor of an open file: owner, group and access list.
class Descriptor {
 public:
  explicit Descriptor(HANDLE handle) {
    error_ = ::GetSecurityInfo(handle, SE_FILE_OBJECT, kParts, &owner_, &group_, nullptr, nullptr,
                               &descriptor_);
  }
  ~Descriptor() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  static constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

  DWORD error() const { return error_; }
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }
  bool SameOwner(const Descriptor& other) const {
    return owner_ != nullptr && other.owner_ != nullptr && ::EqualSid(owner_, other.owner_);
  }
  bool SameGroup(const Descriptor& other) const {
    return group_ != nullptr && other.group_ != nullptr && ::EqualSid(group_, other.group_);
  }
  bool Protected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor_, &control, &revision) &&
           (control & SE_DACL_PROTECTED) != 0;
  }
  // The parts as text, to compare them whole: the access list with its
  // protection and inheritance flags.
  std::string Text(SECURITY_INFORMATION parts) const {
    char* text = nullptr;
    if (descriptor_ == nullptr || !::ConvertSecurityDescriptorToStringSecurityDescriptorA(
                                      descriptor_, SDDL_REVISION_1, parts, &text, nullptr)) {
      return std::string();
    }
    std::string copy = text;
    ::LocalFree(text);
    return copy;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PSID owner_ = nullptr;
  PSID group_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

// A SID's text as a number, to compare owners and groups by: FNV-1a.
std::uint64_t Digest(const std::string& text) {
  std::uint64_t digest = 14695981039346656037u;
  for (const char c : text) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return text.empty() ? 0 : digest;
}

}  // namespace

PrivateDescriptor::PrivateDescriptor() {

  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  std::vector<unsigned char> buffer(256);
  DWORD needed = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                             &needed) &&
      needed > buffer.size()) {
    buffer.resize(needed);
    (void)::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
  }
  ::CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    return;
  }
  const std::wstring text = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
  ::LocalFree(sid);
  (void)::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                               &descriptor_, nullptr);
}

PrivateDescriptor::~PrivateDescriptor() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

// Gives `to` the owner and group of `from` where they differ, then the
// access list with its protection and inheritance as they are: the list of
// `from` is set whole, and nothing is inherited anew from the folder.
// Checked afterwards: what `to` has must be what `from` has.
Status CopyDescriptor(HANDLE from, HANDLE to, bool ownerRequired) {
  const Descriptor source(from);
  if (source.error() != ERROR_SUCCESS) return ErrorStatus(source.error());
  SECURITY_INFORMATION compared = DACL_SECURITY_INFORMATION;
  {
    const Descriptor made(to);
    if (made.error() != ERROR_SUCCESS) return ErrorStatus(made.error());
    if (!source.SameOwner(made) || !source.SameGroup(made)) {
      if (::SetKernelObjectSecurity(to, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                    source.get())) {
        compared |= OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
      } else {
        const Status failed = LastErrorStatus();
        if (ownerRequired) return failed.During("keep the owner and group of");
        if (::SetKernelObjectSecurity(to, GROUP_SECURITY_INFORMATION, source.get())) {
          compared |= GROUP_SECURITY_INFORMATION;
        }
      }
    } else {
      compared |= OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
    }
  }
  const SECURITY_INFORMATION list =
      DACL_SECURITY_INFORMATION |
      (source.Protected() ? PROTECTED_DACL_SECURITY_INFORMATION
                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (!::SetKernelObjectSecurity(to, list, source.get())) {
    return LastErrorStatus().During("keep the access rules of");
  }
  const Descriptor result(to);
  if (result.error() != ERROR_SUCCESS) {
    return ErrorStatus(result.error()).During("keep the access rules of");
  }
  if (result.Text(compared) != source.Text(compared)) {
    return Status::Error("the file system gave the new file other access rules")
        .During("keep the access rules of");
  }
  return Status::Ok();
}

Status SecurityOf(HANDLE handle, FileMetadata* metadata) {
  const Descriptor descriptor(handle);
  if (descriptor.error() != ERROR_SUCCESS) return ErrorStatus(descriptor.error());
  metadata->owner = Digest(descriptor.Text(OWNER_SECURITY_INFORMATION));
  metadata->group = Digest(descriptor.Text(GROUP_SECURITY_INFORMATION));
  metadata->accessList = descriptor.Text(DACL_SECURITY_INFORMATION);
  return Status::Ok();
}

}  // namespace varnosk
