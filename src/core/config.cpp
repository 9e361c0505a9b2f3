/*
 * Gathers the compiled-in identity, assets and build settings into one Configuration value, which
 * the caller then owns.
 */
#include "core/config.h"

#include "core/build_config.h"
#include "core/service.h"

namespace quorvel {

Configuration build_configuration() {
  Configuration config;
  config.product_name = identity::product_name;
  config.version = identity::version;
  config.identifier = identity::identifier;
  config.package_name = identity::package_name;
  config.description = identity::description;
  config.assets = assets::all();
  // If the asset is absent the icon stays an empty span.
  if (auto icon = assets::find("/icons/32x32.png")) config.default_window_icon = *icon;
  config.deep_link_schemes = {"quorvel"};

  // Origin and route are joined as they stand, so exactly one of them must supply the slash
  // between them.
  std::string endpoint(build::service_origin);
  endpoint += routes::update_endpoint;
  config.updater.endpoints = {std::move(endpoint)};
  config.updater.public_key = build::update_public_key;
  config.updater.windows_install_mode = "quiet";

  config.capabilities = {Capability{
      .identifier = "desktop",
      .windows = {"main", "capture", "quick"},
      .local_content_only = true,
      .remote_url_patterns = {},
  }};
  return config;
}

}  // namespace quorvel
