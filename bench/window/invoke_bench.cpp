// Round trips through the window transport: a page calls plugin:app|version N times in a row
// (each call waits for the previous answer), then N calls at once, then N in a row of a command
// answered from a worker thread. Prints one JSON line with the elapsed times.
// Needs an X display (bench/window/run starts Xvfb).
#include <brotli/encode.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/dispatcher.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"

namespace {

const char* kIndex = R"(<!doctype html><html><head><meta charset="utf-8"><title>invoke bench</title>
<script type="module" src="/bench.js"></script></head><body>bench</body></html>)";

// call() turns an answer whose ok is false into an exception, and an exception in one stage skips
// the stages after it. It ends in the catch on the last line, which sends it through the same
// result command, so main receives an error key in place of timings. A missing, zero or
// non-numeric n in the query falls back to 10000.
const char* kScript = R"JS(
const handler = window.webkit.messageHandlers.till;
async function call(cmd, args = {}) {
  const r = JSON.parse(await handler.postMessage(JSON.stringify({ cmd, args })));
  if (!r.ok) throw r.error;
  return r.value;
}
const n = Number(new URL(location.href).searchParams.get('n') || 10000);
async function run() {
  for (let i = 0; i < 200; i++) await call('plugin:app|version');  // warm-up
  let t = performance.now();
  for (let i = 0; i < n; i++) await call('plugin:app|version');
  const sequential = performance.now() - t;
  t = performance.now();
  await Promise.all(Array.from({ length: n }, () => call('plugin:app|version')));
  const parallel = performance.now() - t;
  t = performance.now();
  for (let i = 0; i < n; i++) await call('worker');
  const worker = performance.now() - t;
  await call('result', { calls: n, sequential_ms: sequential, parallel_ms: parallel, worker_sequential_ms: worker });
}
run().catch((e) => call('result', { error: String(e) }));
)JS";

// size goes in as the capacity of out, the encoder's worst-case bound, and comes back as the
// length really written. The final resize cuts the unused tail off.
std::string compress(const std::string& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                        reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, and the page's own fallback then turns that 0
  // into 10000 calls.
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  shell::log::set_level(spdlog::level::warn);
  // mkdtemp replaces the six X characters in place, so from here on tmpl holds the name of the
  // real directory. Both the environment variable and the removal at the end depend on that.
  std::string tmpl = (std::filesystem::temp_directory_path() / "till-invoke-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("TILL_CONFIG_DIR", tmpl.c_str(), 1);

  const std::string index = compress(kIndex), script = compress(kScript);
  // Each entry holds a bare pointer into index or script, so those strings must stay alive and
  // unchanged while the entries are in use. The two lengths are the compressed size, then the size
  // of the original text.
  const std::vector<shell::Asset> entries = {
      {"/index.html", reinterpret_cast<const std::uint8_t*>(index.data()), index.size(), std::strlen(kIndex)},
      {"/bench.js", reinterpret_cast<const std::uint8_t*>(script.data()), script.size(), std::strlen(kScript)}};
  shell::Context c;
  c.product_name = "Invoke bench";
  c.identifier = "com.kavrel.invoke-bench";
  c.version = "1.0.0";
  shell::WindowConfig w;
  w.title = "Invoke bench";
  // The call count reaches the page through the query string, where the script reads it with
  // searchParams.
  w.url = "index.html?n=" + std::to_string(n);
  w.width = 400;
  w.height = 300;
  c.windows = {w};
  c.manifests = {{"core:app", {"version"}, {"allow-version"}}};
  c.capabilities = {{"bench", {"main"}, true, {"core:app:default"}}};
  // This has to run before c is moved into the app, because it reads the manifests and
  // capabilities out of c.
  auto acl = shell::Acl::resolve(c.manifests, c.capabilities);
  if (!acl) {
    std::cerr << acl.error() << "\n";
    return 1;
  }
  c.acl = std::move(acl).value();
  c.assets = shell::AssetTable(entries);

  shell::App app(std::move(c));
  app.add_plugin(shell::app_plugin());
  shell::Dispatcher dispatcher(app);
  shell::Json result;
  // Returning true marks a command as answered here. plugin:app|version falls through to false, so
  // this handler leaves it to others. result is captured by reference and must outlive the window
  // run.
  dispatcher.set_invoke_handler([&](shell::App& a, shell::Invoke& call) {
    if (call.cmd == "worker") {
      // The task captures a copy of call, since the handler's reference may be gone by the time
      // the worker answers.
      a.runtime().spawn([call] { call.resolve(nullptr); });
      return true;
    }
    if (call.cmd == "result") {
      // The timings are stored before the exit is requested, because main reads them as soon as
      // run_window returns.
      result = call.args;
      call.resolve(nullptr);
      a.request_exit(0);
      return true;
    }
    return false;
  });
  int code = shell::run_window(app, dispatcher, [](shell::App&) -> shell::Result<void> { return {}; });
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  // A run can fail in three ways: a non-zero exit code, a window that closed before the page
  // reported, which leaves result null, or a page that reported an error.
  if (code != 0 || result.is_null() || result.contains("error")) {
    std::cerr << "invoke bench failed (exit " << code << "): " << result.dump() << "\n";
    return 1;
  }
  std::cout << result.dump() << std::endl;
  app.runtime().shutdown();
  return 0;
}
