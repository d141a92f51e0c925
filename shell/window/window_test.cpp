// The window transport against real WebKitGTK on a private Xvfb: a small page served from an
// in-test asset table calls commands, listens to events, and is clicked by a real (XTest) mouse.
#include "window.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/dispatcher.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"
#include "window_test_support.hpp"

namespace {

using namespace window_test;
using shell::Json;

// ---- origin rules ----------------------------------------------------------------------------

TEST(WindowOrigin, AppOriginIsTillAppOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"till://app/index.html", true},
      {"till://app/", true},
      {"till://app", true},
      {"till://app?x=1", true},
      {"till://app#/orders", true},
      {"TILL://APP/index.html", true},
      {"till://apps/index.html", false},
      {"till://app.evil/index.html", false},
      {"till://app:8080/index.html", false},
      {"till://user@app/index.html", false},
      {"till://other/index.html", false},
      {"https://app/index.html", false},
      {"blob:till://app/1234", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(shell::window::is_app_origin(uri), expected) << uri;
}

TEST(WindowOrigin, InlineDocumentsAndExternalLinks) {
  // The two flags answer separate questions, and no row sets both. Rows with both false are
  // neither document text of the page's own nor something to hand to the system: file:,
  // javascript: and ftp: addresses, and the app's own till: pages. "about:blankx" shows that
  // about:blank has to match as a whole.
  struct Case {
    std::string uri;
    bool inline_doc;
    bool external;
  };
  const std::vector<Case> cases = {
      {"about:blank", true, false},
      {"about:srcdoc", true, false},
      {"about:blankx", false, false},
      {"about:config", false, false},
      {"data:text/html,hi", true, false},
      {"blob:till://app/5f0c", true, false},
      {"https://example.invalid/", false, true},
      {"HTTP://example.invalid/", false, true},
      {"mailto:a@example.invalid", false, true},
      {"tel:+3312345", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"ftp://example.invalid/", false, false},
      {"till://app/x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::window::is_inline_document(c.uri), c.inline_doc) << c.uri;
    EXPECT_EQ(shell::window::is_external_link(c.uri), c.external) << c.uri;
  }
}

TEST(WindowOrigin, StartUrlStaysOnTheAppOrigin) {
  // The path may come with or without its leading slash and the result has one either way. A query
  // is carried over unchanged, which is how Probe passes its mode to the page, and an empty path
  // means the entry page.
  EXPECT_EQ(shell::window::start_url("index.html"), "till://app/index.html");
  EXPECT_EQ(shell::window::start_url("/index.html?mode=x"), "till://app/index.html?mode=x");
  EXPECT_EQ(shell::window::start_url(""), "till://app/index.html");
}

// ---- download names --------------------------------------------------------------------------

TEST(WindowDownloadName, SuggestedNamesBecomeOnePlainFileName) {
  // Long enough to go over the 200 byte limit. The cut takes from the stem and keeps the
  // extension: 195 letters plus the five bytes of ".xlsx" make exactly 200.
  const std::string long_stem(300, 'a');
  // These 300 bytes test that the cut falls between characters. The 195 bytes left for the stem
  // hold 65 whole characters of three bytes, so the expected name is still valid UTF-8.
  const std::string long_amharic = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "ሽ";  // three bytes each
    return s;
  }();
  // Path separators and control characters become "_", dots and spaces at the start and spaces at
  // the end are dropped, and each invalid byte becomes the three byte replacement character. So
  // "../../etc/passwd" first loses its leading dots, then both slashes turn into "_". A name with
  // nothing left over becomes "download".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.xlsx", "report.xlsx"},
      {"Sales 2024-05-01 to 2024-05-07.xlsx", "Sales 2024-05-01 to 2024-05-07.xlsx"},
      {"ሽሮ.xlsx", "ሽሮ.xlsx"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b\\c.txt", "a_b_c.txt"},
      {".bashrc", "bashrc"},
      {" .. hidden.txt ", "hidden.txt"},
      {std::string("tab\there\x01.csv"), "tab_here_.csv"},
      {std::string("bad\xff\xfe.csv"), "bad\xef\xbf\xbd\xef\xbf\xbd.csv"},
      {"", "download"},
      {"...", "download"},
      {"   ", "download"},
      {long_stem + ".xlsx", std::string(195, 'a') + ".xlsx"},
      {long_amharic + ".xlsx", long_amharic.substr(0, 195) + ".xlsx"},
  };
  for (const auto& [suggested, expected] : cases) {
    // The size limit and the UTF-8 check are applied to each row, so a new row is held to them
    // even when its expected text is wrong in the same way as the code. The limit counts bytes,
    // not characters.
    const std::string got = shell::window::safe_download_name(suggested);
    EXPECT_EQ(got, expected) << suggested;
    EXPECT_LE(got.size(), 200u) << suggested;
    EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr)) << suggested;
  }
}

TEST(WindowDownloadName, NumberedNamesKeepTheExtension) {
  struct Case {
    std::string name;
    int n;
    std::string expected;
  };
  // Number 1 is the plain name, so counting visibly starts at "(2)". The number goes before the
  // last dot only, as in "sales.2024 (3).csv". A very long tail after the dot does not count as an
  // extension, and the number then goes at the very end.
  const std::vector<Case> cases = {
      {"report.xlsx", 1, "report.xlsx"},
      {"report.xlsx", 2, "report (2).xlsx"},
      {"report.xlsx", 12, "report (12).xlsx"},
      {"sales.2024.csv", 3, "sales.2024 (3).csv"},
      {"notes", 2, "notes (2)"},
      {"x.averyveryverylongextension", 2, "x.averyveryverylongextension (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::window::numbered_download_name(c.name, c.n), c.expected) << c.name;
}

TEST(WindowDownloadName, ReservingNeverTakesAFileThatIsThere) {
  TempDir dir;
  // Neither of the two levels exists yet, so the first reservation has to create both. The space
  // checks that the path is used as it is.
  const auto folder = dir.path() / "made" / "for it";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // A reservation creates an empty file, and that file is what makes the next call see the name
    // as taken. Without it, three calls in a row would all answer "report.xlsx" and the downloads
    // would overwrite each other.
    auto r = shell::window::reserve_download(folder, "report.xlsx");
    ASSERT_TRUE(r) << r.error();
    names.push_back(r->filename().string());
    EXPECT_EQ(std::filesystem::file_size(*r), 0u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"report.xlsx", "report (2).xlsx", "report (3).xlsx"}));
  // A gap left by a removed file is taken again, the others are not touched.
  std::filesystem::remove(folder / "report (2).xlsx");
  // The file gets content here so that a reservation which reopened or truncated it would show in
  // the check below.
  std::ofstream(folder / "report.xlsx") << "kept";
  auto again = shell::window::reserve_download(folder, "report.xlsx");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->filename(), "report (2).xlsx");
  EXPECT_EQ(read_file(folder / "report.xlsx"), "kept");
  // A file where the folder should be: a clear refusal naming it.
  std::ofstream(dir.path() / "plain-file") << "x";
  // The folder cannot be made because a plain file has its name. The failure comes back as an
  // error value that holds the path; that text also reaches the page when a real download fails
  // this way.
  auto refused = shell::window::reserve_download(dir.path() / "plain-file", "report.xlsx");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("plain-file"), std::string::npos) << refused.error();
}

