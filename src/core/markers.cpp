#include "core/markers.h"

#include <string>
#include <system_error>

#include "core/config.h"
#include "core/log.h"

namespace quorvel {

namespace {

constexpr auto kRelaunchFreshness = std::chrono::seconds(900);

void log_record_failure(std::string_view name, const std::error_code& error) {
  std::string what = "failed to record ";
  what += name;
  log_error(what, Error{error.message()});
}

}  // namespace

std::optional<std::filesystem::path> application_data_directory(const shell::SystemFacts& system) {
  auto root = system.user_data_root();
  if (!root) return std::nullopt;
  return *root / std::string(identity::identifier);
}

bool record_marker(const shell::SystemFacts& system, std::string_view name) {
  namespace fs = std::filesystem;
  const auto directory = application_data_directory(system);
  if (!directory) return false;

  std::error_code error;
  fs::create_directories(*directory, error);
  if (error) {
    // A file standing where the directory should be is the system's "already exists"
    // (mkdir's EEXIST); the library reports it as "not a directory", so look for it.
    std::error_code ignored;
    const auto status = fs::status(*directory, ignored);
    if (error == std::errc::file_exists || (fs::exists(status) && !fs::is_directory(status))) {
      return false;
    }
    log_record_failure(name, error);
    return false;
  }

  // Create-new (O_EXCL, CREATE_NEW), so at most one caller ever sees true, across processes too.
  const auto created = system.create_new_file(*directory / std::string(name));
  if (!created) {
    std::string what = "failed to record ";
    what += name;
    log_error(what, created.error());
    return false;
  }
  return *created;
}

bool has_launch_flag(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument == "--autostart") return true;
  }
  return false;
}

RelaunchMarker consume_relaunch_marker(const shell::SystemFacts& system,
                                       std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  const auto directory = application_data_directory(system);
  if (!directory) return RelaunchMarker::Absent;
  const fs::path path = *directory / std::string(markers::relaunch_after_update);

  std::error_code error;
  const auto file_time = fs::last_write_time(path, error);
  if (error) return RelaunchMarker::Absent;
  const auto modified = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(file_time));

  // Every start that finds the marker consumes it; a marker that cannot be deleted
  // stays for the next start.
  fs::remove(path, error);

  if (modified > now) return RelaunchMarker::Fresh;  // clock set back after the update
  return now - modified <= kRelaunchFreshness ? RelaunchMarker::Fresh : RelaunchMarker::Stale;
}

StartMode decide_start_mode(bool launch_flag, RelaunchMarker relaunch) {
  return (launch_flag || relaunch == RelaunchMarker::Fresh) ? StartMode::Hidden
                                                            : StartMode::Visible;
}

}  // namespace quorvel
