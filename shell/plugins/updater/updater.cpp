/*
 * Answers the page's status, check, download and install calls for updates of the till. A check
 * asks the configured endpoints in turn and stores an acceptable offer under a number, the rid,
 * which the later calls hand back. Download fetches that package into a staging folder inside the
 * install root and verifies its minisign signature; only then is it marked as staged, which
 * install requires. Install unpacks it, moves it into the versions folder and switches the current
 * link. Network and disk work runs on the blocking pool, so the table of offers is guarded by a
 * mutex.
 */
#include "updater.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

#include "http_client.hpp"
#include "minisign.hpp"
#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/process.hpp"

extern char** environ;

namespace updater {

namespace fs = std::filesystem;
using shell::err;
using shell::Json;
using shell::Result;

// Chosen by the compiler's macros, so it names the architecture of the build and not of the
// machine: a 32-bit x86 build on a 64-bit system still asks for i686 packages.
const char* arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "armv7";
#elif defined(__i386__)
  return "i686";
#else
  return "unknown";
#endif
}

namespace {

// Percent-encodes each byte outside the unreserved URL characters. In "0.6.13+b2" the plus is byte
// 0x2B, so its halves 2 and 11 pick '2' and 'B' and the result is "0.6.13%2Bb2".
std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would give a negative index into the hex digits.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) s.replace(pos, from.size(), to);
}

// Dotted numbers compared piece by piece; a pre-release suffix sorts before the release.
int compare_versions(const std::string& a, const std::string& b) {
  // Splits at the first '-' or '+'. What follows a '-' is the pre-release text, while what follows
  // a '+' is dropped, so "1.2.0+a" and "1.2.0+b" compare as equal.
  auto split = [](const std::string& v, std::string& pre) {
    std::vector<long> parts;
    auto dash = v.find_first_of("-+");
    std::string core = v.substr(0, dash);
    pre = dash == std::string::npos || v[dash] == '+' ? "" : v.substr(dash + 1);
    std::stringstream ss(core);
    std::string p;
    while (std::getline(ss, p, '.')) parts.push_back(std::strtol(p.c_str(), nullptr, 10));
    return parts;
  };
  std::string pa, pb;
  auto va = split(a, pa), vb = split(b, pb);
  for (std::size_t i = 0; i < std::max(va.size(), vb.size()); ++i) {
    // Missing pieces count as 0, so "1.2" equals "1.2.0". Pieces are compared as numbers, which
    // puts 1.10 after 1.9.
    long x = i < va.size() ? va[i] : 0, y = i < vb.size() ? vb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (pa == pb) return 0;
  // The numbers are equal from here on. An empty suffix means a release, so "0.6.13" is newer than
  // "0.6.13-rc1".
  if (pa.empty()) return 1;
  if (pb.empty()) return -1;
  return pa < pb ? -1 : 1;
}

// A version names a folder: letters, digits and . - + _ only, never "." or "..".
bool safe_version(const std::string& v) {
  // The version becomes one path component under the versions folder, and install may rename or
  // delete what is there. A slash is refused by the character test below, and the two dot names,
  // which that test would let through, are refused here.
  if (v.empty() || v.size() > 64 || v == "." || v == "..") return false;
  // isalnum is undefined for negative values, hence the unsigned char.
  for (unsigned char c : v)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '+' && c != '_') return false;
  return true;
}

// One offer, kept in updates_ from a successful check until its install succeeds. The tasks work
// on copies of it, so a change such as setting staged has to be made on the entry in the map.
struct Update {
  std::string version;
  http::Url service;  // the endpoint that offered it: the only origin that gets the headers
  http::Url package;
  // Kept as the service sent it, or empty if it sent none. It is parsed after the download, so a
  // bad signature does not stop the offer but does stop the package from being staged.
  std::string signature;
  http::Headers headers;
  std::optional<fs::path> staged;  // a downloaded and verified package (download, then install)
};

// Far above any till package; keeps a bad length from exhausting memory or disk.
constexpr std::uint64_t kMaxPackage = 2ull * 1024 * 1024 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

// Changes unit only from ten of the next one up, and rounds down: 5 MiB is shown as "5120 KiB",
// 15000 bytes as "14 KiB".
std::string bytes_text(std::uint64_t n) {
  if (n >= 10ull * 1024 * 1024) return std::to_string(n / (1024 * 1024)) + " MiB";
  if (n >= 10ull * 1024) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " bytes";
}

Result<std::uint64_t> statvfs_free(const fs::path& p) {
  struct statvfs st{};
  if (::statvfs(p.c_str(), &st) != 0) return err("cannot read the free space of " + p.string() + ": " + errno_text(errno));
  // f_bavail counts the blocks an unprivileged user may still take, in units of f_frsize. The cast
  // comes first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Runs tar without a shell; its arguments are our own paths.
Result<void> untar(const fs::path& archive, const fs::path& into) {
  std::vector<std::string> args = {"tar", "-x", "-f", archive.string(), "-C", into.string(), "--no-same-owner",
                                   "--delay-directory-restore"};
  std::vector<char*> argv;
  // argv only points into the strings of args, so args must not change or go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Lies beside the unpack folder, inside the staging folder, so it is removed together with it
  // and never becomes part of the installed version.
  fs::path errors = into.parent_path() / "tar-errors.txt";
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int rc = posix_spawnp(&pid, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return err("cannot run tar to unpack the update: " + errno_text(rc));
  int status = 0;
  // A signal can interrupt the wait; without the retry, status would be read before tar had ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::ifstream in(errors);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A full disk gets its own message, because the user can do something about it. Any other tar
  // error is passed on in tar's words.
  if (text.find("No space left") != std::string::npos) return err("Not enough disk space to unpack the update");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return err("The update package could not be unpacked" + (text.empty() ? std::string() : ": " + text));
}

// Rename `link_path` over a fresh symlink to `target`: readers see the old or the new link.
Result<void> switch_link(const fs::path& link_path, const fs::path& target) {
  // The temporary link sits in the same folder as the real one, because rename replaces atomically
  // only within one file system. For "current" it is ".current.new".
  fs::path tmp = link_path.parent_path() / ("." + link_path.filename().string() + ".new");
  std::error_code ec;
  // A link left by an interrupted run would make create_symlink fail. The result of the removal
  // does not matter, as the next call sets ec again.
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  if (ec) return err("cannot create the link " + tmp.string() + ": " + ec.message());
  if (::rename(tmp.c_str(), link_path.c_str()) != 0) {
    // Saved first, since the removal below may overwrite errno.
    int e = errno;
    fs::remove(tmp, ec);
    return err("cannot switch " + link_path.string() + ": " + errno_text(e));
  }
  return {};
}

class UpdaterPlugin : public shell::Plugin {
 public:
  explicit UpdaterPlugin(Options o) : options_(std::move(o)) {}

  std::string name() const override { return "updater"; }

  shell::Result<void> setup(shell::App& app) override {
    // Only a warning: a build without a usable key still starts, and its check and download calls
    // answer with the same reason.
    if (auto off = updates_off(app)) shell::log::get("app_lib")->warn("{}", *off);
    return {};
  }

  // Returns true once it has taken the call, even if it rejects it, and false for a command it
  // does not know. Arguments are checked before anything goes to the pool, so bad ones are
  // answered at once.
  bool handle(shell::App& app, shell::Invoke& call) override {
    if (call.cmd == "status") {
      auto off = updates_off(app);
      call.resolve(Json{{"enabled", !off}, {"reason", off ? Json(*off) : Json(nullptr)}});
      return true;
    }
    if (call.cmd == "check") {
      auto parsed = check_args(call);
      if (!parsed) return call.reject(parsed.error()), true;
      // The task outlives this function, so it holds its own copy of call. The plugin and the app
      // are captured by address and must live until the task has ended.
      app.runtime().spawn_blocking([this, &app, call, a = std::move(parsed).value()] {
        auto r = check(app, a);
        call.reply(std::move(r));
      });
      return true;
    }
    if (call.cmd == "download_and_install" || call.cmd == "download" || call.cmd == "install") {
      auto rid = rid_arg(call);
      if (!rid) return call.reject(rid.error()), true;
      std::optional<std::string> channel;
      if (call.cmd != "install") {
        // Progress events are optional: without onEvent the download runs silently. A plain
        // install sends none, so its channel is not even read.
        auto ch = shell::args::opt_text(call, "onEvent");
        if (!ch) return call.reject(ch.error()), true;
        if (*ch && !shell::Events::valid_name(**ch))
          return call.reject(shell::invalid_args("onEvent", call.cmd, "not an event name")), true;
        channel = *ch;
      }
      // The banner and the updates page may both ask; one install at a time.
      if (installing_.exchange(true)) return call.reject(kInstallRunning), true;
      app.runtime().spawn_blocking([this, &app, call, id = *rid, channel] {
        // Free again before the answer goes out, so that the caller may start the next one.
        struct Release {
          std::atomic<bool>& flag;
          ~Release() { flag = false; }
        } release{installing_};
        // Events go to the page that made the call, or to the whole app when the call has no page.
        // The result of the delivery is ignored, so a page that has gone away does not stop the
        // download.
        auto send = [&](const Json& payload) {
          if (!channel) return;
          if (call.caller.page) (void)call.caller.page->deliver(*channel, payload);
          else (void)app.emit(*channel, payload);
        };
        // Keeps the first failure: for the combined command, install runs only after the download
        // has succeeded.
        Result<void> r;
        if (call.cmd == "download") r = download(app, id, send);
        else if (call.cmd == "install") r = install(app, id);
        else if (r = download(app, id, send); r) r = install(app, id);
        installing_ = false;
        if (r) call.resolve(nullptr);
        else {
          shell::log::get("app_lib")->error("update failed: {}", r.error());
          call.reject(r.error());
        }
      });
      return true;
    }
    return false;
  }

 private:
  struct CheckArgs {
    http::Headers headers;
    bool allow_downgrades = false;
    std::chrono::milliseconds timeout{30000};
  };

  // A missing argument and an explicit null both keep the default. A wrong type is rejected with
  // the name of the argument rather than ignored.
  static Result<CheckArgs> check_args(const shell::Invoke& call) {
    CheckArgs a;
    const Json& args = call.args.is_object() ? call.args : Json::object();
    if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
      auto bad = [&](const std::string& why) { return err(shell::invalid_args("headers", call.cmd, why)); };
      // A list of pairs can repeat a header name and keeps the order; an object cannot hold a name
      // twice.
      if (it->is_array()) {
        for (const auto& pair : *it) {
          if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return bad("expected a list of [name, value] texts");
          a.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
      } else if (it->is_object()) {
        for (const auto& [k, v] : it->items()) {
          if (!v.is_string()) return bad("header values must be texts");
          a.headers.emplace_back(k, v.get<std::string>());
        }
      } else {
        return bad("invalid type: " + shell::args::describe(*it) + ", expected a list of [name, value] texts");
      }
    }
    if (auto it = args.find("allowDowngrades"); it != args.end() && !it->is_null()) {
      if (!it->is_boolean())
        return err(shell::invalid_args("allowDowngrades", call.cmd,
                                       "invalid type: " + shell::args::describe(*it) + ", expected a boolean"));
      a.allow_downgrades = it->get<bool>();
    }
    if (auto it = args.find("timeout"); it != args.end() && !it->is_null()) {
      // Accepts 1 to 3600000 milliseconds, which is up to one hour.
      if (!it->is_number_integer() || it->get<long long>() <= 0 || it->get<long long>() > 3600000)
        return err(shell::invalid_args("timeout", call.cmd,
                                       "invalid value: " + shell::args::describe(*it) + ", expected milliseconds"));
      a.timeout = std::chrono::milliseconds(it->get<long long>());
    }
    return a;
  }

  // Checks the form only. Whether the number belongs to a known offer is decided later by find,
  // when the task runs.
  static Result<std::uint64_t> rid_arg(const shell::Invoke& call) {
    auto it = call.args.is_object() ? call.args.find("rid") : call.args.end();
    if (!call.args.is_object() || it == call.args.end())
      return err(shell::invalid_args("rid", call.cmd, "missing required key rid"));
    if (!it->is_number_integer() || it->get<long long>() < 0)
      return err(shell::invalid_args("rid", call.cmd, "invalid type: " + shell::args::describe(*it) + ", expected u32"));
    return it->get<std::uint64_t>();
  }

  static const Json& settings_of(shell::App& app) {
    // Static, so that the returned reference stays valid when the app has no updater settings.
    static const Json kNone = Json::object();
    return app.context().plugins.contains("updater") ? app.context().plugins["updater"] : kNone;
  }

  // Why this build cannot update, or none: without the key no package could ever be trusted.
  static std::optional<std::string> updates_off(shell::App& app) {
    const Json& settings = settings_of(app);
    std::string pubkey;
    if (settings.contains("pubkey") && settings["pubkey"].is_string()) pubkey = settings["pubkey"].get<std::string>();
    if (pubkey.empty()) return kUpdatesOff;
    if (auto key = minisign::parse_public_key(pubkey); !key)
      return std::string("Updates are off in this build: the update key cannot be read (") + key.error() + ")";
    return std::nullopt;
  }

  Result<Json> check(shell::App& app, const CheckArgs& a) {
    if (auto off = updates_off(app)) return err(*off);
    const Json& settings = settings_of(app);
    const std::string current = app.context().version;
    std::vector<std::string> endpoints;
    if (settings.contains("endpoints") && settings["endpoints"].is_array())
      for (const auto& e : settings["endpoints"])
        if (e.is_string()) endpoints.push_back(e.get<std::string>());
    if (endpoints.empty()) return err("No update endpoint is configured in this build");
    // Only the last endpoint's failure is reported, and only if none of them gave an answer that
    // ends the search.
    std::string last_error;
    for (const auto& endpoint : endpoints) {
      auto url = http::parse_url(fill_endpoint(endpoint, current));
      if (!url) {
        last_error = "The update endpoint is not usable: " + url.error();
        continue;
      }
      http::Request req;
      req.url = *url;
      req.headers = a.headers;
      req.timeout = a.timeout;
      auto res = http::fetch(req);
      if (!res) {
        last_error = "The update service could not be reached: " + res.error();
        continue;
      }
      // 204 means there is nothing newer, and this ends the search: later endpoints are for
      // failures, not for second opinions.
      if (res->status == 204) return Json(nullptr);
      if (res->status != 200) {
        std::string msg;
        auto body = shell::parse_json(res->body);
        if (body && body->is_object() && body->contains("message") && (*body)["message"].is_string())
          msg = ": " + (*body)["message"].get<std::string>();
        last_error = "The update service answered HTTP " + std::to_string(res->status) + msg;
        continue;
      }
      // The first 200 decides as well, even if its body turns out to be unusable.
      return offer(*url, res->body, current, a);
    }
    return err(last_error);
  }

  Result<Json> offer(const http::Url& endpoint, const std::string& text, const std::string& current, const CheckArgs& a) {
    auto parsed = shell::parse_json(text);
    if (shell::is_too_deep(parsed))
      return err("The update service's answer is not an update description: " + parsed.error());
    // Text that is not JSON becomes a null body, which the object test below turns into the
    // general error.
    Json body = parsed ? std::move(parsed).value() : Json();
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      if (body.is_object() && body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
      return std::nullopt;
    };
    auto version = text_of("version");
    auto url = text_of("url");
    if (!body.is_object() || !version || !url) return err("The update service's answer is not an update description");
    // "v0.6.14" becomes "0.6.14" before the name check and the comparison, so the folder and the
    // answer carry the bare version.
    if (!version->empty() && (*version)[0] == 'v') version->erase(0, 1);
    if (!safe_version(*version)) return err("The update service offered a version with a name that cannot be used");
    int cmp = compare_versions(*version, current);
    // The running version is not offered again even when downgrades are allowed; an older one is
    // offered only then.
    if (cmp == 0 || (cmp < 0 && !a.allow_downgrades)) return Json(nullptr);
    // The package address may be relative, in which case it is resolved against the endpoint that
    // answered.
    auto package = http::resolve(endpoint, *url);
    if (!package) return err("The update service's package address is not usable: " + package.error());
    Update u{*version, endpoint, *package, text_of("signature").value_or(""), a.headers, std::nullopt};
    std::uint64_t rid;
    {
      // Checks can run at the same time on the pool, so taking the number and storing the offer
      // happen under one lock.
      std::lock_guard lock(mutex_);
      rid = next_rid_++;
      updates_[rid] = std::move(u);
    }
    auto date = text_of("pub_date");
    auto notes = text_of("notes");
    Json answer = Json::object();
    answer["rid"] = rid;
    answer["currentVersion"] = current;
    answer["version"] = *version;
    answer["date"] = date ? Json(*date) : Json(nullptr);
    answer["body"] = notes ? Json(*notes) : Json(nullptr);
    // The service's whole answer, with its version as sent, so a leading v is still there.
    answer["rawJson"] = body;
    return answer;
  }

  // Returns a copy, so the caller can spend minutes on the network without holding the lock.
  std::optional<Update> find(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = updates_.find(rid);
    if (it == updates_.end()) return std::nullopt;
    return it->second;
  }

  // Works out the root from the running program: ROOT/versions/0.6.13/program has the versions
  // folder two levels up and the root above that. The folder name and the current link are both
  // tested, so a copy started from elsewhere, such as a build folder, is refused. A root given in
  // the options skips these tests.
  Result<fs::path> install_root() const {
    if (options_.install_root) return *options_.install_root;
    std::error_code ec;
    fs::path exe = fs::canonical(shell::kSelfExe, ec);
    if (ec) return err("cannot find the running program: " + ec.message());
    fs::path versions = exe.parent_path().parent_path();
    fs::path root = versions.parent_path();
    if (versions.filename() != "versions" || !fs::is_symlink(root / "current", ec))
      return err("This copy of the till was not installed from an update package (" + exe.string() +
                 " is not in an install root's versions folder), so updates cannot be installed here");
    return root;
  }

  Result<void> check_root(const fs::path& root) const {
    std::error_code ec;
    if (!fs::is_directory(root / "versions", ec))
      return err("The install folder " + root.string() + " has no versions folder; updates cannot be installed there");
    // Both folders are written to: the root takes the staging folder and the links, versions takes
    // the new version. Testing this first avoids a long download that could not be installed.
    if (::access(root.c_str(), W_OK) != 0 || ::access((root / "versions").c_str(), W_OK) != 0)
      return err("The install folder " + root.string() + " cannot be written by this user; updates cannot be installed");
    return {};
  }

  Result<std::uint64_t> free_bytes(const fs::path& p) const {
    return options_.free_space ? options_.free_space(p) : statvfs_free(p);
  }

  // Downloads into ROOT/.staging-XXXXXX and checks the signature; on any failure the staging
  // folder goes and nothing else was touched.
  Result<void> download(shell::App& app, std::uint64_t rid, const std::function<void(const Json&)>& send) {
    if (auto off = updates_off(app)) return err(*off);
    auto u = find(rid);
    if (!u) return err("This update is no longer known; check for updates again");
    // Already downloaded and verified, so a repeated call succeeds at once and sends no events.
    if (u->staged) return {};
    const Json& settings = settings_of(app);
    auto key = minisign::parse_public_key(settings["pubkey"].get<std::string>());
    if (!key) return std::move(key).take_error();
    auto root = install_root();
    if (!root) return std::move(root).take_error();
    if (auto c = check_root(*root); !c) return c;
    // Staging lies inside the root so that install can move the unpacked tree into place with a
    // rename instead of a copy. mkdtemp writes the final name into tmpl.
    std::string tmpl = (*root / ".staging-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return err("cannot make a download folder in " + root->string() + ": " + errno_text(errno));
    fs::path staging = tmpl;
    auto fail = [&](std::string why) -> Result<void> {
      std::error_code ec;
      fs::remove_all(staging, ec);
      return err(std::move(why));
    };
    fs::path file = staging / "package";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot store the download: " + errno_text(errno));
    // Holds the whole package in memory beside the file, because verify needs all the bytes in one
    // piece.
    std::string data;
    http::Download d;
    d.url = u->package;
    d.headers = u->headers;
    d.headers_origin = u->service;
    d.idle = options_.download_idle;
    // Runs before any data is stored. The service may leave out the length; the space test is then
    // skipped and the limit in on_chunk is what bounds the download.
    d.on_start = [&](std::optional<std::uint64_t> length) -> Result<void> {
      if (length) {
        if (*length > kMaxPackage) return err("The update package is too large (" + bytes_text(*length) + ")");
        // The package, and its unpacked copy beside it.
        auto free = free_bytes(*root);
        if (!free) return std::move(free).take_error();
        // Three times the package and 1 MiB to spare: 100 MiB needs 301 MiB free. The size limit
        // above keeps this product far from overflowing.
        std::uint64_t need = *length * 3 + 1024 * 1024;
        if (*free < need)
          return err("Not enough disk space for the update: " + bytes_text(need) + " needed, " + bytes_text(*free) +
                     " free in " + root->string());
        data.reserve(*length);
      }
      send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
      return {};
    };
    d.on_chunk = [&](const char* p, std::size_t n) -> Result<void> {
      std::size_t off = 0;
      // write may take only part of the chunk or be interrupted by a signal, so it is repeated
      // from the first byte not yet stored.
      while (off < n) {
        ssize_t w = ::write(fd, p + off, n - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          if (errno == ENOSPC || errno == EDQUOT) return err("Not enough disk space to download the update");
          return err("cannot store the download: " + errno_text(errno));
        }
        off += static_cast<std::size_t>(w);
      }
      // Counts the bytes that really arrived, so a missing or too small announced length cannot
      // get past the limit.
      if (data.size() + n > kMaxPackage) return err("The update package is too large");
      data.append(p, n);
      send(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
      return {};
    };
    auto got = http::download(d);
    // Some file systems report a full disk only at this point. The errno is saved because close
    // may change it.
    bool synced = ::fsync(fd) == 0;
    int sync_errno = errno;
    ::close(fd);
    if (!got) return fail(got.error());
    if (!synced) {
      if (sync_errno == ENOSPC || sync_errno == EDQUOT) return fail("Not enough disk space to download the update");
      return fail("cannot store the download: " + errno_text(sync_errno));
    }
    // Says that all bytes have arrived, not that the package is good: the signature is checked
    // next, and a failure there arrives as the call's error.
    send(Json{{"event", "Finished"}});
    auto sig = minisign::parse_signature(u->signature);
    if (!sig) return fail(sig.error());
    if (auto v = minisign::verify(*key, *sig, data); !v) return fail(v.error());
    shell::log::get("app_lib")->info("update {} downloaded and its signature checked ({})", u->version,
                                     sig->trusted_comment);
    {
      // The lock was not held during the download, so the entry is looked up again. Staged is set
      // only here, after verify has passed, and install relies on that.
      std::lock_guard lock(mutex_);
      auto it = updates_.find(rid);
      if (it == updates_.end()) return fail("This update is no longer known; check for updates again");
      it->second.staged = file;
    }
    return {};
  }

  Result<void> install(shell::App& app, std::uint64_t rid) {
    auto u = find(rid);
    if (!u) return err("This update is no longer known; check for updates again");
    if (!u->staged) return err("This update has not been downloaded yet");
    fs::path file = *u->staged;
    fs::path staging = file.parent_path();
    // Takes mutex_ itself, so it must not be called with the lock held. It clears staged along
    // with the folder, so the offer stays known and can be downloaded again.
    auto fail = [&](std::string why) -> Result<void> {
      std::error_code ec;
      fs::remove_all(staging, ec);
      std::lock_guard lock(mutex_);
      if (auto it = updates_.find(rid); it != updates_.end()) it->second.staged.reset();
      return err(std::move(why));
    };
    // Taken from the staged file rather than worked out again, so install uses the same root as
    // the download did.
    fs::path root = staging.parent_path();
    fs::path unpacked = staging / "unpacked";
    std::error_code ec;
    fs::create_directory(unpacked, ec);
    if (ec) return fail("cannot unpack the update: " + ec.message());
    if (auto t = untar(file, unpacked); !t) return fail(t.error());
    fs::path exe = unpacked / options_.executable;
    // is_regular_file follows links, so a link is tested for separately; the program must be a
    // real, executable file from the package.
    if (fs::is_symlink(exe, ec) || !fs::is_regular_file(exe, ec) || ::access(exe.c_str(), X_OK) != 0)
      return fail("The update package holds no program " + options_.executable + " to start");
    fs::remove(file, ec);

    fs::path versions = root / "versions";
    fs::path target = versions / u->version;
    fs::path current_link = root / "current";
    fs::path running;
    // The link points to something like "versions/0.6.13", whose last part is the version in use.
    // Without a current link, running stays empty.
    if (fs::is_symlink(current_link, ec)) running = fs::read_symlink(current_link, ec).filename();
    // Going on would move the folder of the version in use out of its place.
    if (running == u->version) return fail("Version " + u->version + " is already installed");
    // A folder of that version left by an earlier install (not the running one) is replaced.
    if (fs::exists(fs::symlink_status(target, ec))) {
      // A rename cannot replace a folder that has files in it, so the old one is moved aside into
      // staging and deleted with it at the end.
      fs::path old = staging / "replaced";
      if (::rename(target.c_str(), old.c_str()) != 0)
        return fail("cannot replace the folder " + target.string() + ": " + errno_text(errno));
    }
    // Puts the complete tree in place in one step. The current link still names the old version
    // until the switch below.
    if (::rename(unpacked.c_str(), target.c_str()) != 0) return fail("cannot install the update: " + errno_text(errno));
    // The link's target is relative to the root, so it still holds if the whole root is moved.
    if (auto s = switch_link(current_link, fs::path("versions") / u->version); !s) {
      fs::remove_all(target, ec);
      return fail(s.error());
    }
    // The new version is already current, so failing to set the previous link does not fail the
    // install.
    if (!running.empty()) (void)switch_link(root / "previous", fs::path("versions") / running);
    // Keeps the new and the previous version; older folders go.
    for (const auto& entry : fs::directory_iterator(versions, ec)) {
      auto name = entry.path().filename();
      // Everything else in the versions folder is deleted, so nothing that must last may be stored
      // there.
      if (name == u->version || name == running) continue;
      fs::remove_all(entry.path(), ec);
    }
    fs::remove_all(staging, ec);
    {
      std::lock_guard lock(mutex_);
      // The offer is used up; a second install with this rid is told that the update is no longer
      // known.
      updates_.erase(rid);
    }
    // The restart target is created on first use. It names the program in the new version's own
    // folder instead of going through the current link.
    auto restart = app.state().get<shell::RestartTarget>();
    if (!restart) {
      app.state().manage(std::make_shared<shell::RestartTarget>());
      restart = app.state().get<shell::RestartTarget>();
    }
    restart->set(target / options_.executable);
    shell::log::get("app_lib")->info("update {} installed in {}", u->version, target.string());
    return {};
  }

  Options options_;
  // Guards updates_ and next_rid_. It is held only for short map operations, not during network or
  // disk work on the package.
  std::mutex mutex_;
  std::map<std::uint64_t, Update> updates_;
  // Only counts up, so an old rid from a page cannot come to mean a different offer while the
  // plugin lives.
  std::uint64_t next_rid_ = 1;
  std::atomic<bool> installing_{false};
};

}  // namespace

std::string fill_endpoint(std::string endpoint, const std::string& version) {
  replace_all(endpoint, "{{target}}", kTarget);
  replace_all(endpoint, "{{arch}}", arch_name());
  // Only the version is encoded. That also turns its braces into %7B and %7D, so it cannot bring
  // in a placeholder of its own.
  replace_all(endpoint, "{{current_version}}", url_encode(version));
  return endpoint;
}

std::unique_ptr<shell::Plugin> updater_plugin(Options options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

}  // namespace updater
