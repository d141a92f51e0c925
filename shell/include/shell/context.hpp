#pragma once
// The application context: everything the shell needs that is fixed at build time.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/json.hpp"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1280;
  int height = 800;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct Icon {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes
};

struct Context {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;  // where the UI build came from
  std::string dev_url;        // the development server a dev build shows instead
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // per-plugin settings ("updater": endpoints, pubkey)
  std::vector<std::string> script_digests;
  Icon window_icon;
  std::string package_name;
  std::string package_version;
  std::vector<Manifest> manifests;
  std::vector<Capability> capabilities;
  Acl acl;
  AssetTable assets;
};

}  // namespace shell
