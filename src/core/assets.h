// Files compiled into the executable: the splash page, its logo and the icons.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::assets {

struct Asset {
  std::string_view path;  // "/index.html", "/quorvel-logo.png", "/icons/32x32.png"
  std::span<const std::uint8_t> bytes;
};

const std::vector<Asset>& all();

inline std::optional<std::span<const std::uint8_t>> find(std::string_view path) {
  for (const auto& asset : all()) {
    if (asset.path == path) return asset.bytes;
  }
  return std::nullopt;
}

}  // namespace quorvel::assets
