/*
 * Builds security attributes for one account: the user SID is read from a process token, written
 * into an SDDL string and parsed back into a binary descriptor. Each step turns a Win32 failure
 * into an error result. `process_user_sid` also serves to compare another process's user with
 * ours.
 */
#include "platform/win32/security_win32.h"

#include <sddl.h>

#include <vector>

#include "platform/win32/error_win32.h"

namespace quorvel::win32 {

Result<std::wstring> process_user_sid(HANDLE process) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
    return win32_failure("cannot open the process token", GetLastError());
  }
  UniqueHandle token(raw_token);
  DWORD size = 0;
  // Called without a buffer, this fails on purpose and leaves the needed byte count in `size`; a
  // count still at zero means a real failure.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return win32_failure("cannot read the token user", GetLastError());
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return win32_failure("cannot read the token user", GetLastError());
  }
  // The SID lies inside `buffer`, which must therefore outlive the conversion below.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
    return win32_failure("cannot format the user SID", GetLastError());
  }
  // The text was allocated by the system and is freed here after the return value has been copied
  // from it.
  LocalPtr<wchar_t> owner(text);
  return std::wstring(text);
}

Result<std::wstring> current_user_sid() { return process_user_sid(GetCurrentProcess()); }

Result<UserOnlySecurity> UserOnlySecurity::create(Inherit inherit) {
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  const std::wstring flags = inherit == Inherit::ToChildren ? L"OICI" : L"";
  // For a SID S and `ToChildren` this gives O:SD:P(A;OICI;GA;;;S).
  const std::wstring sddl = L"O:" + *sid + L"D:P(A;" + flags + L";GA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return win32_failure("cannot build a security descriptor", GetLastError());
  }
  UserOnlySecurity security;
  security.descriptor_.reset(descriptor);
  security.attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
  // Only `descriptor_` owns the block; the attributes merely point at it, so they must not be used
  // after this object is gone.
  security.attributes_.lpSecurityDescriptor = descriptor;
  security.attributes_.bInheritHandle = FALSE;
  return security;
}

}  // namespace quorvel::win32
