// The configuration compiled into the executable: identity, assets, the settings
// of the deep-link service and the updater, and the one page-permission rule.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"
#include "core/build_config.h"

namespace quorvel {

namespace identity {
inline constexpr std::string_view product_name = "quorvel";
inline constexpr std::string_view version = build::version;
inline constexpr std::string_view identifier = "com.quorvel.desktop";
inline constexpr std::string_view package_name = "quorvel-desktop";
inline constexpr std::string_view description =
    "quorvel のタスクとリクエストをデスクトップで使うための、ウェブサービスを包むアプリケーション";
}  // namespace identity

// Page-to-host calls are allowed only for local content in the named windows. The
// windows named show remote pages of the service, so in effect pages can call nothing.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local_content_only = true;
  std::vector<std::string> remote_url_patterns;  // none
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // placeholders filled by the updater
  std::string public_key;              // base64 of the minisign public key file
  std::string windows_install_mode;
};

struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<assets::Asset> assets;
  // The icon every window gets and the tray shows: 32x32 RGBA PNG.
  std::span<const std::uint8_t> default_window_icon;
  std::vector<std::string> deep_link_schemes;
  UpdaterSettings updater;
  std::vector<Capability> capabilities;
};

// Called once during assembly, on a thread with an 8 MiB stack.
Configuration build_configuration();

}  // namespace quorvel
