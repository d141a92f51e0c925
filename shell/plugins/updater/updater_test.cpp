// The updater against a real devcloud: check, download with progress, signature check,
// install into a temporary install root, and the relaunch of the switched version.
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <map>

#include "http_client.hpp"
#include "shell/process.hpp"
#include "testing/helpers.hpp"
#include "testing/till_harness.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using namespace updater::testing;

const std::string kEvent = "updater://download/1";

// ROOT/versions/0.6.13/kavrel-till and ROOT/current -> versions/0.6.13.
fs::path make_root(const fs::path& where) {
  fs::path root = where / "install";
  fs::create_directories(root / "versions" / "0.6.13");
  write_file(root / "versions" / "0.6.13" / "kavrel-till", "#!/bin/sh\nexit 0\n");
  fs::permissions(root / "versions" / "0.6.13" / "kavrel-till", fs::perms::owner_all);
  fs::create_symlink("versions/0.6.13", root / "current");
  return root;
}

// Every entry under root with its link target or contents: equal snapshots, nothing changed.
std::string snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) entries[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) entries[rel] = read_file(it->path());
    else entries[rel] = "dir";
  }
  std::string out;
  for (const auto& [k, v] : entries) out += k + ": " + v + "\n";
  return out;
}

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

struct Release {
  std::string version = "0.7.0";
  std::string package;    // bytes served
  std::string signature;  // .minisig text as published
  std::optional<std::size_t> truncate_at;
  std::string arch = updater::arch_name();
};

class UpdaterTest : public ::testing::Test {
 protected:
  TempDir dir;
  Devcloud cloud{dir.path / "cloud"};
  KeyPair key{dir.path / "key"};

  void publish(const Release& r) {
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
    auto pkg = make_package(dir.path, version, "echo \"$0 $*\" > \"$(dirname \"$0\")/ran\"\n");
    r.package = read_file(pkg);
    r.signature = key.sign(pkg, legacy);
    return r;
  }

  std::unique_ptr<Till> till(const fs::path& root, const std::string& version = "0.6.13",
                             updater::Options options = {}) {
    options.install_root = root;
    auto t = std::make_unique<Till>(till_context(cloud.base, key.pubkey, version), std::move(options));
    t->page->listen(kEvent);
    return t;
  }

  static shell::Result<Json> install(Till& t) {
    auto found = t.call("check", {{"allowDowngrades", true}, {"timeout", 30000}});
    if (!found) return found;
    if (found->is_null()) return shell::err("nothing offered");
    return t.call("download_and_install", {{"rid", (*found)["rid"]}, {"onEvent", kEvent}});
  }

  static bool no_staging(const fs::path& root) {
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
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));

  auto log = post(cloud.base + "/__dev/log", nullptr, "GET");
  bool seen = false;
  for (const auto& e : log["entries"]) {
    if (e["path"] != std::string("/api/updates/desktop/linux/") + updater::arch_name() + "/0.6.13") continue;
    seen = true;
    EXPECT_TRUE(e["headers"].contains("x-device-token")) << e.dump();
  }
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
  EXPECT_EQ(*till(root, "0.7.0")->call("check", Json::object()), Json(nullptr));
  EXPECT_EQ(*till(root, "0.8.0")->call("check", {{"allowDowngrades", false}}), Json(nullptr));
  auto downgrade = till(root, "0.8.0")->call("check", {{"allowDowngrades", true}});
  ASSERT_TRUE(downgrade && downgrade->is_object());
  EXPECT_EQ((*downgrade)["version"], "0.7.0");
}

TEST_F(UpdaterTest, CheckRefusesBadArgumentsAndReportsAnUnreachableService) {
  auto root = make_root(dir.path);
  auto t = till(root);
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
  auto bad_header = t->call("check", {{"headers", Json::array({Json::array({"x-a", "v\r\nx-b: 1"})})}});
  EXPECT_FALSE(bad_header);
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
  const int n = 1000;
  updater::http::Request fault;
  fault.method = "POST";
  fault.url = *updater::http::parse_url(cloud.base + "/__dev/faults");
  fault.body = R"({"mode":"status","status":200,"method":"GET","path":"/api/updates/**","times":1,)"
               R"("body":{"version":"0.8.0","url":"/p.tar.gz","extra":)" +
               std::string(n, '[') + std::string(n, ']') + "}}";
  auto added = updater::http::fetch(fault);
  ASSERT_TRUE(added) << added.error();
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
    post(cloud.base + "/__dev/updates", nullptr, "DELETE");
    Release r = signed_release("0.7.0", legacy);
    publish(r);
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
    EXPECT_EQ(target->get(), root / "versions" / "0.7.0" / "kavrel-till");

    // Started with the length, pieces adding up to it, then Finished, in that order.
    auto events = t->page->payloads();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", r.package.size()}}}}));
    EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
    std::size_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(sum, r.package.size());

    // The next update keeps 0.7.0 as the previous version and drops 0.6.13.
    publish(signed_release("0.8.0", legacy));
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
  tampered[tampered.size() / 2] ^= 0x20;
  std::string edited_comment = good_sig;
  edited_comment.replace(edited_comment.find("\ntrusted comment: ") + 18, 5, "EVIL ");
  fs::path empty_tree = dir.path / "no-program";
  fs::create_directories(empty_tree);
  write_file(empty_tree / "README", "nothing to run\n");
  run({"tar", "-czf", (dir.path / "noprog.tar.gz").string(), "-C", empty_tree.string(), "README"});
  std::string no_program = read_file(dir.path / "noprog.tar.gz");
  std::string no_program_sig = key.sign(dir.path / "noprog.tar.gz");
  write_file(dir.path / "junk.bin", "this is not an archive");
  std::string junk_sig = key.sign(dir.path / "junk.bin");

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
    if (c.free_space) options.free_space = [n = *c.free_space](const fs::path&) { return shell::Result<std::uint64_t>(n); };
    auto t = till(root, "0.6.13", options);
    auto r2 = install(*t);
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().find(c.why), std::string::npos) << r2.error();
    EXPECT_EQ(snapshot(root), before);
    auto target = t->app.state().get<shell::RestartTarget>();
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
  EXPECT_NE(r.error().find("No update public key is configured"), std::string::npos) << r.error();
  auto t = till(root);
  auto unknown = t->call("download_and_install", {{"rid", 999}, {"onEvent", kEvent}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no longer known"), std::string::npos);
  auto bad_event = t->call("download_and_install", {{"rid", 1}, {"onEvent", "no spaces allowed"}});
  ASSERT_FALSE(bad_event);
  EXPECT_EQ(bad_event.error().rfind("invalid args `onEvent`", 0), 0u) << bad_event.error();
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(UpdaterTest, DownloadThenInstallDoTheTwoHalves) {
  publish(signed_release("0.7.0"));
  auto root = make_root(dir.path);
  auto t = till(root);
  auto found = t->call("check", Json::object());
  ASSERT_TRUE(found && found->is_object());
  auto early = t->call("install", {{"rid", (*found)["rid"]}});
  EXPECT_FALSE(early);
  ASSERT_TRUE(t->call("download", {{"rid", (*found)["rid"]}, {"onEvent", kEvent}}));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.13");
  ASSERT_TRUE(t->call("install", {{"rid", (*found)["rid"]}}));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.7.0");
}

TEST_F(UpdaterTest, RestartStartsTheSwitchedVersionAfterReleasingTheInstance) {
  Release r;
  auto pkg = make_package(dir.path, "0.7.0",
                          "out=\"$(dirname \"$0\")/../../../out\"\n"
                          "{ echo \"$0 $*\"; cat \"$out/released\"; } > \"$out/relaunched\"\n");
  r.package = read_file(pkg);
  r.signature = key.sign(pkg);
  publish(r);
  auto root = make_root(dir.path);
  fs::create_directories(dir.path / "out");
  int code = run({UPDATER_PROBE, cloud.base, key.pubkey, root.string(), (dir.path / "out").string()});
  EXPECT_EQ(code, 0);
  auto ran = read_file(dir.path / "out" / "relaunched");
  EXPECT_EQ(ran, (root / "versions" / "0.7.0" / "kavrel-till").string() + " --after-update\nreleased\n");
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.7.0");
}

}  // namespace
