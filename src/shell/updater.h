// The updater: asks the update endpoint for a newer version, downloads and verifies its
// package, and installs it. Each platform provides one implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/error.h"

namespace quorvel::shell {

// A newer version offered by the update endpoint, as the release manifest describes it.
struct UpdateDescriptor {
  std::string version;      // the manifest's version
  std::string package_url;  // https address of the package
  std::string signature;    // base64 text of the minisign signature file
  std::string file_name;    // the package's file name (last segment of its address)
};

// A downloaded package whose signature has been verified. The implementation keeps the
// verified bytes (a private open file), so the bytes checked are the bytes installed.
class VerifiedPackage {
 public:
  virtual ~VerifiedPackage() = default;
  virtual std::uint64_t size() const = 0;
};

// Whether this copy can install updates itself: one installed by the system or a package
// manager (or not writable by the user) gets them from there, and checks nothing.
enum class Updatability { ThisProgram, WhereInstalled };

// Every operation blocks the calling thread until its work is done; none may run on the
// event-loop thread.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual Updatability updatability() const { return Updatability::ThisProgram; }
  // Nothing when the endpoint offers no newer version than the running one.
  virtual Result<std::optional<UpdateDescriptor>> check() = 0;
  // Downloads and verifies; a package that fails any check is never returned or kept.
  virtual Result<std::unique_ptr<VerifiedPackage>> download(const UpdateDescriptor& update) = 0;
  // Puts the new version in place. Success means the application should restart into it
  // (an implementation may also end the process itself once an installer runs).
  virtual Status install(const UpdateDescriptor& update, VerifiedPackage& package) = 0;
  // Quitting: ends network work in flight (its call returns an error) and makes later calls
  // fail at once. Any thread.
  virtual void cancel() {}
  // Start-up housekeeping: removes what earlier installations left behind. Never fails loudly.
  virtual void clean_up_after_start() {}
};

}  // namespace quorvel::shell
