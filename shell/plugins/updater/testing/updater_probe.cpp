// A minimal till for the relaunch test: checks, installs the offered update into the given
// install root and restarts through the process plugin, so the process becomes the new version.
//   updater_probe BASE PUBKEY ROOT OUT_DIR
// Exit 3 (and the reason on standard error) when any step fails.
#include <fstream>
#include <iostream>

#include "shell/log.hpp"
#include "shell/plugins.hpp"
#include "till_harness.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: updater_probe BASE PUBKEY ROOT OUT_DIR\n";
    return 2;
  }
  shell::log::set_level(spdlog::level::warn);
  std::filesystem::path out = argv[4];
  updater::Options options;
  options.install_root = argv[3];
  updater::testing::Till till(updater::testing::till_context(argv[1], argv[2], "0.6.13"), options);
  till.app.args = {argv[0], "--after-update"};
  // Stands for the instance lock and socket: the new version must find them released.
  till.app.on_before_exit([out] { std::ofstream(out / "released") << "released\n"; });
  auto found = till.call("check", {{"allowDowngrades", true}, {"timeout", 30000}});
  if (!found || found->is_null()) {
    std::cerr << "check: " << (found ? "nothing offered" : found.error()) << "\n";
    return 3;
  }
  auto installed = till.call("download_and_install", {{"rid", (*found)["rid"]}, {"onEvent", "updater://probe"}});
  if (!installed) {
    std::cerr << "install: " << installed.error() << "\n";
    return 3;
  }
  auto process = shell::process_plugin();
  shell::Invoke restart;
  restart.cmd = "restart";
  std::string why;
  restart.reply = [&](shell::Result<shell::Json> r) { why = r ? "resolved" : r.error(); };
  process->handle(till.app, restart);
  std::cerr << "restart: " << why << "\n";
  return 3;
}