// ---- a tiny till ----------------------------------------------------------------------------

const char* kIndex = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>probe</title>
<script>window.__inlineRan = true;</script>
<script type="module" src="/app.js"></script>
</head><body id="probe" style="margin:0;background:#fafaf9">
<a id="ext" href="https://example.invalid/link" style="position:fixed;left:0;top:0;width:200px;height:100px;display:block;background:#c2410c">link</a>
<button id="pop" style="position:fixed;left:0;top:150px;width:200px;height:100px">popup</button>
<a id="blank" target="_blank" href="https://example.invalid/blank" style="position:fixed;left:0;top:300px;width:200px;height:100px;display:block;background:#0c4a6e">new window</a>
<input id="file" type="file" accept=".csv" style="position:fixed;left:300px;top:0;width:200px;height:100px">
</body></html>
)";

// The query's mode picks one function, and each function hands its results to the test through the
// "report" command. settle() turns a rejected call into a value, so one report can hold successes
// and failures together. Listeners are registered before "ready" is sent, so an event emitted
// after "ready" finds its handler. An exception that escapes a mode is reported as "error", which
// the tests count when nothing else arrived.
const char* kScript = R"JS(
const post = (m) => window.webkit.messageHandlers.till.postMessage(m);
async function call(cmd, args = {}) {
  const r = JSON.parse(await post(JSON.stringify({ cmd, args })));
  if (!r.ok) throw r.error;
  return r.value;
}
const handlers = new Map();
window.__TILL_EVENT__ = (msg) => {
  const m = typeof msg === 'string' ? JSON.parse(msg) : msg;
  const h = handlers.get(m.id);
  if (h) h(m);
};
async function listen(event, fn) {
  const id = await call('plugin:event|listen', { event });
  handlers.set(id, fn);
}
const report = (kind, data = null) => call('report', { kind, data });
const settle = async (p) => { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, error: String(e) }; } };
const params = new URL(location.href).searchParams;
const mode = params.get('mode') || 'main';

async function main() {
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
  const injected = document.createElement('script');
  injected.textContent = 'window.__injectedRan = true;';
  document.head.append(injected);

  const r = {};
  r.inlineRan = window.__inlineRan === true;
  r.injectedRan = window.__injectedRan === true;
  r.secure = window.isSecureContext;
  r.uuid = typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null;
  r.href = location.href;
  const res = await fetch('/app.js');
  r.status = res.status;
  r.csp = res.headers.get('content-security-policy');
  r.type = res.headers.get('content-type');
  r.fallback = (await (await fetch('/some/route')).text()).includes('id="probe"');
  r.echo = await settle(call('echo', { n: 1, s: 'grüß', nested: { a: [1, 2] } }));
  r.fail = await settle(call('fail'));
  r.later = await settle(call('later', { v: 41 }));
  r.version = await settle(call('plugin:app|version'));
  r.denied = await settle(call('plugin:app|name'));
  r.unknown = await settle(call('nope'));
  r.malformed = [];
  for (const m of ['not json', JSON.stringify({ args: {} }), JSON.stringify({ cmd: 5 }), JSON.stringify({ cmd: '' }),
                   JSON.stringify({ cmd: 'echo', args: [1] }), JSON.stringify([1]), 42, null])
    r.malformed.push(JSON.parse(await post(m)));
  r.violations = violations;

  document.getElementById('pop').addEventListener('click', () => {
    const w = window.open('https://example.invalid/popup', '_blank');
    report('popup', { got_window: w !== null });
  });
  await listen('ping', (m) => report('event', m.payload));
  await listen('where', () => report('where', { href: location.href }));
  await report('ready', r);
}

async function storage() {
  const before = { local: localStorage.getItem('till-test'), session: sessionStorage.getItem('till-test') };
  const value = params.get('value');
  if (value) {
    localStorage.setItem('till-test', value);
    sessionStorage.setItem('till-test', value);
  }
  await report('storage', before);
}

// 100000 nested arrays as a command's argument: refused with the depth error, and the next call
// is answered as usual.
async function deep() {
  const n = 100000;
  const r = {};
  r.deep = JSON.parse(await post('{"cmd":"echo","args":{"a":' + '['.repeat(n) + ']'.repeat(n) + '}}'));
  r.bare = JSON.parse(await post('['.repeat(n)));
  r.after = await settle(call('echo', { n: 2 }));
  await report('deep', r);
}

// The file field opens WebKitGTK's own chooser; what is chosen there reaches the page. A module
// worker served from our scheme runs under the page's policy (the menu import reads in one).
async function file() {
  const input = document.getElementById('file');
  input.addEventListener('change', async () => {
    const f = input.files[0];
    await report('file', f ? { name: f.name, size: f.size, text: await f.text() } : null);
  });
  const worker = new Worker('/worker.js', { type: 'module' });
  worker.onmessage = (e) => report('worker', e.data);
  worker.onerror = () => report('worker', 'failed');
  worker.postMessage('ping');
  await report('ready', {});
}

async function crash() {
  await listen('ping', (m) => report('event', m.payload));
  await report('ready', { at: performance.now() });
}

// A hidden frame holding Amharic in an Ethiopic face given as a data URL (with face=1) prints
// itself; the window's test setting sends that to a PDF file.
async function print() {
  let face = '';
  if (params.get('face') === '1') {
    const bytes = new Uint8Array(await (await fetch('/ethiopic.woff2')).arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    face = `@font-face{font-family:'Embedded Ethiopic';src:url(data:font/woff2;base64,${btoa(bin)}) format('woff2');}`;
  }
  document.body.insertAdjacentHTML('beforeend', '<p>MAINPAGEONLY</p>');
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;top:-10000px;left:-10000px;width:80mm;height:0;border:0';
  document.body.append(frame);
  const d = frame.contentDocument;
  d.open();
  d.write(`<!DOCTYPE html><html><head><style>${face}@page{size:80mm 60mm;margin:0}</style></head>` +
    `<body><p style="font:32px 'Embedded Ethiopic', monospace">FRAMEONLY ሰላም ለዓለም</p></body></html>`);
  d.close();
  await d.fonts.ready;
  await report('ready', { faces: [...d.fonts].map((f) => f.status) });
  frame.contentWindow.print();
  await report('printed', {});
}

// Page downloads through an <a download> of a Blob, one after the other; each ends with the
// window's till:download event.
async function download() {
  const heard = [];
  window.addEventListener('till:download', (e) => heard.push(e.detail));
  const save = async (name, text) => {
    const before = heard.length;
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type: 'application/octet-stream' }));
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    while (heard.length === before) await new Promise((r) => setTimeout(r, 20));
    return heard[before];
  };
  const out = [];
  for (const [name, text] of [['report.xlsx', 'first'], ['report.xlsx', 'second'], ['.hidden', 'third']])
    out.push(await save(name, text));
  await report('downloads', out);
}

