#include "thermal_printer/plugin.hpp"

#include <csignal>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "thermal_printer/builder.hpp"
#include "thermal_printer/reader.hpp"
#include "thermal_printer/test_page.hpp"
#include "thermal_printer/transport.hpp"

namespace thermal_printer {

namespace {

// The printer a call is for, as the page named it ("" for the printer list and unreadable calls,
// which are refused at once on that lane).
std::string lane_of(const shell::Invoke& call) {
  const shell::Json* job = nullptr;
  if (auto it = call.args.find("printJobRequest"); it != call.args.end()) job = &*it;
  if (auto it = call.args.find("printTestRequest"); it != call.args.end() && it->is_object())
    if (auto info = it->find("printer_info"); info != it->end()) job = &*info;
  if (!job || !job->is_object()) return {};
  auto printer = job->find("printer");
  return printer != job->end() && printer->is_string() ? printer->get<std::string>() : std::string();
}

auto logger() { return shell::log::get(kLogTarget); }

shell::Result<void> send(const std::string& printer, const Bytes& bytes) {
  std::optional<shell::Result<void>> direct = send_direct(printer, bytes);
  shell::Result<void> sent = direct ? std::move(*direct) : print_raw(printer, bytes);
  if (!sent) logger()->error("Error printing raw data: {}", sent.error());
  return sent;
}

constexpr std::string_view kPrint = "print_thermal_printer";
constexpr std::string_view kTest = "test_thermal_printer";
constexpr std::string_view kList = "list_thermal_printers";

class ThermalPrinterPlugin : public shell::Plugin {
 public:
  std::string name() const override { return "thermal-printer"; }

  shell::Result<void> setup(shell::App& app) override {
    // A printer that closes its socket, or a device whose reader went away, must fail the job,
    // not end the till.
    std::signal(SIGPIPE, SIG_IGN);
    app.state().manage(std::make_shared<ThermalPrinter>(app));
    return {};
  }

  bool handle(shell::App& app, shell::Invoke& call) override {
    if (call.cmd != kPrint && call.cmd != kTest && call.cmd != kList) return false;
    // Building and sending block (connects, writes, spooler calls): the printer's own lane takes
    // them, behind that printer's earlier jobs only.
    app.runtime().spawn_print(lane_of(call), [&app, call]() { run(app, call); });
    return true;
  }

 private:
  static void run(shell::App& app, const shell::Invoke& call) {
    auto state = app.state().get<ThermalPrinter>();
    if (call.cmd == kList) {
      if (!state) return call.reject(shell::state_not_managed("state", call.cmd));
      auto printers = state->list_printers();
      if (!printers) return call.reject(printers.error());
      shell::Json list = shell::Json::array();
      for (const auto& p : *printers) list.push_back(to_json(p));
      return call.resolve(std::move(list));
    }
    const bool print = call.cmd == kPrint;
    const std::string key = print ? "printJobRequest" : "printTestRequest";
    auto done = print_from_args(call, key, print, state.get());
    // A ticket job holds megabytes of images for a moment; hand them back to the system, or the
    // allocator's per-thread arenas keep them and the till grows with every order.
    release_free_memory();
    if (!done) return call.reject(done.error());
    call.resolve(nullptr);
  }

  static shell::Result<void> print_from_args(const shell::Invoke& call, const std::string& key, bool print,
                                             const ThermalPrinter* state) {
    auto arg = shell::args::value(call, key);
    if (!arg) return shell::err(arg.error());
    if (!state) return shell::err(shell::state_not_managed("state", call.cmd));
    if (print) {
      auto request = read_print_job(*arg);
      if (!request) return shell::err(shell::invalid_args(key, call.cmd, request.error()));
      return state->print_document(*request);
    }
    auto request = read_test_request(*arg);
    if (!request) return shell::err(shell::invalid_args(key, call.cmd, request.error()));
    return state->print_test_page(*request);
  }

  static void release_free_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
  }
};

}  // namespace

shell::Result<void> ThermalPrinter::print_document(const PrintJobRequest& request) const {
  RenderState state = new_render_state();
  auto bytes = build_document(state, request);
  if (!bytes) {
    logger()->error("Error generating document: {}", bytes.error());
    return std::move(bytes).take_error();
  }
  return send(request.printer, *bytes);
}

shell::Result<void> ThermalPrinter::print_test_page(const TestPrintRequest& request) const {
  auto bytes = build_test_document(request);
  if (!bytes) {
    logger()->error("Error generating test document: {}", bytes.error());
    return std::move(bytes).take_error();
  }
  return send(request.printer_info.printer, *bytes);
}

shell::Result<std::vector<PrinterInfo>> ThermalPrinter::list_printers() const {
  auto printers = enum_local_printers();
  if (!printers) {
    std::string text = "Error getting printers info: " + printers.error();
    logger()->error("{}", text);
    return shell::err(text);
  }
  return printers;
}

std::unique_ptr<shell::Plugin> thermal_printer_init() { return std::make_unique<ThermalPrinterPlugin>(); }

}  // namespace thermal_printer
