// The current user's identity and security descriptors that admit only that user.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/handles.h"
#include "shell/error.h"

namespace quorvel::win32 {

// The SID of the user a process runs as ("S-1-5-21-..."); the current process when the handle
// is GetCurrentProcess().
Result<std::wstring> process_user_sid(HANDLE process);
Result<std::wstring> current_user_sid();

// Security attributes whose descriptor grants full access to the current user and to no one
// else (protected DACL, nothing inherited). With `Inherit::ToChildren` the grant also applies
// to files and folders created inside (for directories).
enum class Inherit { No, ToChildren };
class UserOnlySecurity {
 public:
  static Result<UserOnlySecurity> create(Inherit inherit);
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  LocalPtr<void> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace quorvel::win32