({ main, storage, deep, crash, file, print, download })[mode]().catch((e) => report('error', String(e)));
)JS";

// The answer contains the message that was sent, so "pong ping" on the page proves both directions
// and not just that the worker started.
const char* kWorker = "self.onmessage = (e) => self.postMessage('pong ' + e.data);\n";

// Assets are stored Brotli compressed, so the test has to supply them in that form. size goes in
// as the capacity of the buffer and comes back as the number of bytes written; the resize drops
// the unused tail, which would otherwise be served as part of the stream.
std::string compress(const std::string& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

// Four bytes for each of the 32 x 32 pixels, 4096 in all, every pixel the same. The array is
// static because the context is given a bare pointer to it, and that pointer has to stay valid
// while the window lives.
const std::array<std::uint8_t, 32 * 32 * 4>& icon() {
  static const auto px = [] {
    std::array<std::uint8_t, 32 * 32 * 4> p{};
    for (std::size_t i = 0; i < p.size(); i += 4) p[i] = 0xC2, p[i + 1] = 0x41, p[i + 2] = 0x0C, p[i + 3] = 0xFF;
    return p;
  }();
  return px;
}

// Used both as the window's title and, between ^ and $, as the pattern xdotool searches for. It
// should stay free of regular expression characters and differ from the titles of other windows on
// the display.
constexpr const char* kTitle = "Window Probe";

#ifndef TILL_SOURCE_DIR
// Without a definition from the build, the font is looked up relative to the working directory.
#define TILL_SOURCE_DIR "."
#endif
// The Ethiopic subset the UI ships (its receipts and HTML reports embed it).
const std::filesystem::path kEthiopicFont = std::filesystem::path(TILL_SOURCE_DIR) /
    "ui/node_modules/@fontsource-variable/noto-sans-ethiopic/files/noto-sans-ethiopic-ethiopic-wght-normal.woff2";

// An App with the in-test page, the core plugins and an invoke handler that records reports.
class Probe {
 public:
  // The query selects the page's mode. Leaving out the entry page gives an app whose first load
  // fails, for the test of that error.
  explicit Probe(const std::string& query, bool with_entry_page = true) {
    const std::string font = read_file(kEthiopicFont);
    // Filled before the entries below, which point into these strings. Changing stored_ afterwards
    // would leave those pointers dangling.
    stored_ = {compress(kIndex), compress(kScript), compress(kWorker), compress(font)};
    // Each entry gives the compressed bytes with their size and then the size of the original
    // text. "/index.html" has to stay first, because the entry page is removed by position.
    entries_ = {
        {"/index.html", reinterpret_cast<const std::uint8_t*>(stored_[0].data()), stored_[0].size(),
         std::strlen(kIndex)},
        {"/app.js", reinterpret_cast<const std::uint8_t*>(stored_[1].data()), stored_[1].size(), std::strlen(kScript)},
        {"/worker.js", reinterpret_cast<const std::uint8_t*>(stored_[2].data()), stored_[2].size(),
         std::strlen(kWorker)},
        {"/ethiopic.woff2", reinterpret_cast<const std::uint8_t*>(stored_[3].data()), stored_[3].size(), font.size()}};
    if (!with_entry_page) entries_.erase(entries_.begin());
    shell::Context c;
    c.product_name = kTitle;
    c.identifier = "com.kavrel.window-probe";
    c.version = "9.8.7";
    shell::WindowConfig w;
    w.label = "main";
    w.url = "index.html" + query;
    w.title = kTitle;
    w.width = 900;
    w.height = 640;
    w.min_width = 640;
    w.min_height = 480;
    c.windows = {w};
    c.window_icon = {32, 32, icon().data()};
    // "name" is a command of the plugin but is not among its default permissions, while "version"
    // is. The page calls both, so one run shows a granted command and a refused one. The event
    // commands are all granted, or the page could not listen.
    c.manifests = {{"core:app", {"version", "name"}, {"allow-version"}},
                   {"core:event", {"listen", "unlisten", "emit"}, {"allow-listen", "allow-unlisten", "allow-emit"}}};
    c.capabilities = {{"probe", {"main"}, true, {"core:app:default", "core:event:default"}}};
    auto acl = shell::Acl::resolve(c.manifests, c.capabilities);
    // A manifest or capability that does not resolve stops the test here with its reason, not
    // later as a puzzling refusal on the page.
    if (!acl) throw std::runtime_error(acl.error());
    c.acl = std::move(acl).value();
    c.assets = shell::AssetTable(entries_);
    app_ = std::make_unique<shell::App>(std::move(c));
    app_->add_plugin(shell::app_plugin());
    app_->add_plugin(shell::event_plugin());
    dispatcher_ = std::make_unique<shell::Dispatcher>(*app_);
    // The handler and the opener below both hold this, so a Probe has to stay where it was built.
    dispatcher_->set_invoke_handler([this](shell::App& app, shell::Invoke& call) { return handle(app, call); });
    // The opener is shared by the whole process. Recording the address here keeps a click in a
    // test from starting a real browser, and the reports let the driver wait for it.
    shell::window::set_external_opener([this](const std::string& uri) { reports.push("open", uri); });
  }
  // The opener outlives this object and refers to its reports, so it is cleared before they are
  // destroyed.
  ~Probe() { shell::window::set_external_opener({}); }

  shell::App& app() { return *app_; }

  // Runs the window on this thread; the driver runs beside it and ends the run when it is done.
  int run(
      const std::function<void(Probe&)>& driver,
      std::function<shell::Result<void>(shell::App&)> setup = [](shell::App&) -> shell::Result<void> { return {}; }) {
    // Empty until the set-up step runs. If the window never gets that far there is no thread to
    // join.
    std::optional<std::thread> t;
    // The driver starts from the set-up step, so the window's exit handler is in place.
    auto wrapped = [&](shell::App& app) -> shell::Result<void> {
      // The set-up runs to its end before the driver starts, so a driver can rely on its effects.
      // The thread is started even when the set-up returned an error, so a driver paired with a
      // failing set-up still runs and must be able to end by itself.
      auto r = setup(app);
      t.emplace([&] {
        driver(*this);
        // Only a driver that called neither finish() nor let_end() gets here with done_ still
        // false. Code 99 then ends a run that would otherwise wait for ever: a driver that returns
        // early because "ready" did not arrive makes the test's check of the code fail instead of
        // hanging.
        if (!done_.exchange(true)) app_->request_exit(99);  // the driver gave up: end the run
      });
      return r;
    };
    int code = shell::run_window(*app_, *dispatcher_, wrapped);
    // From here a driver that returns late must not ask for an exit, since the run is over. The
    // reports are closed before the join because the driver may still be waiting for one that will
    // not come.
    done_.store(true);
    reports.close();
    if (t) t->join();
    return code;
  }
  // The driver's last act: end the run with this code.
  void finish(int code) {
    // Marks the run as ended on purpose, so the thread does not follow this request with its own
    // code 99.
    done_.store(true);
    app_->request_exit(code);
  }
  // The driver's last act when something else ends the run (a closed window, a signal).
  void let_end() { done_.store(true); }

  // n counts reports of every kind from zero, not just "ready". It gives null when that report has
  // not arrived. The lock is needed because the driver reads the list while the command handler
  // may be adding to it.
  std::shared_ptr<shell::Page> page_of_report(std::size_t n) {
    std::lock_guard lock(page_mutex_);
    return n < pages_.size() ? pages_[n] : nullptr;
  }

  Reports reports;
  // Set by the "echo" command from what the dispatcher says about the caller, and checked after
  // run() has returned. They show that the call was seen as local, came with a live page and named
  // its window.
  std::atomic<bool> echo_local{false};
  std::atomic<bool> echo_had_page{false};
  std::string echo_window;

 private:
  bool handle(shell::App& app, shell::Invoke& call) {
    if (call.cmd == "report") {
      {
        std::lock_guard lock(page_mutex_);
        // Stored before the report is published. A driver woken by the report can then ask for its
        // page at once; in the other order page_of_report() could still answer null.
        pages_.push_back(call.caller.page);
      }
      reports.push(call.args.value("kind", ""), call.args.value("data", Json()));
      call.resolve(nullptr);
      return true;
    }
    // The arguments go back untouched, so comparing them with what the page sent checks the JSON
    // in both directions, including the non-ASCII letters and the nested array.
    if (call.cmd == "echo") {
      echo_local = call.caller.local;
      echo_had_page = call.caller.page != nullptr;
      echo_window = call.caller.window;
      call.resolve(call.args);
      return true;
    }
    if (call.cmd == "fail") {
      call.reject("boom");
      return true;
    }
    // The closure takes a copy of call, because this function has returned by the time the worker
    // answers. The page sends v = 41 and expects 42, so the value must really have passed through
    // here.
    if (call.cmd == "later") {
      // Answered from a worker thread: the reply has to find its way back to the main loop.
      app.runtime().spawn([call] { call.resolve(call.args.value("v", 0) + 1); });
      return true;
    }
    // False means the command is not ours. The dispatcher then answers the page itself, which is
    // where the "command not found" error for "nope" comes from.
    return false;
  }

  std::mutex page_mutex_;
  std::vector<std::shared_ptr<shell::Page>> pages_;  // the caller page of each report, in order
  // Declared before app_ and dispatcher_ and therefore destroyed after them: the asset bytes stay
  // valid until the app that serves them is gone.
  std::vector<std::string> stored_;
  std::vector<shell::Asset> entries_;
  std::unique_ptr<shell::App> app_;
  std::unique_ptr<shell::Dispatcher> dispatcher_;
  std::atomic<bool> done_{false};
};

class WindowTest : public ::testing::Test {
 protected:
  // Each test gets its own configuration folder, set before its Probe is built, so page storage
  // left by one test cannot change another. Tests that need a different folder set the variable
  // again.
  void SetUp() override {
    shell::log::set_level(spdlog::level::warn);
    ::setenv("TILL_CONFIG_DIR", config_.path().c_str(), 1);
  }
  TempDir config_;
};

// --sync makes xdotool wait until a visible window has this title, and timeout bounds that wait to
// a minute. Only the first id is taken if several match. On failure the result is empty, which
// callers must check before using it in a command.
std::string window_id(const std::string& title) {
  int rc = 0;
  std::string out = capture("timeout 60 xdotool search --sync --onlyvisible --name '^" + title + "$' 2>/dev/null", &rc);
  return out.substr(0, out.find('\n'));
}

// A real pointer click through XTest, at a point of the window's content.
bool click(const std::string& id, int x, int y) {
  // The point is relative to the window. The page has no margin and places its elements at fixed
  // positions, so page coordinates can be used directly: (100, 50) is the middle of the 200 x 100
  // link in the corner.
  int rc = 0;
  capture("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1", &rc);
  return rc == 0;
}

// Call this on the main thread, as the tests do through run_on_main(), since it uses GTK. It looks
// only at the direct child of each top-level window and gives null if none is a web view. The view
// is borrowed. Only the list itself is freed, because GTK owns the windows in it.
WebKitWebView* find_view() {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* l = tops; l && !view; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return view;
}

TEST_F(WindowTest, CommandsEventsSecurityAndExternalLinks) {
  REQUIRE_DISPLAY();
  Probe probe("");
  // Written by the driver thread and read here after run() has joined it, so they need no lock. An
  // empty one shows how far the driver came.
  std::optional<Json> ready, event, where_after_link, where_after_all, popup;
  std::vector<std::string> opened;
  std::string id;

  int code = probe.run([&](Probe& p) {
    // Each step returns when its report is missing. The run then ends with 99 and the checks after
    // it say which step failed; the driver itself makes no assertions.
    if (!(ready = p.reports.wait("ready"))) return;
    // Events come from any thread.
    std::thread([&] { (void)p.app().emit("ping", Json{{"from", "worker"}, {"n", 7}}); }).join();
    if (!(event = p.reports.wait("event"))) return;

    id = window_id(kTitle);
    if (id.empty() || !click(id, 100, 50)) return;  // the https link
    // The index counts reports of one kind from zero, so the three clicks wait for "open" 0, 1 and
    // 2. Waiting after each click keeps the addresses in click order.
    if (auto o = p.reports.wait("open", 0))
      opened.push_back(o->get<std::string>());
    else
      return;
    (void)p.app().emit("where", nullptr);
    // The page answers with its own location. Asking after the opener has run shows that the click
    // left the document where it was, and the answer itself shows that the page is still alive.
    if (!(where_after_link = p.reports.wait("where", 0))) return;

    // The button spans 150 to 250 down the page and the last link 300 to 400, so 200 and 350 hit
    // their middles.
    if (!click(id, 100, 200)) return;  // window.open from a button
    if (!(popup = p.reports.wait("popup"))) return;
    if (auto o = p.reports.wait("open", 1))
      opened.push_back(o->get<std::string>());
    else
      return;
    if (!click(id, 100, 350)) return;  // a target=_blank link
    if (auto o = p.reports.wait("open", 2))
      opened.push_back(o->get<std::string>());
    else
      return;
    (void)p.app().emit("where", nullptr);
    if (!(where_after_all = p.reports.wait("where", 1))) return;
    // A code no other ending uses: a normal close gives 0, a failed set-up 1 and a driver that
    // gave up 99. Getting 7 back shows that the number itself was passed through.
    p.finish(7);
  });

  // Everything below reads this report, so the test has to stop here without it.
  ASSERT_TRUE(ready) << "the page never reported; errors: " << probe.reports.count("error");
  const Json& r = *ready;
  // Adds the page's whole report to each later failure message, because most checks look at a
  // single field.
  SCOPED_TRACE(r.dump(2));
  EXPECT_EQ(code, 7) << "run_window returns the code given to request_exit";

  // Served from till://app with the policy header; the page's own inline scripts are blocked.
  EXPECT_EQ(r["href"], "till://app/index.html");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["csp"], std::string(shell::content_security_policy()));
  EXPECT_EQ(r["type"], "text/javascript; charset=utf-8");
  EXPECT_TRUE(r["fallback"].get<bool>()) << "unknown routes fall back to the entry page";
  EXPECT_FALSE(r["inlineRan"].get<bool>());
  EXPECT_FALSE(r["injectedRan"].get<bool>());
  // The injected script is added after the page starts listening for violations, so at least its
  // own is recorded. An empty list would mean the policy was not enforced on it.
  ASSERT_FALSE(r["violations"].empty());
  // rfind with position 0 tests for a prefix, so both script-src and the more specific
  // script-src-elem are accepted.
  for (const auto& v : r["violations"]) EXPECT_EQ(v.get<std::string>().rfind("script-src", 0), 0u) << v;

  // A secure context: randomUUID exists and works.
  EXPECT_TRUE(r["secure"].get<bool>());
  ASSERT_TRUE(r["uuid"].is_string());
  // A UUID in text form has 32 hex digits and four hyphens.
  EXPECT_EQ(r["uuid"].get<std::string>().size(), 36u);

  // Commands: resolved, rejected, answered from another thread, plugin calls and the ACL.
  EXPECT_EQ(r["echo"], (Json{{"ok", true}, {"value", {{"n", 1}, {"s", "grüß"}, {"nested", {{"a", {1, 2}}}}}}}));
  EXPECT_TRUE(probe.echo_local.load());
  EXPECT_TRUE(probe.echo_had_page.load());
  EXPECT_EQ(probe.echo_window, "main");
  EXPECT_EQ(r["fail"], (Json{{"ok", false}, {"error", "boom"}}));
  EXPECT_EQ(r["later"], (Json{{"ok", true}, {"value", 42}}));
  EXPECT_EQ(r["version"], (Json{{"ok", true}, {"value", "9.8.7"}}));
  // A known command without permission and an unknown command give different errors. "name" is in
  // the manifest but not granted, "nope" is registered nowhere.
  EXPECT_EQ(r["denied"], (Json{{"ok", false}, {"error", shell::not_allowed("plugin:app|name")}}));
  EXPECT_EQ(r["unknown"], (Json{{"ok", false}, {"error", shell::command_not_found("nope")}}));
  // Eight messages were posted: broken JSON, a missing, numeric and empty cmd, args as an array, a
  // top-level array, and the bare values 42 and null, which are not strings at all. Each has to
  // get an answer, or the page's promise would stay open.
  ASSERT_EQ(r["malformed"].size(), 8u);
  for (const auto& m : r["malformed"]) EXPECT_EQ(m, (Json{{"ok", false}, {"error", "malformed command message"}}));

  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (Json{{"from", "worker"}, {"n", 7}}));

  // Links to other origins go to the system browser, never into the till's window.
  ASSERT_FALSE(id.empty()) << "the window never showed up for xdotool";
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], "https://example.invalid/link");
  EXPECT_EQ(opened[1], "https://example.invalid/popup");
  EXPECT_EQ(opened[2], "https://example.invalid/blank");
  ASSERT_TRUE(where_after_link && where_after_all);
  EXPECT_EQ((*where_after_link)["href"], "till://app/index.html");
  EXPECT_EQ((*where_after_all)["href"], "till://app/index.html");
  ASSERT_TRUE(popup);
  EXPECT_FALSE((*popup)["got_window"].get<bool>()) << "window.open never makes a second web view";
  EXPECT_EQ(probe.reports.count("error"), 0u);
}

