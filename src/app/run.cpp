#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "instance_guard/instance_guard.hpp"
#include "lan/lan.hpp"
#include "printer_discovery/discovery.hpp"
#include "shell/builder.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"
#include "thermal_printer/plugin.hpp"
#include "updater/updater.hpp"

std::span<const shell::Asset> till_embedded_assets();

namespace app {

namespace {
int g_argc = 0;
char** g_argv = nullptr;

// Builds the context on a thread of its own with an 8 MiB stack, so building it never runs out
// of stack whatever the platform's default is.
std::optional<shell::Result<shell::Context>> context_on_big_stack(AssetRecord record) {
  struct Job {
    AssetRecord record;
    std::optional<shell::Result<shell::Context>> out;
  } job{std::move(record), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    pthread_setname_np(pthread_self(), "context-create");
    j->out.emplace(generate_context(std::move(j->record)));
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(job.out);
}
}  // namespace

void set_process_args(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  shell::WindowHandle* main = app.window("main");
  if (!main) return;
  // Each request is tried even when the previous one failed.
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

shell::Result<void> app_setup(shell::App& app) {
  if (auto r = lan::start_lan_server(app); !r)
    shell::log::get("app_lib")->error("[lan] waiter server not started: {}", r.error());
  return {};
}

int run() {
  auto options = shell::options_from_args(g_argc, g_argv);
  instance_guard::ensure_single_instance(kIdentifier, options.browser);
  // Printer scans and phone connections both need many descriptors at once.
  printer_discovery::raise_descriptor_limit();

  shell::Builder builder;
  builder.plugin(shell::single_instance_plugin(
      [](shell::App& a, std::vector<std::string> args, std::string cwd) { on_second_instance(a, args, cwd); }));
  builder.plugin(shell::sql_plugin());
  builder.plugin(thermal_printer::thermal_printer_init());
  builder.plugin(updater::updater_plugin());
  builder.plugin(shell::process_plugin());
  builder.invoke_handler(invoke_handler);
  builder.setup([](shell::App& a) {
    // After the single-instance plugin's hook (registered in its set-up): the socket goes first,
    // then the lock, so a copy started meanwhile takes the lock instead of handing over.
    a.on_before_exit(instance_guard::release);
    return app_setup(a);
  });

  auto ctx = context_on_big_stack(AssetRecord{till_embedded_assets(), {}});
  if (!ctx || !ctx->ok()) {
    std::fputs("error: the generated context failed during creation\n", stderr);
    std::exit(101);
  }
  return builder.run(std::move(*ctx).value(), options);
}

}  // namespace app
