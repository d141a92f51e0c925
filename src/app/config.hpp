#pragma once
// The till's compiled configuration: identity, the window, updater settings, permissions, assets.
#include <span>

#include "shell/context.hpp"
#include "shell/result.hpp"

namespace app {

inline constexpr const char* kProductName = "Kavrel Services";
inline constexpr const char* kIdentifier = "com.kavrel.services.offline";
extern const char* const kVersion;  // the project version, a build setting
inline constexpr const char* kUpdatePath = "/api/updates/desktop/{{target}}/{{arch}}/{{current_version}}";

struct AssetRecord {
  std::span<const shell::Asset> entries;
  std::vector<std::string> script_digests;
};

std::vector<shell::Manifest> permission_manifests();
std::vector<shell::Capability> capabilities();

// Builds the context once per process.
shell::Result<shell::Context> generate_context(AssetRecord assets);

}  // namespace app