// No chooser of our own is connected: a click on the file field opens WebKitGTK's default one,
// a path typed there (as a person would) hands the file to the page.
TEST_F(WindowTest, FileFieldOpensTheDefaultChooserAndTheChosenFileArrives) {
  REQUIRE_DISPLAY();
  TempDir files;
  const auto chosen = files.path() / "menu.csv";
  const std::string content = "Name,Price,Category\nTea,12.50,Hot Drinks\n";
  std::ofstream(chosen) << content;
  Probe probe("?mode=file");
  std::optional<Json> ready, worker, file;
  std::string chooser;
  int code = probe.run([&](Probe& p) {
    if (!(ready = p.reports.wait("ready"))) return;
    // A missing worker answer does not end the run here. The chooser is still tried, and the
    // worker is checked after the run.
    worker = p.reports.wait("worker");
    const std::string id = window_id(kTitle);
    // The field starts at 300 and is 200 wide, so 400 is its middle.
    if (id.empty() || !click(id, 400, 50)) return;
    // The pattern has no end anchor, so it matches a title that merely begins with these words. As
    // in window_id(), only the first match is used.
    chooser = capture("timeout 30 xdotool search --sync --onlyvisible --name '^Select File' 2>/dev/null");
    chooser = chooser.substr(0, chooser.find('\n'));
    if (chooser.empty()) return;
    // The chooser takes keys once it has mapped and focused its location field, and opens a typed
    // path once it has looked at it: type and press Enter until the page has the file.
    for (int attempt = 0; attempt < 10 && !file; ++attempt) {
      // Ctrl+L goes to the location field and Ctrl+A selects what is in it, so a second attempt
      // replaces the path typed by the first and does not add to it.
      capture("xdotool windowfocus --sync " + chooser + " key --clearmodifiers ctrl+l ctrl+a");
      capture("xdotool type --delay 20 '" + chosen.string() + "'");
      capture("xdotool key Return");
      // Three seconds per attempt, about thirty in all. The loop also ends as soon as the file is
      // there, so nothing more is typed into a chooser that has closed.
      file = p.reports.wait("file", 0, 3s);
    }
    if (file) p.finish(0);
  });
  ASSERT_TRUE(ready) << "the page never reported; errors: " << probe.reports.count("error");
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(worker);
  EXPECT_EQ(*worker, "pong ping");
  ASSERT_FALSE(chooser.empty()) << "no file chooser opened";
  ASSERT_TRUE(file) << "the chosen file never reached the page";
  EXPECT_EQ(*file, (Json{{"name", "menu.csv"}, {"size", content.size()}, {"text", content}}));
}

