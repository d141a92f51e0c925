#pragma once
// The printing plugin "thermal-printer": print a job document, print the test page, list the
// system's printers. Its state ThermalPrinter joins the builder, the test page and the transports.
#include <memory>
#include <vector>

#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "thermal_printer/model.hpp"

namespace shell {
class App;
}

namespace thermal_printer {

// Log targets: the commands, and the spooler transport.
inline constexpr const char* kLogTarget = "thermal_printer::desktop";
inline constexpr const char* kSpoolerLogTarget = "thermal_printer::spooler";

// Holds the application handle and nothing else: every call is independent, no lock needed.
class ThermalPrinter {
 public:
  explicit ThermalPrinter(shell::App& app) : app_(app) {}
  shell::Result<void> print_document(const PrintJobRequest& request) const;
  shell::Result<void> print_test_page(const TestPrintRequest& request) const;
  shell::Result<std::vector<PrinterInfo>> list_printers() const;
  shell::App& app() const { return app_; }

 private:
  shell::App& app_;
};

// The plugin; its set-up registers ThermalPrinter as managed state.
std::unique_ptr<shell::Plugin> thermal_printer_init();

}  // namespace thermal_printer
