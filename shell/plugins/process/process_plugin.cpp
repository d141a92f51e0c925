/*
 * Ends the program with a given code or starts it anew in the same process. Once its arguments are
 * accepted, either command runs the before-exit hooks; ending then replies and asks the App to
 * exit, while restarting goes through relaunch and replies only when that failed.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"
#include "shell/process.hpp"

namespace shell {

Result<void> relaunch(App& app, const std::filesystem::path& exe, std::vector<std::string> args) {
  // By convention argv[0] names the program, so an empty list still gets one entry.
  if (args.empty()) args.push_back(exe.string());
  app.run_before_exit_hooks();
  log::get("app_lib")->info("starting {} anew", exe.string());
  log::get("app_lib")->flush();  // the sinks are shared: this flushes every logger
  // A successful exec discards whatever stdio still holds in its buffers.
  std::fflush(nullptr);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into the strings of args, which must not change or go away before execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program starts with no signal blocked, whatever this thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(exe.c_str(), argv.data());
  // Kept at once, because the logging below may overwrite errno.
  int e = errno;
  log::get("app_lib")->error("cannot start {}: {}", exe.string(), std::strerror(e));
  return err("cannot start " + exe.string() + ": " + std::strerror(e));
}

namespace {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }

  bool handle(App& app, Invoke& call) override {
    if (call.cmd == "exit") {
      auto code = exit_code(call);
      // Checked before the hooks run, so a bad code has no side effect.
      if (!code) return call.reject(code.error()), true;
      app.run_before_exit_hooks();
      call.resolve(nullptr);
      app.request_exit(*code);
      return true;
    }
    if (call.cmd == "restart") {
      // An installed update starts in place of this version. Returns only when the exec failed.
      std::filesystem::path exe = kSelfExe;
      auto args = app.args;
      if (auto target = app.state().get<RestartTarget>(); target && !target->get().empty()) {
        exe = target->get();
        // The new program sees its own path as argv[0]; an empty list is left for relaunch to
        // fill.
        if (!args.empty()) args[0] = exe.string();
      }
      auto r = relaunch(app, exe, std::move(args));
      call.reject(r ? std::string("the restart did not happen") : r.error());
      return true;
    }
    return false;
  }

 private:
  static Result<int> exit_code(const Invoke& call) {
    if (!call.args.is_object()) return 0;
    auto it = call.args.find("code");
    if (it == call.args.end() || it->is_null()) return 0;
    const Json& v = *it;
    // Unsigned comes first because is_number_integer() is true for unsigned values too:
    // 18446744073709551615 read as long long would turn into -1 and pass.
    bool fits = v.is_number_unsigned()  ? v.get<unsigned long long>() <= static_cast<unsigned long long>(INT_MAX)
                : v.is_number_integer() ? v.get<long long>() >= INT_MIN && v.get<long long>() <= INT_MAX
                                        : false;
    if (!fits)
      return err(invalid_args("code", call.cmd, "invalid value: " + args::describe(v) + ", expected a 32-bit integer"));
    return static_cast<int>(v.get<long long>());
  }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell
