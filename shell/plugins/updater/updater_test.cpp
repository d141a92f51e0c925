// The updater against a real devcloud: check, download with progress, signature check,
// install into a temporary install root, and the relaunch of the switched version.
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <map>
#include <sstream>

#include "http_client.hpp"
#include "shell/log.hpp"
#include "shell/process.hpp"
#include "testing/helpers.hpp"
#include "testing/till_harness.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using namespace updater::testing;

// Used both as the onEvent argument and as the name the test page listens on in till(). The two
// must match, or payloads() would hold none of the plugin's events.
const std::string kEvent = "updater://download/1";

// ROOT/versions/0.6.13/kavrel-till and ROOT/current -> versions/0.6.13.
fs::path make_root(const fs::path& where) {
  fs::path root = where / "install";
  fs::create_directories(root / "versions" / "0.6.13");
  write_file(root / "versions" / "0.6.13" / "kavrel-till", "#!/bin/sh\nexit 0\n");
  fs::permissions(root / "versions" / "0.6.13" / "kavrel-till", fs::perms::owner_all);
  // The link target is relative to the root, in the form the tests expect read_symlink to return,
  // so "versions/0.6.13" compares equal whatever temporary directory holds the root.
  fs::create_symlink("versions/0.6.13", root / "current");
  return root;
}

// Every entry under root with its link target or contents: equal snapshots, nothing changed.
std::string snapshot(const fs::path& root) {
  // Directory iteration has no fixed order. The map sorts by relative path, so two snapshots of an
  // unchanged tree give the same string.
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    // The symlink test must come first: is_regular_file follows links, so a link to a file would
    // otherwise be recorded by the contents of its target. The iterator does not descend into
    // linked directories, so the tree behind "current" is walked once, under versions.
    if (it->is_symlink()) entries[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) entries[rel] = read_file(it->path());
    else entries[rel] = "dir";
  }
  std::string out;
  for (const auto& [k, v] : entries) out += k + ": " + v + "\n";
  return out;
}

// Sends one request to a service's control address and returns the parsed JSON answer. A null body
// is sent as an empty one, which the GET and DELETE calls use. A transport error or a status of
// 300 and above throws, so a failed preparation ends the test instead of letting it go on with
// wrong data.
Json post(const std::string& url, const Json& body, const std::string& method = "POST") {
  auto u = updater::http::parse_url(url);
  updater::http::Request r;
  r.method = method;
  r.url = *u;
  r.body = body.is_null() ? "" : body.dump();
  auto res = updater::http::fetch(r);
  if (!res) throw std::runtime_error(res.error());
  if (res->status >= 300) throw std::runtime_error("HTTP " + std::to_string(res->status) + " " + res->body);
  return Json::parse(res->body);
}

// One release as publish() sends it. The version here is what the service offers; the package
// bytes and signature are set separately, so a test can combine parts that do not belong together.
struct Release {
  std::string version = "0.7.0";
  std::string package;    // bytes served
  std::string signature;  // .minisig text as published
  std::optional<std::size_t> truncate_at;
  // Defaults to the machine running the test, so that check finds the release; a test sets another
  // value to get a release that must not be offered.
  std::string arch = updater::arch_name();
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Declared first because cloud and key work in folders below it: members are built in this order
  // and destroyed in reverse, so dir outlives both.
  TempDir dir;
  Devcloud cloud{dir.path / "cloud"};
  KeyPair key{dir.path / "key"};

  void publish(const Release& r) {
    // Package and signature travel as base64 because JSON strings cannot carry arbitrary bytes.
    // The decoded signature is the text of the .minisig file.
    Json body = {{"target", "linux"},
                 {"arch", r.arch},
                 {"version", r.version},
                 {"notes", "Faster printing"},
                 {"pub_date", "2026-12-01T10:00:00Z"},
                 {"signature", base64(r.signature)},
                 {"package_base64", base64(r.package)}};
    if (r.truncate_at) body["truncate_at"] = *r.truncate_at;
    post(cloud.base + "/__dev/updates", body);
  }

  Release signed_release(const std::string& version, bool legacy = false) {
    Release r;
    r.version = version;
    // The bytes served are read from the very file that is signed below, so package and signature
    // match until a test changes one of them.
    auto pkg = make_package(dir.path, version, "echo \"$0 $*\" > \"$(dirname \"$0\")/ran\"\n");
    r.package = read_file(pkg);
    r.signature = key.sign(pkg, legacy);
    return r;
  }

  // Builds a fresh application for each call, with the fixture's public key, so packages signed by
  // key are accepted. The version is only what the till claims to run: till(root, "0.8.0") works
  // on a root that holds just 0.6.13, which is how the downgrade cases are made.
  std::unique_ptr<Till> till(const fs::path& root, const std::string& version = "0.6.13",
                             updater::Options options = {}) {
    options.install_root = root;
    auto t = std::make_unique<Till>(till_context(cloud.base, key.pubkey, version), std::move(options));
    // Listening starts before any command is sent, so the Started event cannot be missed.
    t->page->listen(kEvent);
    return t;
  }

  // Runs the two steps a page would: check, then download_and_install with the rid that check
  // returned. An error from check comes back unchanged and a null answer becomes an error, so a
  // failed result alone does not tell which step refused; callers compare the text as well.
  static shell::Result<Json> install(Till& t) {
    auto found = t.call("check", {{"allowDowngrades", true}, {"timeout", 30000}});
    if (!found) return found;
    if (found->is_null()) return shell::err("nothing offered");
    return t.call("download_and_install", {{"rid", (*found)["rid"]}, {"onEvent", kEvent}});
  }

  static bool no_staging(const fs::path& root) {
    // rfind with position 0 can match only at the start, so this is a prefix test. Only direct
    // children of the root are looked at.
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().rfind(".staging", 0) == 0) return false;
    return true;
  }
};

