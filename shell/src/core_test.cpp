/*
 * Tests the shell's core pieces one by one: argument readers, permission rules, command routing,
 * event delivery, embedded assets, the config folder and the state registry. Calls come from
 * make_call, whose second half is a future that receives the answer, so a routing test moves the
 * call into the dispatcher and then waits. Expected error texts are mostly compared whole, so a
 * change of wording in the shell shows up here. The fixtures are built in memory; only the config
 * folder test touches process-wide state, through environment variables.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/dispatcher.hpp"
#include "shell/events.hpp"
#include "shell/plugin.hpp"
#include "test_util.hpp"

using namespace shell;
using shell::testing::make_call;
using shell::testing::wait;

namespace {

// Compresses test data the way the asset table expects to find it. `n` goes in as the buffer's
// capacity and comes back as the number of bytes written, so the buffer is trimmed only after the
// call.
std::vector<std::uint8_t> brotli(const std::string& s) {
  std::size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::vector<std::uint8_t> out(n);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// Answers `say` with its own arguments and returns false for anything else, which the dispatcher
// turns into a "not found" rejection.
class EchoPlugin : public Plugin {
 public:
  std::string name() const override { return "echo"; }
  bool handle(App&, Invoke& call) override {
    if (call.cmd != "say") return false;
    call.resolve(call.args);
    return true;
  }
};

Context tiny_context() {
  Context c;
  c.identifier = "test.till";
  c.version = "1.2.3";
  // `shout` is a known command of echo but is left out of its default set, so a caller holding
  // only `echo:default` may run `say` and is refused `shout`.
  std::vector<Manifest> m = {{"echo", {"say", "shout"}, {"allow-say"}}, {"core:event", {"listen"}, {"allow-listen"}}};
  std::vector<Capability> caps = {{"main", {"main"}, true, {"echo:default", "core:event:default"}}};
  c.acl = Acl::resolve(m, caps).value();
  return c;
}

}  // namespace

TEST(Args, ReadersTakeExactTypes) {
  // One argument per kind of value, so that each reader can be tried on a fitting value and on a
  // near miss. `absent` is deliberately not among them.
  auto call = make_call("cmd", {{"s", "x"}, {"b", true}, {"n", 7}, {"one", 1}, {"nul", nullptr}, {"big", 70000},
                                {"neg", -1}, {"list", {"a", "b"}}, {"mixed", {"a", 2}}, {"f", 1.5}})
                  .first;
  EXPECT_EQ(args::text(call, "s").value(), "x");
  EXPECT_TRUE(args::boolean(call, "b").value());
  // Nothing is coerced: the integer 1 does not pass for true.
  EXPECT_EQ(args::boolean(call, "one").error(),
            "invalid args `one` for command `cmd`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(args::text(call, "n").error(),
            "invalid args `n` for command `cmd`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(args::text(call, "absent").error(),
            "invalid args `absent` for command `cmd`: command cmd missing required key absent");
  // The optional readers treat a missing key and an explicit null alike, as an empty optional
  // inside a successful result. The plain readers fail on a missing key.
  EXPECT_FALSE(args::opt_text(call, "absent").value().has_value());
  EXPECT_FALSE(args::opt_text(call, "nul").value().has_value());
  EXPECT_EQ(args::opt_u16(call, "n").value(), 7);
  EXPECT_FALSE(args::opt_u16(call, "nul").value().has_value());
  // 70000 is an integer but exceeds 65535, so it fails on range, while 1.5 below fails on type.
  EXPECT_NE(args::opt_u16(call, "big").error().find("expected u16"), std::string::npos);
  EXPECT_FALSE(args::opt_u16(call, "neg").ok());
  EXPECT_FALSE(args::opt_u16(call, "f").ok());
  // Two layers are unwrapped here: value() opens the Result and the arrow opens the optional.
  EXPECT_EQ(args::opt_text_list(call, "list").value()->size(), 2u);
  EXPECT_FALSE(args::opt_text_list(call, "mixed").ok());
  EXPECT_FALSE(args::opt_text_list(call, "absent").value().has_value());
  // The untyped reader hands a null through as a value, so only a key that is really missing is an
  // error.
  EXPECT_TRUE(args::value(call, "nul").value().is_null());
  EXPECT_FALSE(args::value(call, "absent").ok());
}

TEST(Acl, DefaultSetsDenyAndWindows) {
  // The set `core:default` contains another set, `core:q:default`, so allowing `x` below also
  // proves that nested sets are expanded. The permission `allow-b-c` stands for the command `b_c`:
  // dashes there, an underscore here.
  std::vector<Manifest> m = {{"p", {"a", "b_c", "d"}, {"allow-a", "allow-b-c"}}, {"core:q", {"x"}, {"allow-x"}},
                             {"core", {}, {"core:q:default"}}};
  // `a` is both allowed, through `p:default`, and denied by name. `d` is outside the default set
  // and is granted by name.
  std::vector<Capability> caps = {{"c", {"main"}, true, {"p:default", "p:allow-d", "p:deny-a", "core:default"}}};
  auto acl = Acl::resolve(m, caps);
  ASSERT_TRUE(acl.ok()) << acl.error();
  Caller main{"main", true, nullptr};
  EXPECT_FALSE(acl->allowed("p", "a", main));  // deny wins
  EXPECT_TRUE(acl->allowed("p", "b_c", main));
  EXPECT_TRUE(acl->allowed("p", "d", main));
  EXPECT_TRUE(acl->allowed("q", "x", main));  // core:q is addressed as plugin q
  // The same command is refused once the window label differs, and again when only the caller's
  // second field is false.
  EXPECT_FALSE(acl->allowed("p", "d", Caller{"other", true, nullptr}));
  EXPECT_FALSE(acl->allowed("p", "d", Caller{"main", false, nullptr}));
  // The manifests name four commands (a, b_c, d and x); 8 matches one allow and one deny
  // permission for each.
  EXPECT_EQ(acl->permission_count(), 8u);
  // A permission that no manifest knows makes the whole resolve fail instead of being skipped.
  EXPECT_FALSE(Acl::resolve(m, {{"c", {"main"}, true, {"p:allow-nope"}}}).ok());
}

TEST(Dispatcher, RoutesChecksAndRejects) {
  App app(tiny_context());
  app.add_plugin(std::make_unique<EchoPlugin>());
  Dispatcher d(app);
  // Returning false means "not mine" and leaves the reply untouched, so the dispatcher can still
  // reject the call.
  d.set_invoke_handler([](App&, Invoke& call) {
    if (call.cmd != "hello") return false;
    call.resolve("hi");
    return true;
  });
  struct Case {
    std::string cmd;
    Caller caller;
    bool ok;
    std::string text;
  };
  const Caller main{"main", true, nullptr};
  // The refusals depend on the order of checks. `plugin:echo` has no bar and is not found before
  // any permission is looked at, whereas the unregistered `ghost` is refused by the permission
  // check, which comes before the plugin lookup. Command names are case-sensitive.
  const std::vector<Case> cases = {
      {"hello", main, true, ""},
      {"HELLO", main, false, "command HELLO not found"},
      {"nope", main, false, "command nope not found"},
      {"plugin:echo|say", main, true, ""},
      {"plugin:echo|shout", main, false, "command plugin:echo|shout is not allowed for this window"},
      {"plugin:echo|say", Caller{"other", true, nullptr}, false,
       "command plugin:echo|say is not allowed for this window"},
      {"plugin:echo|say", Caller{"main", false, nullptr}, false,
       "command plugin:echo|say is not allowed for this window"},
      {"plugin:echo", main, false, "command plugin:echo not found"},
      {"plugin:ghost|say", main, false, "command plugin:ghost|say is not allowed for this window"},
  };
  for (const auto& c : cases) {
    // The call is moved away by dispatch, so the messages below use `c.cmd` and the answer arrives
    // through the future.
    auto [call, fut] = make_call(c.cmd, {{"x", 1}}, c.caller);
    d.dispatch(std::move(call));
    auto a = wait(fut);
    EXPECT_EQ(a.ok, c.ok) << c.cmd;
    if (!c.ok) {
      EXPECT_EQ(a.error, c.text) << c.cmd;
    }
  }
}

TEST(Events, NamesListenersAndDelivery) {
  for (std::string ok : {"lan://request", "a-b_c/d:e", "X9"}) EXPECT_TRUE(Events::valid_name(ok)) << ok;
  // The accented letter fails because its UTF-8 bytes lie outside the ASCII ranges that are
  // accepted.
  for (std::string bad : {"", "a b", "a.b", "évent", "a\"b"}) EXPECT_FALSE(Events::valid_name(bad)) << bad;

  struct Capture : Page {
    std::vector<std::string> got;
    bool post(const std::string& m) override {
      got.push_back(m);
      return true;
    }
  };
  auto page = std::make_shared<Capture>();
  Events events;
  // Events keeps only a weak pointer, so the local `page` is what keeps the page alive through
  // this test.
  events.attach(page);
  auto id = page->listen("lan://request");
  // This second listener must stay silent, which the count of one message below proves.
  page->listen("other");
  EXPECT_TRUE(events.emit("lan://request", {{"req_id", "r1"}}).ok());
  ASSERT_EQ(page->got.size(), 1u);
  auto msg = Json::parse(page->got[0]);
  EXPECT_EQ(msg["type"], "event");
  EXPECT_EQ(msg["event"], "lan://request");
  EXPECT_EQ(msg["id"], id);
  EXPECT_EQ(msg["payload"]["req_id"], "r1");
  EXPECT_FALSE(events.emit("bad name", nullptr).ok());
  EXPECT_TRUE(page->unlisten(id));
  EXPECT_TRUE(events.emit("lan://request", nullptr).ok());  // accepted though nobody listens
  // The count is unchanged: neither the refused name nor the event without a listener reached
  // post().
  EXPECT_EQ(page->got.size(), 1u);
}

TEST(Events, OneDeliveryGoesToTheWindowElseTheNewestListeningPage) {
  struct Tab : Page {
    // A page without a label plays a browser tab; the label "main" marks the till's own window.
    explicit Tab(std::string label = {}) : label_(std::move(label)) {}
    int got = 0;
    bool post(const std::string&) override {
      ++got;
      return true;
    }
    std::string window_label() const override { return label_; }
    std::string label_;
  };
  Events events;
  // A valid name that reaches nobody is a success holding false, unlike a bad name, which is an
  // error.
  EXPECT_EQ(events.emit_to_one("lan://request", nullptr).value(), false);  // nobody listens
  // `deaf` is attached last and so is the newest page, but it never listens and must be passed
  // over in favour of `newer`.
  auto older = std::make_shared<Tab>(), newer = std::make_shared<Tab>(), deaf = std::make_shared<Tab>();
  for (auto& t : {older, newer, deaf}) events.attach(t);
  older->listen("lan://request");
  newer->listen("lan://request");
  EXPECT_TRUE(events.emit_to_one("lan://request", nullptr).value());
  EXPECT_EQ(std::vector<int>({older->got, newer->got, deaf->got}), std::vector<int>({0, 1, 0}));
  // The till's own window goes first, however many tabs connected after it.
  auto window = std::make_shared<Tab>("main"), later = std::make_shared<Tab>();
  events.attach(window);
  events.attach(later);
  window->listen("lan://request");
  later->listen("lan://request");
  EXPECT_TRUE(events.emit_to_one("lan://request", nullptr).value());
  // The counters add up over the whole test: the 1 for `newer` is still the earlier delivery.
  EXPECT_EQ(std::vector<int>({window->got, later->got, newer->got}), std::vector<int>({1, 0, 1}));
  // With the window gone the newest listening page is `later`, so its counter moves next.
  events.detach(window.get());
  EXPECT_TRUE(events.emit_to_one("lan://request", nullptr).value());
  EXPECT_EQ(std::vector<int>({window->got, later->got, newer->got}), std::vector<int>({1, 1, 1}));
  EXPECT_FALSE(events.emit_to_one("bad name", nullptr).ok());
}

TEST(Assets, ServesWithFallbacksAndMime) {
  const std::string index = "<!doctype html><title>Kavrel Services</title>";
  const std::string js = "console.log('hi')";
  auto bi = brotli(index), bj = brotli(js), bl = brotli(std::string(300, 'x'));
  // The entries are built from pointers into bi, bj and bl, so those vectors must stay alive and
  // unchanged while the table is used. The last field is the size before compression.
  const Asset entries[] = {{"/index.html", bi.data(), bi.size(), index.size()},
                           {"/assets/app.js", bj.data(), bj.size(), js.size()},
                           {"/assets/logo.png", bl.data(), bl.size(), 300},
                           {"/about.html", bi.data(), bi.size(), index.size()},
                           {"/docs/index.html", bj.data(), bj.size(), js.size()}};
  AssetTable table(entries);
  struct Case {
    std::string path, key, mime;
  };
  // A query or fragment is cut off before the lookup. A path without an exact match is tried with
  // `.html`, as for `/about`, and with `/index.html`, as for `/docs`; other unknown routes get the
  // main page.
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/logo.png?v=10", "/assets/logo.png", "image/png"},
      {"/assets/logo.png#frag", "/assets/logo.png", "image/png"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/dashboard/settings/updates", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto r = table.serve(c.path);
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->mime, c.mime) << c.path;
  }
  EXPECT_EQ(table.serve("/assets/logo.png").value().body, std::string(300, 'x'));
  EXPECT_LT(bl.size(), 300u);  // stored compressed
  for (auto [k, m] : std::vector<std::pair<std::string, std::string>>{
           {"/a.css", "text/css; charset=utf-8"}, {"/a.svg", "image/svg+xml"}, {"/f.ttf", "font/ttf"},
           {"/x.unknownext", "application/octet-stream"}})
    EXPECT_EQ(AssetTable::mime_for(k), m);

  // This table holds only `/assets/app.js`, so even the last fallback, `/index.html`, has nothing
  // to serve.
  AssetTable no_index(std::span<const Asset>(entries + 1, 1));
  auto missing = no_index.serve("/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("asset not found: ", 0), 0u);

  // Bytes that are not a brotli stream must come back as a failed result.
  const std::uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk, 10).ok());
}

TEST(ConfigDir, OverrideThenXdgThenHome) {
  // The order matters because the override hides the other variables: it is checked first, then
  // removed before XDG_CONFIG_HOME can be seen. The override is used as it is, while the other two
  // get the identifier appended.
  setenv("TILL_CONFIG_DIR", "/tmp/override", 1);
  EXPECT_EQ(resolve_config_dir("id").value(), "/tmp/override");
  unsetenv("TILL_CONFIG_DIR");
  setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(resolve_config_dir("id").value(), "/tmp/xdg/id");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(resolve_config_dir("id").value(), "/home/u/.config/id");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(State, ManageOnceAndLookUp) {
  StateRegistry r;
  EXPECT_EQ(r.get<int>(), nullptr);
  EXPECT_TRUE(r.manage(std::make_shared<int>(4)));
  // The registry holds one value per type, so the second int is refused and the first, 4, stays in
  // place.
  EXPECT_FALSE(r.manage(std::make_shared<int>(5)));
  EXPECT_EQ(*r.get<int>(), 4);
}
