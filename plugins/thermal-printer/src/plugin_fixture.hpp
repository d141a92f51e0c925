/*
 * Runs plugin commands in a test as a page would send them: a context with chosen permissions
 * feeds the app, the dispatcher passes the call on, and the test blocks until the answer arrives.
 * Log capture hooks into the shared loggers for the lifetime of one object, so it must exist
 * before the call whose lines a test wants.
 */
#pragma once
// The plugin behind the shell's dispatcher, the plugin's log lines, and loopback printers: what
// the plugin and transport tests share.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../../shell/src/test_util.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/log.hpp"
#include "thermal_printer/capture.hpp"
#include "thermal_printer/plugin.hpp"

namespace tp_test {

using shell::Json;
using thermal_printer::kLogTarget;
using thermal_printer::kSpoolerLogTarget;
using thermal_printer::thermal_printer_init;
using shell::testing::make_call;
using shell::testing::wait;
namespace cap = thermal_printer::capture;

inline const std::vector<std::string> kCommands = {"list_thermal_printers", "ping", "print_thermal_printer", "test_thermal_printer"};

// Each grant becomes a permission of the one capability: "ping" turns into
// "thermal-printer:allow-ping". Grants are spelled with hyphens, the commands in the manifest with
// underscores.
inline shell::Context context(std::vector<std::string> granted) {
  shell::Context c;
  c.identifier = "test.till";
  std::vector<shell::Manifest> m = {{"thermal-printer", kCommands, {}}};
  std::vector<std::string> perms;
  for (auto& g : granted) perms.push_back("thermal-printer:allow-" + g);
  std::vector<shell::Capability> caps = {{"main", {"main"}, true, perms}};
  c.acl = shell::Acl::resolve(m, caps).value();
  return c;
}

struct Till {
  explicit Till(std::vector<std::string> granted = {"print-thermal-printer", "list-thermal-printers",
                                                    "test-thermal-printer", "ping"},
                bool set_up = true)
      : app(context(std::move(granted))), dispatcher(app) {
    auto plugin = thermal_printer_init();
    EXPECT_EQ(plugin->name(), "thermal-printer");
    // Without setup no ThermalPrinter is managed, yet the plugin still takes its commands, so a
    // listing is rejected with the state-not-managed error.
    if (set_up) {
      EXPECT_TRUE(plugin->setup(app));
    }
    app.add_plugin(std::move(plugin));
  }
  shell::testing::Answer call(const std::string& cmd, Json args = Json::object()) {
    auto [c, f] = make_call("plugin:thermal-printer|" + cmd, std::move(args));
    dispatcher.dispatch(std::move(c));
    return wait(f);
  }
  // Declared before the dispatcher because members are built in this order and the dispatcher is
  // constructed from the app.
  shell::App app;
  shell::Dispatcher dispatcher;
};

// Error lines of the plugin's log target.
struct LogLines {
  // The ring holds 64 lines; beyond that the oldest are dropped.
  LogLines() : sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    // Level, logger name and message, with no time, so tests can compare whole lines.
    sink->set_pattern("%l %n %v");
    for (const char* t : {kLogTarget, kSpoolerLogTarget}) {
      shell::log::get(t)->sinks().push_back(sink);
    }
  }
  // The loggers outlive this object; without the removal they would keep the sink and go on
  // writing to it.
  ~LogLines() {
    for (const char* t : {kLogTarget, kSpoolerLogTarget}) {
      auto& s = shell::log::get(t)->sinks();
      s.erase(std::remove(s.begin(), s.end(), sink), s.end());
    }
  }
  std::vector<std::string> lines() {
    auto all = sink->last_formatted();
    for (auto& l : all)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return all;
  }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

inline std::unique_ptr<cap::CapturePrinter> start_capture() {
  auto p = cap::CapturePrinter::start();
  EXPECT_TRUE(p) << p.error();
  return std::move(p).value();
}

// A loopback port with nothing listening on it.
inline std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind lets the kernel pick a free one, which getsockname reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace tp_test