TEST_F(UpdaterTest, CheckAsksForThisPlatformAndAnswersTheOffer) {
  publish(signed_release("0.7.0"));
  auto root = make_root(dir.path);
  auto t = till(root);
  auto found = t->call("check", {{"headers", Json::array({Json::array({"x-device-token", "tok-123"})})},
                                 {"allowDowngrades", true},
                                 {"timeout", 30000}});
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->is_object()) << found->dump();
  EXPECT_TRUE((*found)["rid"].is_number_unsigned());
  EXPECT_EQ((*found)["currentVersion"], "0.6.13");
  EXPECT_EQ((*found)["version"], "0.7.0");
  EXPECT_EQ((*found)["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ((*found)["body"], "Faster printing");
  EXPECT_EQ((*found)["rawJson"]["version"], "0.7.0");
  std::vector<std::string> keys;
  for (const auto& [k, v] : found->items()) keys.push_back(k);
  // The order is compared too, and it is not alphabetical, so Json has to keep keys in the order
  // they were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));

  auto log = post(cloud.base + "/__dev/log", nullptr, "GET");
  bool seen = false;
  for (const auto& e : log["entries"]) {
    // The expected path shows the filled placeholders: target, processor, then the version the
    // till runs (0.6.13), not the one offered.
    if (e["path"] != std::string("/api/updates/desktop/linux/") + updater::arch_name() + "/0.6.13") continue;
    seen = true;
    EXPECT_TRUE(e["headers"].contains("x-device-token")) << e.dump();
  }
  // Without this the test would pass when no logged request matched the path, because the loop
  // would then check nothing.
  EXPECT_TRUE(seen) << log.dump();
}

TEST_F(UpdaterTest, CheckAnswersNullWhenNothingIsOffered) {
  auto root = make_root(dir.path);
  // No release at all; then one for another architecture; then the running version itself; then
  // an older one without allowDowngrades.
  EXPECT_EQ(*till(root)->call("check", Json::object()), Json(nullptr));
  Release other = signed_release("0.7.0");
  other.arch = "sparc64";
  publish(other);
  EXPECT_EQ(*till(root)->call("check", Json::object()), Json(nullptr));
  publish(signed_release("0.7.0"));
  // The till claims the version that is on offer, so there is nothing newer to report.
  EXPECT_EQ(*till(root, "0.7.0")->call("check", Json::object()), Json(nullptr));
  EXPECT_EQ(*till(root, "0.8.0")->call("check", {{"allowDowngrades", false}}), Json(nullptr));
  // Same release and same running version as the call before; only the flag differs. The offer
  // found here shows that the null above came from allowDowngrades and not from a missing release.
  auto downgrade = till(root, "0.8.0")->call("check", {{"allowDowngrades", true}});
  ASSERT_TRUE(downgrade && downgrade->is_object());
  EXPECT_EQ((*downgrade)["version"], "0.7.0");
}

TEST_F(UpdaterTest, CheckRefusesBadArgumentsAndReportsAnUnreachableService) {
  auto root = make_root(dir.path);
  auto t = till(root);
  // Each pair holds bad arguments and the name the error must blame: a header list that is no
  // array, a pair with one element, a number for a bool, text for a number, and a timeout of zero.
  for (const auto& [args, key] : std::vector<std::pair<Json, std::string>>{
           {{{"headers", "x"}}, "headers"},
           {{{"headers", Json::array({Json::array({"a"})})}}, "headers"},
           {{{"allowDowngrades", 1}}, "allowDowngrades"},
           {{{"timeout", "30"}}, "timeout"},
           {{{"timeout", 0}}, "timeout"}}) {
    auto r = t->call("check", args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error().rfind("invalid args `" + key + "` for command `check`", 0), 0u) << r.error();
  }
  // The value contains a line break followed by what would be a second header line, "x-b: 1". It
  // must be refused, since sent as it stands it would add a header to the request.
  auto bad_header = t->call("check", {{"headers", Json::array({Json::array({"x-a", "v\r\nx-b: 1"})})}});
  EXPECT_FALSE(bad_header);
  // Nothing normally listens on port 1 of the loopback address, so the connection fails quickly;
  // the timeout of 5000 ms limits the wait if it does not.
  Till away(till_context("http://127.0.0.1:1", key.pubkey, "0.6.13"), {});
  auto r = away.call("check", {{"timeout", 5000}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not be reached"), std::string::npos) << r.error();
}

// An answer nested past the limit is refused before anything is built from it; the next check,
// answered as usual, finds the release.
TEST_F(UpdaterTest, ADeeplyNestedAnswerIsRefusedAndTheNextCheckFindsTheRelease) {
  publish(signed_release("0.7.0"));
  auto root = make_root(dir.path);
  auto t = till(root);
  // Far beyond the 128 levels named in the expected error, so the brackets and not some other part
  // of the answer cause the refusal.
  const int n = 1000;
  updater::http::Request fault;
  fault.method = "POST";
  fault.url = *updater::http::parse_url(cloud.base + "/__dev/faults");
  // The fault replaces the answer of a single GET ("times":1), so the second check reaches the
  // published release again. It names 0.8.0 while the release is 0.7.0, so the version found at
  // the end tells which answer was used.
  fault.body = R"({"mode":"status","status":200,"method":"GET","path":"/api/updates/**","times":1,)"
               R"("body":{"version":"0.8.0","url":"/p.tar.gz","extra":)" +
               std::string(n, '[') + std::string(n, ']') + "}}";
  auto added = updater::http::fetch(fault);
  ASSERT_TRUE(added) << added.error();
  // A fault that was not registered would leave the first check with the normal answer, so the
  // preparation is verified before going on.
  ASSERT_EQ(added->status, 201) << added->body;

  auto refused = t->call("check", {{"allowDowngrades", true}, {"timeout", 30000}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update service's answer is not an update description: "
                             "JSON is nested too deeply (more than 128 levels)");
  auto found = t->call("check", {{"allowDowngrades", true}, {"timeout", 30000}});
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->is_object()) << found->dump();
  EXPECT_EQ((*found)["version"], "0.7.0");
}

TEST_F(UpdaterTest, InstallsASignedPackageBesideTheRunningVersion) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // Each round ends with 0.8.0 published. Left in place, that release would still be there when
    // the next round expects to be offered 0.7.0.
    post(cloud.base + "/__dev/updates", nullptr, "DELETE");
    Release r = signed_release("0.7.0", legacy);
    publish(r);
    // Every round gets its own root, so both signature kinds start from an installation holding
    // only 0.6.13.
    TempDir where;
    auto root = make_root(where.path);
    auto t = till(root);
    auto done = install(*t);
    ASSERT_TRUE(done) << done.error();

    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.7.0");
    EXPECT_EQ(fs::read_symlink(root / "previous"), "versions/0.6.13");
    EXPECT_EQ(read_file(root / "versions" / "0.7.0" / "VERSION"), "0.7.0\n");
    EXPECT_EQ(::access((root / "versions" / "0.7.0" / "kavrel-till").c_str(), X_OK), 0);
    EXPECT_TRUE(fs::exists(root / "versions" / "0.6.13" / "kavrel-till"));
    EXPECT_TRUE(no_staging(root));
    auto target = t->app.state().get<shell::RestartTarget>();
    ASSERT_TRUE(target);
    // The restart target is the path inside the version folder, not the one through the "current"
    // link.
    EXPECT_EQ(target->get(), root / "versions" / "0.7.0" / "kavrel-till");

    // Started with the length, pieces adding up to it, then Finished, in that order.
    auto events = t->page->payloads();
    // The least possible sequence is Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", r.package.size()}}}}));
    EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
    std::size_t sum = 0;
    // Visits what lies between the first and the last event: with five events, indexes 1 to 3.
    // Their lengths must add up to the package size, so no piece is reported twice or left out.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(sum, r.package.size());

    // The next update keeps 0.7.0 as the previous version and drops 0.6.13.
    publish(signed_release("0.8.0", legacy));
    // A new till that claims 0.7.0 stands for the program after its restart; its running version
    // is the one that becomes "previous".
    auto next = till(root, "0.7.0");
    auto again = install(*next);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.8.0");
    EXPECT_EQ(fs::read_symlink(root / "previous"), "versions/0.7.0");
    EXPECT_FALSE(fs::exists(root / "versions" / "0.6.13"));
  }
}

TEST_F(UpdaterTest, RefusesBadPackagesAndInstallsNothing) {
  KeyPair stranger(dir.path / "stranger");
  auto pkg = make_package(dir.path, "0.7.0", "exit 0\n");
  std::string good = read_file(pkg);
  std::string good_sig = key.sign(pkg);
  std::string tampered = good;
  // Flips one bit in the middle byte. The length stays the same, so only the signature check can
  // tell the two packages apart before unpacking.
  tampered[tampered.size() / 2] ^= 0x20;
  std::string edited_comment = good_sig;
  // The searched text is 18 characters long, so the replacement starts at the first character of
  // the comment. The leading newline matters: the file's first line starts with "untrusted
  // comment: ", which contains the same words. The package's own signature is left intact, so the
  // refusal has to come from the check of the trusted comment.
  edited_comment.replace(edited_comment.find("\ntrusted comment: ") + 18, 5, "EVIL ");
  fs::path empty_tree = dir.path / "no-program";
  fs::create_directories(empty_tree);
  write_file(empty_tree / "README", "nothing to run\n");
  run({"tar", "-czf", (dir.path / "noprog.tar.gz").string(), "-C", empty_tree.string(), "README"});
  std::string no_program = read_file(dir.path / "noprog.tar.gz");
  // This archive and the junk file below are signed with the right key, so they get past the
  // signature check and must be refused for their contents.
  std::string no_program_sig = key.sign(dir.path / "noprog.tar.gz");
  write_file(dir.path / "junk.bin", "this is not an archive");
  std::string junk_sig = key.sign(dir.path / "junk.bin");

  // One way an update can go wrong. An empty truncate_at serves the whole package, an empty
  // free_space leaves the real disk query in use, and why is a part of the expected error text.
  struct Case {
    std::string name;
    std::string package;
    std::string signature;
    std::optional<std::size_t> truncate_at;
    std::optional<std::uint64_t> free_space;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"tampered package", tampered, good_sig, {}, {}, "does not match its signature"},
      {"signed with another key", good, stranger.sign(pkg), {}, {}, "signed with another key"},
      {"missing signature", good, "", {}, {}, "The update has no signature"},
      {"edited trusted comment", good, edited_comment, {}, {}, "trusted comment does not match"},
      {"truncated download", good, good_sig, good.size() / 2, {}, "The download was cut off"},
      {"full disk", good, good_sig, {}, 4096, "Not enough disk space"},
      {"no program inside", no_program, no_program_sig, {}, {}, "holds no program kavrel-till"},
      {"not an archive", "this is not an archive", junk_sig, {}, {}, "could not be unpacked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    post(cloud.base + "/__dev/updates", nullptr, "DELETE");
    Release r;
    r.package = c.package;
    r.signature = c.signature;
    r.truncate_at = c.truncate_at;
    publish(r);
    TempDir where;
    auto root = make_root(where.path);
    auto before = snapshot(root);
    updater::Options options;
    // Replaces the file system query with a fixed number, so a full disk can be tested without
    // filling one.
    if (c.free_space) options.free_space = [n = *c.free_space](const fs::path&) { return shell::Result<std::uint64_t>(n); };
    auto t = till(root, "0.6.13", options);
    auto r2 = install(*t);
    ASSERT_FALSE(r2);
    // Comparing the reason keeps a case from passing because something else failed, such as the
    // check before the download.
    EXPECT_NE(r2.error().find(c.why), std::string::npos) << r2.error();
    EXPECT_EQ(snapshot(root), before);
    auto target = t->app.state().get<shell::RestartTarget>();
    // Either no target was registered or it is empty; in both cases a restart is not pointed at
    // the refused version.
    EXPECT_TRUE(!target || target->get().empty());
  }
}

TEST_F(UpdaterTest, AWrongBuildKeyOrAnUnknownUpdateInstallsNothing) {
  publish(signed_release("0.7.0"));
  auto root = make_root(dir.path);
  auto before = snapshot(root);
  updater::Options options;
  options.install_root = root;
  Till keyless(till_context(cloud.base, "", "0.6.13"), options);
  auto r = install(keyless);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), updater::kUpdatesOff);
  auto t = till(root);
  // This till has made no check, so it has handed out no rid and 999 cannot be known.
  auto unknown = t->call("download_and_install", {{"rid", 999}, {"onEvent", kEvent}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no longer known"), std::string::npos);
  // The rid is unknown here as well, yet the error must name onEvent: arguments are validated
  // before the update is looked up.
  auto bad_event = t->call("download_and_install", {{"rid", 1}, {"onEvent", "no spaces allowed"}});
  ASSERT_FALSE(bad_event);
  EXPECT_EQ(bad_event.error().rfind("invalid args `onEvent`", 0), 0u) << bad_event.error();
  EXPECT_EQ(snapshot(root), before);
}

// A build without a key has updates off: it says so at start and on asking, asks the service
// nothing, and downloads nothing even for an update id it is handed.
TEST_F(UpdaterTest, ABuildWithoutAKeyHasUpdatesOffAndSendsNothing) {
  publish(signed_release("0.7.0"));
  auto root = make_root(dir.path);
  auto before = snapshot(root);
  auto requests = [&] { return post(cloud.base + "/__dev/log", nullptr, "GET")["entries"].size(); };
  // Counted after publishing, so the fixture's own request does not show up as a difference at the
  // end.
  const std::size_t at_start = requests();

  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  shell::log::get("app_lib")->sinks().push_back(sink);
  updater::Options options;
  options.install_root = root;
  // One build has no key and the other has a key that is present but cannot be used; both must
  // turn updates off, each with its own reason.
  for (const std::string& build_key : {std::string(), std::string("bm90IGEga2V5")}) {
    SCOPED_TRACE(build_key.empty() ? "no key" : "unreadable key");
    Till keyless(till_context(cloud.base, build_key, "0.6.13"), options);
    ASSERT_TRUE(keyless.updater->setup(keyless.app));
    auto status = keyless.call("status", Json::object());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["enabled"], false);
    const std::string reason = (*status)["reason"].get<std::string>();
    if (build_key.empty()) EXPECT_EQ(reason, updater::kUpdatesOff);
    else EXPECT_EQ(reason.rfind("Updates are off in this build: the update key cannot be read", 0), 0u) << reason;
    // The log text adds up over both rounds. The two reasons differ after the colon, so the line
    // written in the first round cannot satisfy the second.
    EXPECT_NE(logged.str().find(reason), std::string::npos) << logged.str();
    auto check = keyless.call("check", {{"allowDowngrades", true}});
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), reason);
    // No update was ever offered to this till, but the answer must be the missing key and not an
    // unknown rid, so the key is tested first.
    auto download = keyless.call("download_and_install", {{"rid", 1}, {"onEvent", kEvent}});
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error(), reason);
  }
  shell::log::get("app_lib")->sinks().pop_back();
  EXPECT_EQ(requests(), at_start) << "a keyless build asked the update service";
  EXPECT_EQ(snapshot(root), before);

  auto keyed = till(root);
  ASSERT_TRUE(keyed->updater->setup(keyed->app));
  EXPECT_EQ(*keyed->call("status", Json::object()), Json({{"enabled", true}, {"reason", nullptr}}));
}

// Two HTTPS origins on loopback (an update service and a package host), trusted through
// SSL_CERT_FILE, each request logged with its headers.
class TlsService {
 public:
  // The steps depend on each other: the certificate must exist before the service is started with
  // it, and the service must have written its ports before the two origins can be put together.
  explicit TlsService(const fs::path& work) : work_(work) {
    fs::create_directories(work / "packages");
    const fs::path cert = work / "cert.pem", key = work / "key.pem";
    if (run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
             "subjectAltName=DNS:localhost,IP:127.0.0.1"},
            {}, work / "openssl.out") != 0)
      throw std::runtime_error("openssl req failed");
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    const fs::path port_file = work / "ports.json";
    node_ = std::make_unique<NodeProcess>(
        TLS_SERVICE_JS, fs::path(),
        std::vector<std::string>{"CERT=" + cert.string(), "KEY=" + key.string(), "PORT_FILE=" + port_file.string(),
                                 "LOG_FILE=" + log_file().string(), "OFFER_FILE=" + (work / "offer.json").string(),
                                 "PACKAGES=" + (work / "packages").string()},
        work / "service.out", port_file);
    auto ports = Json::parse(read_file(port_file));
    // The origins differ in host name as well as in port. Neither ends in a slash, so paths are
    // appended as "/...".
    service = "https://127.0.0.1:" + std::to_string(ports["service"].get<int>());
    cdn = "https://localhost:" + std::to_string(ports["cdn"].get<int>());
  }
  // The variable holds for the whole process; left set, it would point later tests at a
  // certificate file in this test's temporary directory.
  ~TlsService() { ::unsetenv("SSL_CERT_FILE"); }
  // Destroying a copy would unset SSL_CERT_FILE while the first object was still in use.
  TlsService(const TlsService&) = delete;
  TlsService& operator=(const TlsService&) = delete;

  fs::path log_file() const { return work_ / "requests.jsonl"; }
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::istringstream lines(read_file(log_file()));
    for (std::string l; std::getline(lines, l);)
      if (!l.empty()) out.push_back(Json::parse(l));
    return out;
  }
  // Called before each case so that requests() returns only what that case caused.
  void clear_log() const { fs::remove(log_file()); }
  // The offer of the update service; {{cdn}} and {{service}} stand for the two origins.
  void offer(const std::string& url, const std::string& signature) const {
    // Replaces the whole offer. The version is fixed at 0.7.0, which is therefore the version the
    // tests expect to be installed.
    write_file(work_ / "offer.json",
               Json{{"version", "0.7.0"}, {"url", url}, {"signature", base64(signature)}, {"notes", "n"}}.dump());
  }
  void package(const std::string& name, const std::string& bytes) const { write_file(work_ / "packages" / name, bytes); }

  std::string service, cdn;

 private:
  fs::path work_;
  std::unique_ptr<NodeProcess> node_;
};

// The package may lie elsewhere and be reached through redirects; the device token goes to the
// update service's origin only, and the package still has to match its signature.
TEST_F(UpdaterTest, RedirectsAreFollowedToHttpsAndTheTokenStaysWithTheUpdateService) {
  TlsService tls(dir.path / "tls");
  auto pkg = make_package(dir.path, "0.7.0", "exit 0\n");
  const std::string good = read_file(pkg), sig = key.sign(pkg);
  std::string changed = good;
  changed[changed.size() / 2] ^= 0x20;
  tls.package("good.tar.gz", good);
  tls.package("changed.tar.gz", changed);
  const Json token = Json::array({Json::array({"x-device-token", "tok-secret-7"})});

  struct Case {
    std::string name;
    std::string url;  // the offer's package address
    std::string why;  // empty: installed
    // Requests other than the check, counting each redirect answered and the package itself. Five
    // redirects make 6. With six redirects it is also 6: the sixth answer asks for one hop too
    // many, and that request must not be sent. A redirect to plain http stops after 1.
    std::size_t package_requests;
  };
  const std::vector<Case> cases = {
      {"package on the service", "/hop/0/good.tar.gz", "", 1},
      {"CDN, five redirects", "{{cdn}}/hop/5/good.tar.gz", "", 6},
      {"service redirects to the CDN", "/to/cdn/2/good.tar.gz", "", 4},
      {"CDN redirects back to the service", "{{cdn}}/to/service/1/good.tar.gz", "", 3},
      {"six redirects", "{{cdn}}/hop/6/good.tar.gz", "redirected more than 5 times", 6},
      {"endless redirects", "{{cdn}}/loop", "redirected more than 5 times", 6},
      {"redirect to plain http", "{{cdn}}/to/plain/0/good.tar.gz", "address without HTTPS", 1},
      {"redirect without a place", "{{cdn}}/nowhere", "without saying where to", 1},
      {"changed package behind a redirect", "{{cdn}}/hop/2/changed.tar.gz", "does not match its signature", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls.offer(c.url, sig);
    tls.clear_log();
    TempDir where;
    auto root = make_root(where.path);
    auto before = snapshot(root);
    updater::Options options;
    options.install_root = root;
    // Built directly because till() always points at the devcloud, while this test needs the HTTPS
    // service.
    Till t(till_context(tls.service, key.pubkey, "0.6.13"), options);
    t.page->listen(kEvent);
    auto found = t.call("check", {{"headers", token}, {"allowDowngrades", true}, {"timeout", 30000}});
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->is_object()) << found->dump();
    auto done = t.call("download_and_install", {{"rid", (*found)["rid"]}, {"onEvent", kEvent}});
    if (c.why.empty()) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.7.0");
    } else {
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().find(c.why), std::string::npos) << done.error();
      EXPECT_EQ(snapshot(root), before);
    }
    std::size_t package_requests = 0;
    for (const auto& r : tls.requests()) {
      const bool check = r["path"].get<std::string>().rfind("/api/updates/", 0) == 0;
      if (!check) ++package_requests;
      // Holds for package requests too: when the CDN redirects back to the service, the token must
      // be there again, so it is decided for each address and not dropped for good at the first
      // foreign host. The default of "" turns a missing header into a failed comparison instead of
      // an exception.
      if (r["origin"] == "service") EXPECT_EQ(r["headers"].value("x-device-token", ""), "tok-secret-7") << r.dump();
      else EXPECT_FALSE(r["headers"].contains("x-device-token")) << "the token went to " << r.dump();
    }
    EXPECT_EQ(package_requests, c.package_requests);
  }
}

// The banner and the updates page may both start an install; the second is refused while the
// first runs, and the first still finishes.
TEST_F(UpdaterTest, OneInstallAtATime) {
  TlsService tls(dir.path / "tls");
  auto pkg = make_package(dir.path, "0.7.0", "exit 0\n");
  tls.package("good.tar.gz", read_file(pkg));
  tls.offer("/hold/good.tar.gz", key.sign(pkg));
  auto root = make_root(dir.path);
  updater::Options options;
  options.install_root = root;
  Till t(till_context(tls.service, key.pubkey, "0.6.13"), options);
  t.page->listen(kEvent);
  // Two checks on the same till give two updates, one for each page, so the refusals below come
  // from the running install and not from a reused rid.
  auto banner = t.call("check", {{"allowDowngrades", true}});
  auto page = t.call("check", {{"allowDowngrades", true}});
  ASSERT_TRUE(banner && banner->is_object() && page && page->is_object());

  auto first = t.begin("download_and_install", {{"rid", (*banner)["rid"]}, {"onEvent", kEvent}});
  // Waits until the first download is under way (its first piece has arrived).
  auto progressing = [&] {
    for (const auto& e : t.page->payloads())
      if (e.value("event", "") == "Progress") return true;
    return false;
  };
  // Polls every 20 ms. It also stops when the install ends early; otherwise a download that failed
  // before its first piece would keep this loop running forever. The assertion after it tells the
  // two endings apart.
  while (!progressing() && first.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  ASSERT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the held download ended early";
  // Nothing was downloaded for this rid, so plain install would fail anyway; the exact text shows
  // that the running install is what refuses it.
  for (const char* cmd : {"download_and_install", "download", "install"}) {
    auto second = t.call(cmd, {{"rid", (*page)["rid"]}, {"onEvent", kEvent}});
    ASSERT_FALSE(second) << cmd;
    EXPECT_EQ(second.error(), updater::kInstallRunning);
  }
  updater::http::Request release;
  release.url = *updater::http::parse_url(tls.service + "/release");
  // Has to come before first.get(), which would otherwise wait for a package the service is still
  // holding back.
  ASSERT_TRUE(updater::http::fetch(release));
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.7.0");
  // Free again once it ended: the page's own update is simply already installed now.
  auto after = t.call("download_and_install", {{"rid", (*page)["rid"]}, {"onEvent", kEvent}});
  ASSERT_FALSE(after);
  EXPECT_NE(after.error(), updater::kInstallRunning);
}

TEST_F(UpdaterTest, DownloadThenInstallDoTheTwoHalves) {
  publish(signed_release("0.7.0"));
  auto root = make_root(dir.path);
  auto t = till(root);
  auto found = t->call("check", Json::object());
  ASSERT_TRUE(found && found->is_object());
  // Nothing has been downloaded yet, so there is nothing to install. The refusal must not use up
  // the rid, since the same one is downloaded and installed below.
  auto early = t->call("install", {{"rid", (*found)["rid"]}});
  EXPECT_FALSE(early);
  ASSERT_TRUE(t->call("download", {{"rid", (*found)["rid"]}, {"onEvent", kEvent}}));
  // The download alone leaves the starting version as it was; only install switches the link.
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.13");
  ASSERT_TRUE(t->call("install", {{"rid", (*found)["rid"]}}));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.7.0");
}

TEST_F(UpdaterTest, RestartStartsTheSwitchedVersionAfterReleasingTheInstance) {
  Release r;
  // The script finds the out folder from its own path: from install/versions/0.7.0 three steps up
  // lead to the test directory, then into out. It writes its path and arguments, then the contents
  // of "released"; if that file did not exist yet, the second line would be missing and the
  // comparison below would fail.
  auto pkg = make_package(dir.path, "0.7.0",
                          "out=\"$(dirname \"$0\")/../../../out\"\n"
                          "{ echo \"$0 $*\"; cat \"$out/released\"; } > \"$out/relaunched\"\n");
  r.package = read_file(pkg);
  r.signature = key.sign(pkg);
  publish(r);
  auto root = make_root(dir.path);
  fs::create_directories(dir.path / "out");
  // The restart is tried in a separate program, so the process that gets relaunched is not the
  // test itself.
  int code = run({UPDATER_PROBE, cloud.base, key.pubkey, root.string(), (dir.path / "out").string()});
  EXPECT_EQ(code, 0);
  auto ran = read_file(dir.path / "out" / "relaunched");
  EXPECT_EQ(ran, (root / "versions" / "0.7.0" / "kavrel-till").string() + " --after-update\nreleased\n");
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.7.0");
}

}  // namespace