TEST_F(WindowTest, DeeplyNestedCommandsAreRefusedAndTheWindowCarriesOn) {
  REQUIRE_DISPLAY();
  Probe probe("?mode=deep");
  std::optional<Json> r;
  int code = probe.run([&](Probe& p) {
    if ((r = p.reports.wait("deep"))) p.finish(0);
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(r) << "the page never reported; errors: " << probe.reports.count("error");
  // Both messages get the depth error. The second one is 100000 opening brackets with no end, so
  // the limit has to be hit while reading, before the text is found to be incomplete. The normal
  // call after them shows that the refusal did no lasting harm.
  const Json refused = {{"ok", false}, {"error", "JSON is nested too deeply (more than 128 levels)"}};
  EXPECT_EQ((*r)["deep"], refused);
  EXPECT_EQ((*r)["bare"], refused);
  EXPECT_EQ((*r)["after"], (Json{{"ok", true}, {"value", {{"n", 2}}}}));
}

TEST_F(WindowTest, WindowMatchesItsConfiguration) {
  REQUIRE_DISPLAY();
  // The "crash" mode is also the plainest page: it listens for "ping", reports "ready" and does
  // nothing more. Tests that only need a loaded window use it.
  Probe probe("?mode=crash");
  std::string geometry, hints, icon_prop, id;
  int code = probe.run([&](Probe& p) {
    if (!p.reports.wait("ready")) return;
    id = window_id(kTitle);
    if (id.empty()) return;
    // Both tools ask the X server about a living window, so they have to run before finish() lets
    // it close.
    geometry = capture("xwininfo -id " + id);
    hints = capture("xprop -id " + id + " WM_NORMAL_HINTS _NET_WM_ICON");
    p.finish(0);
  });
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(id.empty());
  EXPECT_NE(geometry.find("Width: 900"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 640"), std::string::npos) << geometry;
  EXPECT_NE(hints.find("minimum size: 640 by 480"), std::string::npos) << hints;
  EXPECT_NE(hints.find("Icon (32 x 32)"), std::string::npos) << hints.substr(0, 400);
}

// Memory: the view paints without GPU compositing and keeps no HTTP or page cache.
TEST_F(WindowTest, ViewIsSetUpForOneLongLivedDocument) {
  REQUIRE_DISPLAY();
  Probe probe("?mode=crash");
  // Optional, so that a view which was not found cannot be mistaken for one with a particular
  // setting.
  std::optional<WebKitHardwareAccelerationPolicy> policy;
  std::optional<WebKitCacheModel> cache;
  int code = probe.run([&](Probe& p) {
    if (!p.reports.wait("ready")) return;
    // GTK and WebKit objects belong to the main thread, so the values are read there. The promise
    // tells the driver that they have been written before finish() ends the loop.
    auto read = std::make_shared<std::promise<void>>();
    p.app().run_on_main([&policy, &cache, read] {
      if (auto* view = find_view()) {
        policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
        cache = webkit_web_context_get_cache_model(webkit_web_view_get_context(view));
      }
      read->set_value();
    });
    read->get_future().wait_for(std::chrono::seconds(30));
    p.finish(0);
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(policy && cache) << "no web view found";
  EXPECT_EQ(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(*cache, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

TEST_F(WindowTest, ReloadsAfterTheWebProcessEnds) {
  REQUIRE_DISPLAY();
  Probe probe("?mode=crash");
  std::optional<Json> second_ready, event;
  std::shared_ptr<shell::Page> first_page, second_page;
  // Each flag starts as the opposite of what is expected, so a driver that returns early cannot
  // make the checks pass by accident.
  bool first_page_posts = true, second_page_posts = false, second_page_refuses_non_json = false;
  int code = probe.run([&](Probe& p) {
    if (!p.reports.wait("ready", 0)) return;
    // Kills the process that runs the page, while the window and this process live on. The second
    // "ready" can only come from a document loaded anew.
    p.app().run_on_main([] {
      if (auto* view = find_view()) webkit_web_view_terminate_web_process(view);
    });
    if (!(second_ready = p.reports.wait("ready", 1))) return;
    // Each document has its own page: the first one's is closed, the second one's is live.
    first_page = p.page_of_report(0);
    second_page = p.page_of_report(1);
    first_page_posts = first_page && first_page->post(R"({"type":"event","event":"x","id":1,"payload":null})");
    second_page_posts = second_page && second_page->post(R"({"type":"event","event":"x","id":1,"payload":null})");
    // A page accepts only JSON text. This is plain script, so it has to be refused even though the
    // page is live.
    second_page_refuses_non_json = second_page && !second_page->post("alert(1)");
    // The new document's listener gets events; the old document's page is gone.
    (void)p.app().emit("ping", Json{{"after", "reload"}});
    if (!(event = p.reports.wait("event", 0))) return;
    // Closing the window the way a user does ends the run with 0.
    p.let_end();
    // gtk_window_close() makes the same request as the window's close button. let_end() comes
    // before it, because closing ends the run and the driver thread must not then ask for 99.
    p.app().run_on_main([] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* l = tops; l; l = l->next) gtk_window_close(GTK_WINDOW(l->data));
      g_list_free(tops);
    });
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(second_ready) << "the page did not come back after its web process ended";
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (Json{{"after", "reload"}}));
  ASSERT_TRUE(first_page && second_page);
  EXPECT_NE(first_page, second_page);
  EXPECT_FALSE(first_page_posts) << "the crashed document's page is closed";
  EXPECT_TRUE(second_page_posts);
  EXPECT_TRUE(second_page_refuses_non_json);
  // The test still holds the page after its window is gone. Posting to it has to be harmless and
  // report failure, since other threads may hold one in the same way.
  EXPECT_FALSE(second_page->post("{}")) << "post() answers false once the window is gone";
}

TEST_F(WindowTest, TerminationSignalClosesNormallyAndHandlesReportTheClosedWindow) {
  REQUIRE_DISPLAY();
  Probe probe("?mode=crash");
  bool handle_ok = false;
  int code = probe.run([&](Probe& p) {
    if (!p.reports.wait("ready")) return;
    shell::WindowHandle* w = p.app().window("main");
    handle_ok = w && w->unminimize().ok() && w->show().ok() && w->set_focus().ok();
    // Called before the signal is sent, which may end the run before the driver thread gets back
    // to its own check.
    p.let_end();
    ::kill(::getpid(), SIGTERM);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(handle_ok);
  // The handle outlives its window. Its calls then return an error, so code that kept the pointer
  // gets a result it can test.
  shell::WindowHandle* w = probe.app().window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->show().ok());
  // The page is detached: events after the close go nowhere and do not fail.
  EXPECT_TRUE(probe.app().emit("ping", nullptr).ok());
}

TEST_F(WindowTest, FailedSetupEndsWithCodeOne) {
  REQUIRE_DISPLAY();
  Probe probe("?mode=crash");
  bool setup_saw_window = false;
  // The empty driver finishes at once and asks for exit code 99. The failed set-up has to win over
  // that, so the run still returns 1.
  int code = probe.run([](Probe&) {},
                       [&](shell::App& app) -> shell::Result<void> {
                         setup_saw_window = app.window("main") != nullptr;
                         return shell::err("no database");
                       });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(setup_saw_window) << "the window exists before the set-up step runs";
  EXPECT_EQ(probe.reports.count("ready"), 0u) << "the page is not loaded after a failed set-up";
}

TEST_F(WindowTest, StorageFolderIsCreatedPrivateOrStandsInForTheRun) {
  REQUIRE_DISPLAY();
  // A configuration folder that does not exist yet is made, its webview folder private.
  const auto nested = config_.path() / "fresh" / "com.kavrel.window-probe";
  ::setenv("TILL_CONFIG_DIR", nested.c_str(), 1);
  {
    // Each Probe has its own block, so it is gone before the next one is built with a different
    // configuration folder.
    Probe probe("?mode=crash");
    int code = probe.run([](Probe& p) {
      if (p.reports.wait("ready")) p.finish(0);
    });
    EXPECT_EQ(code, 0);
    struct stat st {};
    ASSERT_EQ(::stat((nested / "webview").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. What remains must be exactly
    // 0700, so no access is left for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A file where the folder should be: the window still opens and the page runs (the till must
  // sell); its storage goes to the data folder the app was given in its place...
  const auto blocked = config_.path() / "blocked";
  std::ofstream(blocked) << "not a folder";
  ::setenv("TILL_CONFIG_DIR", blocked.c_str(), 1);
  {
    const auto instead = config_.path() / "data-instead";
    Probe probe("?mode=crash");
    // Set before the run, because the storage folder is chosen while the window is being opened.
    probe.app().set_data_dir(instead);
    bool setup_ran = false;
    int code = probe.run([](Probe& p) {
      if (p.reports.wait("ready")) p.finish(0);
    },
                         [&](shell::App&) -> shell::Result<void> {
                           setup_ran = true;
                           return {};
                         });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(setup_ran);
    EXPECT_EQ(probe.reports.count("ready"), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((instead / "webview").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // ...and without one it lasts for this run only, but the window opens all the same.
  {
    // The configuration folder is still the blocked one from above; what differs is that this app
    // has been given no data folder.
    Probe probe("?mode=crash");
    int code = probe.run([](Probe& p) {
      if (p.reports.wait("ready")) p.finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(probe.reports.count("ready"), 1u);
  }
}

TEST_F(WindowTest, MissingEntryPageFailsTheLoadWithAClearError) {
  REQUIRE_DISPLAY();
  // Holds the last 64 log lines in memory. It is attached to the window code's own logger before
  // the window opens, so the error cannot be missed.
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  auto logger = shell::log::get("shell::window");
  logger->sinks().push_back(ring);
  auto seen = [&] {
    for (const auto& line : ring->last_formatted())
      if (line.find("asset not found: /index.html") != std::string::npos) return true;
    return false;
  };
  Probe probe("?mode=crash", /*with_entry_page=*/false);
  bool found = false;
  int code = probe.run([&](Probe& p) {
    // The page never runs and so cannot report anything, which leaves the log as the sign to wait
    // for. 600 rounds of 100 ms give it a minute.
    for (int i = 0; i < 600 && !(found = seen()); ++i) std::this_thread::sleep_for(100ms);
    p.finish(0);
  });
  // The logger lives on after this test, so the sink added above is taken off again. By now the
  // run is over and the driver, which read from it, has been joined.
  logger->sinks().pop_back();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(found) << "no 'asset not found' error was logged";
  EXPECT_EQ(probe.reports.count("ready"), 0u);
}

// ---- print() into a PDF file (TILL_PRINT_TO_PDF) -------------------------------------------

struct PrintedPdf {
  std::string text;   // pdftotext
  std::string fonts;  // pdffonts
  int ink = 0;        // dark pixels of the first page at 72 dpi
};

// Prints the probe's frame into a PDF and reads it back with poppler's tools.
std::optional<PrintedPdf> print_frame_to_pdf(const std::filesystem::path& dir, bool face) {
  // One name for each variant, so both can be printed into the same folder without the second
  // replacing the first. The variable is set only around the run, and later tests open their
  // windows without it.
  const auto pdf = dir / (face ? "face.pdf" : "plain.pdf");
  ::setenv("TILL_PRINT_TO_PDF", pdf.c_str(), 1);
  std::optional<Json> printed;
  Probe probe(std::string("?mode=print&face=") + (face ? "1" : "0"));
  int code = probe.run([&](Probe& p) {
    // "printed" is sent once print() has returned to the page, for which up to two minutes are
    // allowed. It does not mean that the file is complete.
    if (!p.reports.wait("ready") || !(printed = p.reports.wait("printed", 0, 120s))) return;
    p.finish(0);
  });
  ::unsetenv("TILL_PRINT_TO_PDF");
  EXPECT_EQ(code, 0);
  if (!printed) return std::nullopt;
  PrintedPdf out;
  // Starts as a failure so that the loop runs at least once. It then allows 300 tries, 100 ms
  // apart, for the file to become readable.
  int rc = 1;
  // The file printer writes the PDF after the dialog closed; it is whole once pdftotext reads it.
  for (int i = 0; i < 300 && rc != 0; ++i) {
    out.text = capture("pdftotext '" + pdf.string() + "' - 2>/dev/null", &rc);
    if (rc != 0) std::this_thread::sleep_for(100ms);
  }
  if (rc != 0) return std::nullopt;
  out.fonts = capture("pdffonts '" + pdf.string() + "' 2>/dev/null");
  // -singlefile keeps the page number out of the name, so the result is "page.pgm". At 72 dpi the
  // 80 x 60 mm page is about 227 x 170 pixels.
  capture("pdftoppm -r 72 -f 1 -l 1 -gray -singlefile '" + pdf.string() + "' '" + (dir / "page").string() + "'", &rc);
  // The threshold leaves pure black and white and the negation makes the dark pixels 1, so the
  // mean times width and height is their number. On 38590 pixels a mean of 0.01 would be about
  // 386.
  const std::string mean = capture("convert '" + (dir / "page.pgm").string() + "' -threshold 50% -negate -format '%[fx:mean*w*h]' info: 2>/dev/null");
  // If convert printed nothing this gives 0, which fails the check for ink.
  out.ink = std::atoi(mean.c_str());
  return out;
}

TEST_F(WindowTest, PrintToPdfPrintsTheFrameThatAskedWithItsEmbeddedFace) {
  REQUIRE_DISPLAY();
  // Checked first, since a missing tool would otherwise look like a print that failed.
  for (const char* tool : {"pdftotext", "pdffonts", "pdftoppm", "convert"})
    ASSERT_TRUE(on_path(tool)) << tool << " is missing (scripts/setup installs poppler-utils and imagemagick)";
  ASSERT_TRUE(std::filesystem::exists(kEthiopicFont)) << kEthiopicFont << " is missing (npm ci in ui/)";
  TempDir work;
  auto with_face = print_frame_to_pdf(work.path(), true);
  ASSERT_TRUE(with_face) << "no readable PDF was printed";
  // The frame, not the page around it.
  EXPECT_NE(with_face->text.find("FRAMEONLY"), std::string::npos) << with_face->text;
  EXPECT_EQ(with_face->text.find("MAINPAGEONLY"), std::string::npos) << with_face->text;
  EXPECT_NE(with_face->text.find("ሰላም"), std::string::npos) << with_face->text;
  // Text can be extracted from a PDF even when nothing visible was drawn. Counting dark pixels
  // shows that the glyphs were really painted.
  EXPECT_GT(with_face->ink, 200);
  // The same page without the face: the Amharic falls back to a system font (fontconfig finds
  // Abyssinica SIL). With the face none is needed, so the embedded face drew it.
  auto plain = print_frame_to_pdf(work.path(), false);
  ASSERT_TRUE(plain) << "no readable PDF was printed without the face";
  EXPECT_NE(plain->text.find("ሰላም"), std::string::npos) << plain->text;
  EXPECT_NE(plain->fonts.find("Abyssinica"), std::string::npos) << plain->fonts;
  // The font lists of the two files are compared because the extracted text is the same with
  // either font and could not tell them apart.
  EXPECT_EQ(with_face->fonts.find("Abyssinica"), std::string::npos) << with_face->fonts;
  EXPECT_NE(with_face->fonts, plain->fonts);
}

// ---- a page's downloads (TILL_DOWNLOAD_DIR) ------------------------------------------------

std::optional<Json> run_downloads(const std::filesystem::path& folder) {
  ::setenv("TILL_DOWNLOAD_DIR", folder.c_str(), 1);
  std::optional<Json> got;
  Probe probe("?mode=download");
  int code = probe.run([&](Probe& p) {
    // The page sends one report after its third download has ended, so the whole sequence shares
    // this limit of two minutes.
    if ((got = p.reports.wait("downloads", 0, 120s))) p.finish(0);
  });
  ::unsetenv("TILL_DOWNLOAD_DIR");
  EXPECT_EQ(code, 0);
  return got;
}

TEST_F(WindowTest, DownloadsLandInTheDownloadFolderUnderFreeNames) {
  REQUIRE_DISPLAY();
  TempDir work;
  const auto folder = work.path() / "Downloads";
  std::filesystem::create_directories(folder);
  // A file from before the run takes the plain name. The page's two reports must then become (2)
  // and (3), and this one must keep its content.
  std::ofstream(folder / "report.xlsx") << "kept";
  auto got = run_downloads(folder);
  ASSERT_TRUE(got) << "the page heard no download end";
  ASSERT_TRUE(got->is_array() && got->size() == 3) << got->dump();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"report (2).xlsx", "first"}, {"report (3).xlsx", "second"}, {"hidden", "third"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Json& d = (*got)[i];
    // The default is false, so an event without an "ok" field fails here and is not read as a
    // success.
    ASSERT_EQ(d.value("ok", false), true) << d.dump();
    EXPECT_EQ(d.value("path", ""), (folder / want[i].first).string()) << d.dump();
    EXPECT_EQ(read_file(folder / want[i].first), want[i].second);
  }
  EXPECT_EQ(read_file(folder / "report.xlsx"), "kept");
  // The file that was there plus three downloads make four. A leftover partial file or an unused
  // reservation would raise the count.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 4u) << "nothing else is left in the folder";
}

TEST_F(WindowTest, ADownloadThatCannotBeSavedTellsThePageWhy) {
  REQUIRE_DISPLAY();
  TempDir work;
  const auto not_a_folder = work.path() / "Downloads";
  std::ofstream(not_a_folder) << "a file";
  auto got = run_downloads(not_a_folder);
  ASSERT_TRUE(got) << "the page heard no download end";
  ASSERT_TRUE(got->is_array() && got->size() == 3) << got->dump();
  for (const auto& d : *got) {
    // Here the default is true, the opposite of the expected value, so a missing field fails as
    // well.
    EXPECT_EQ(d.value("ok", true), false) << d.dump();
    EXPECT_NE(d.value("error", "").find(not_a_folder.string()), std::string::npos) << d.dump();
    EXPECT_FALSE(d.contains("path")) << d.dump();
  }
  EXPECT_EQ(read_file(not_a_folder), "a file");
}

// ---- storage across launches: two child processes on the same configuration folder ----------

// Whether a file below dir holds text (ASCII), as UTF-8 or as the UTF-16 that WebKit stores.
bool stored_below(const std::filesystem::path& dir, const std::string& text) {
  // Each ASCII character followed by a zero byte is its little-endian UTF-16 form. "ab" becomes
  // the four bytes a, 0, b, 0.
  std::string utf16;
  for (char c : text) utf16 += {c, '\0'};
  // Files can appear and vanish while WebKit is writing. An error ends the walk without an
  // exception and counts as "not found"; the caller polls, so it simply looks again.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string content = read_file(it->path());
    if (content.find(utf16) != std::string::npos || content.find(text) != std::string::npos) return true;
  }
  return false;
}

// Runs only as a child of LocalStoragePersistsAcrossLaunches.
TEST(WindowStorageChild, Run) {
  // All three variables come from the parent test. In an ordinary run of the whole program they
  // are missing and this test skips itself.
  const char* value = std::getenv("TILL_WINDOW_TEST_VALUE");
  const char* result = std::getenv("TILL_WINDOW_TEST_RESULT");
  if (!std::getenv("TILL_WINDOW_TEST_CHILD") || !value || !result)
    GTEST_SKIP() << "runs only as a child of WindowTest.LocalStoragePersistsAcrossLaunches";
  REQUIRE_DISPLAY();
  shell::log::set_level(spdlog::level::warn);
  Probe probe(std::string("?mode=storage&value=") + value);
  std::optional<Json> before;
  // WebKit writes localStorage to disk a moment after the page sets it, later on a loaded
  // machine: the launch ends once the value is in the storage folder, not before.
  bool on_disk = false;
  int code = probe.run([&](Probe& p) {
    if ((before = p.reports.wait("storage"))) {
      const std::filesystem::path config = std::getenv("TILL_CONFIG_DIR");
      // Up to 1200 looks with 50 ms between them, about a minute of waiting. The result is kept in
      // on_disk, so a timeout still ends the run cleanly and is reported as its own failure.
      for (int i = 0; i < 1200 && !(on_disk = stored_below(config, value)); ++i) std::this_thread::sleep_for(50ms);
      p.finish(0);
    }
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(before);
  EXPECT_TRUE(on_disk) << "localStorage never reached the configuration folder";
  // What the page found before it stored its own value. A failed check in this process makes it
  // exit with a non-zero code, which the parent tests before it reads this file.
  std::ofstream(result) << before->dump();
}

TEST_F(WindowTest, LocalStoragePersistsAcrossLaunches) {
  REQUIRE_DISPLAY();
  TempDir work;
  struct Launch {
    std::string value;
    Json local_before;
  };
  // Each launch expects what the one before it stored. The first finds nothing and writes
  // "first-3f9a"; the second must read exactly that before it writes its own value.
  const std::vector<Launch> launches = {{"first-3f9a", nullptr}, {"second-77c1", "first-3f9a"}};
  for (std::size_t i = 0; i < launches.size(); ++i) {
    const auto result = work.path() / ("result-" + std::to_string(i) + ".json");
    // Runs this same program again with only the child test selected. Real processes are needed:
    // within a single one, a value could survive in memory and never have been read from disk.
    Child child({"/proc/self/exe", "--gtest_filter=WindowStorageChild.Run"},
                {{"TILL_WINDOW_TEST_CHILD", "1"},
                 {"TILL_WINDOW_TEST_VALUE", launches[i].value},
                 {"TILL_WINDOW_TEST_RESULT", result.string()},
                 {"TILL_CONFIG_DIR", config_.path().string()}},
                work.path() / ("child-" + std::to_string(i) + ".log"));
    // Longer than the minute the child may spend waiting for its value to reach the disk, so a
    // slow child can still fail with its own message.
    auto status = child.wait(120s);
    ASSERT_TRUE(status) << "launch " << i << " did not end";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "launch " << i << ":\n"
        << read_file(work.path() / ("child-" + std::to_string(i) + ".log"));
    Json before = Json::parse(read_file(result));
    EXPECT_EQ(before["local"], launches[i].local_before) << "launch " << i;
    EXPECT_EQ(before["session"], nullptr) << "sessionStorage ends with the process";
  }
  struct stat st {};
  ASSERT_EQ(::stat((config_.path() / "webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
