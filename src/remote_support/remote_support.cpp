/*
 * Reports whether RustDesk is installed, with its ID and version, and runs the set-up that
 * configures it, installing the bundled package first when no program is found. A set-up checks
 * its arguments, looks for the program and the package, builds one shell script from them and runs
 * it through run_bounded behind the elevation prefix, with the password on standard input. The
 * script reports failure by its exit code and a short text in a private folder, and both are
 * turned into one message. After a success the status is read again, with pauses, until an ID
 * appears or the reads run out.
 */
#include "remote_support/remote_support.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "remote_support/bounded_process.hpp"
#include "shell/log.hpp"

#ifndef TILL_RUSTDESK_SHA256
#define TILL_RUSTDESK_SHA256 ""
#endif

namespace remote_support {

namespace fs = std::filesystem;

namespace {

// ---- UTF-8 ----

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length of the sequence: 0xxxxxxx is 1, 110xxxxx is
    // 2, 1110xxxx is 3 and 11110xxx is 4. A stray continuation byte or 0xF8 and above gives 0 and
    // is handled as bad. For example 0xC3 >> 5 is 6, so 0xC3 starts two bytes.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the text is refused here, and the loop below then never
    // runs, so nothing past the end is read.
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Indexed by length: the smallest value that needs that many bytes. The bytes C0 AF decode
      // to 0x2F, which is below 0x80, so this overlong form is refused, as are surrogates and
      // values above 0x10FFFF.
      static const char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;  // one replacement per bad byte
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Turns the code points of decode_utf8 back into bytes. It does not check for surrogates itself;
// it relies on decode_utf8 having replaced them. U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, which is
// C3 A9.
std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// ---- argument checks ----

bool chars_in(std::string_view text, size_t max_len, size_t min_len, std::string_view extra) {
  if (text.size() < min_len || text.size() > max_len) return false;  // ASCII only, so bytes = characters
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              (extra.find(ch) != std::string_view::npos && c < 0x80);
    if (!ok) return false;
  }
  return true;
}

// The first bad field decides the message, in the order host, key, relay, API, password. An absent
// and an empty relay or API address both mean "not set", and build_setup_script leaves them out by
// the same test. The password is 12 to 64 ASCII letters and digits, so it fits the single line the
// script reads and cannot look like an option.
shell::Result<void> check_request(const SetupRequest& r) {
  if (!chars_in(r.host, 255, 1, ".-_:")) return shell::err("Invalid RustDesk server address");
  if (!chars_in(r.key, 200, 1, "+/=-_")) return shell::err("Invalid RustDesk server key");
  if (r.relay && !r.relay->empty() && !chars_in(*r.relay, 255, 1, ".-_:"))
    return shell::err("Invalid RustDesk relay address");
  if (r.api && !r.api->empty() && !chars_in(*r.api, 255, 1, ".-_:/"))
    return shell::err("Invalid RustDesk API address");
  if (!chars_in(r.password, 64, 12, "")) return shell::err("Invalid generated password");
  return {};
}

// Looks at the path itself without following a link, so a link counts even when its target is
// missing. A path that cannot be examined counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void pause_for(const Options& o, std::chrono::milliseconds d) {
  if (o.sleep)
    o.sleep(d);
  else
    std::this_thread::sleep_for(d);
}

// Quotes each word on its own, so a blank or an apostrophe stays inside its word: "a b" and "c"
// become 'a b' 'c'.
std::string join_quoted(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += sh_single_quote(w);
  }
  return out;
}

// The private folder of one set-up: only this user may enter it; removed with all it holds.
class PrivateDir {
 public:
  static shell::Result<PrivateDir> create(const fs::path& parent) {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    if (nanos < 0) nanos = 0;
    fs::path dir = parent / ("kavrel-remote-support-" + std::to_string(::getpid()) + "-" + std::to_string(nanos));
    // mkdir fails when the name is already taken, so a folder or link that is already there is
    // never adopted.
    if (::mkdir(dir.c_str(), 0700) != 0) return shell::err(std::strerror(errno));
    PrivateDir d;
    // The path is stored before chmod, so when chmod fails the destructor still removes the new
    // folder. The chmod itself is needed because the process umask can take bits away from the
    // mode given to mkdir.
    d.path_ = dir;
    if (::chmod(dir.c_str(), 0700) != 0) return shell::err(std::strerror(errno));
    return d;
  }
  PrivateDir() = default;
  // The moved-from object forgets its path; otherwise its destructor would delete the folder the
  // new owner is still using.
  PrivateDir(PrivateDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // a failed delete is only left behind, never fatal
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns what could be read, or none when the file cannot be opened, which is the normal case
// when the script had nothing to report. O_NOFOLLOW refuses a link in the file's place. Reading
// stops once more than 64 KiB has come in, so at most one 4096-byte block goes beyond that.
std::optional<std::string> read_small_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > 64 * 1024) break;
  }
  ::close(fd);
  return out;
}

}  // namespace

// ---- text helpers ----

std::string sh_single_quote(std::string_view text) {
  // Nothing is special to the shell inside single quotes except the closing quote. An apostrophe
  // therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  // Empty text gives '', which is still one word.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string trim_unicode(std::string_view text) {
  std::u32string s = decode_utf8(text);
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return encode_utf8(std::u32string_view(s).substr(b, e - b));
}

std::string collapse_whitespace(std::string_view text) {
  std::u32string s = decode_utf8(text), out;
  bool pending = false;
  for (char32_t c : s) {
    if (is_space(c)) {
      // A run of blanks is only remembered here and written as one space before the next visible
      // character. Blanks at the start find an empty output and those at the end find no next
      // character, so neither leaves a space.
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(U' ');
    pending = false;
    out.push_back(c);
  }
  return encode_utf8(out);
}

std::string truncate_chars(std::string_view text, size_t max_chars) {
  std::u32string s = decode_utf8(text);
  if (s.size() > max_chars) s.resize(max_chars);
  return encode_utf8(s);
}

// ---- status ----

shell::Json to_json(const RemoteSupportStatus& s) {
  // A missing ID or version is written as null, not left out, so the object has the same keys in
  // every state.
  shell::Json j = shell::Json::object();
  j["supported"] = s.supported;
  j["bundled"] = s.bundled;
  j["installed"] = s.installed;
  j["id"] = s.id ? shell::Json(*s.id) : shell::Json(nullptr);
  j["version"] = s.version ? shell::Json(*s.version) : shell::Json(nullptr);
  return j;
}

Options default_options() {
  Options o;
  o.program_candidates = {
      "/usr/bin/rustdesk",
      "/usr/local/bin/rustdesk",
      "/usr/share/rustdesk/rustdesk",
      "/usr/lib/rustdesk/rustdesk",
      "/opt/rustdesk/rustdesk",
      "/var/lib/flatpak/exports/bin/com.rustdesk.RustDesk",
  };
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // The link leads to the running binary, so the resources are found beside it whatever the
  // working directory is. When the link cannot be read, resource_dir stays unset and no package
  // counts as bundled.
  if (!ec && !self.empty()) o.resource_dir = self.parent_path() / "resources";
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored because its meaning would change with the working directory.
  o.temp_dir = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
  if (::geteuid() != 0) o.elevation = {"pkexec"};
  o.install_command = {"apt-get", "install", "-y"};
  o.package_sha256 = TILL_RUSTDESK_SHA256;
  return o;
}

// Existence is enough here. A file that cannot be started still counts as installed, and its
// queries then give no answer.
std::optional<fs::path> installed_rustdesk_exe(const Options& options) {
  for (const auto& c : options.program_candidates)
    if (path_exists(c)) return c;
  return std::nullopt;
}

// Capitals are refused because digests are compared as text, and both file_sha256 and sha256sum
// write lower case.
static bool hex_digest(std::string_view d) {
  if (d.size() != 64) return false;
  for (char c : d)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<fs::path> bundled_rustdesk_installer(const Options& options) {
  if (!options.resource_dir) return std::nullopt;
  fs::path p = *options.resource_dir / kBundledPackage;
  if (!path_exists(p)) return std::nullopt;
  // A package the build has no digest for could be anything the till's user put there.
  if (!hex_digest(options.package_sha256)) return std::nullopt;
  // Only presence has been checked so far. The content is compared with the digest by
  // run_remote_support_setup and again by the script.
  return p;
}

std::optional<std::string> file_sha256(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // From here ok carries the state through each step, so success and failure share the same close
  // and free below.
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, md, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of each byte comes first, so 0x0A gives "0a" and the 32 bytes of a SHA-256
    // give 64 characters.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Standard input stays unset, so the program reads /dev/null. Its exit code is not looked at: only
// printed text counts as an answer, and text printed before a time-out is dropped.
std::optional<std::string> run_rustdesk_query(const fs::path& exe, const std::string& arg,
                                              std::chrono::milliseconds timeout) {
  ProcessRequest req;
  req.argv = {exe.string(), arg};
  req.timeout = timeout;
  req.capture_stdout = true;
  auto r = run_bounded(req);
  if (!r) return std::nullopt;
  if (r->timed_out) {
    shell::log::get("app_lib")->warn("RustDesk did not answer {} within {} ms; it was stopped", arg,
                                     timeout.count());
    return std::nullopt;
  }
  std::string text = trim_unicode(r->stdout_text);
  if (text.empty()) return std::nullopt;
  return text;
}

RemoteSupportStatus read_remote_support_status(const Options& options) {
  RemoteSupportStatus s;
  auto exe = installed_rustdesk_exe(options);
  s.bundled = bundled_rustdesk_installer(options).has_value();
  s.installed = exe.has_value();
  s.supported = options.elevation.empty() || program_available(options.elevation.front());
  // The two queries run one after the other, each with its own limit, so one reading can take up
  // to about 20 s with the default of 10 s.
  if (exe) {
    s.id = run_rustdesk_query(*exe, "--get-id", options.query_timeout);
    s.version = run_rustdesk_query(*exe, "--version", options.query_timeout);
  }
  return s;
}

// ---- set-up ----

std::string build_setup_script(const Options& o, const std::optional<fs::path>& installed,
                               const std::optional<fs::path>& package, const SetupRequest& r) {
  const std::string call_limit = std::to_string(o.call_timeout.count());
  const std::string install_limit = std::to_string(o.install_timeout.count());
  std::vector<std::string> candidates;
  if (installed) candidates.push_back(installed->string());
  for (const auto& c : o.program_candidates)
    if (!installed || c != *installed) candidates.push_back(c.string());

  std::string s;
  auto line = [&s](const std::string& l) { s += l + "\n"; };
  line("#!/bin/sh");
  line("# One remote-support set-up of the till, run with administrator rights.");
  line("# $1: the error file; standard input: the password (it is never written down).");
  line("set -u");
  // The elevated shell creates the error file, and this mask keeps it readable for the till's
  // user, who reads it afterwards.
  line("umask 022");
  line("err=$1");
  // set -C keeps the redirection from overwriting a regular file already at that path. The script
  // exits with 1 whether or not the text could be written.
  line("fail() { set -C; printf '%s\\n' \"$1\" > \"$err\" 2>/dev/null; exit 1; }");
  // IFS= and -r keep the line exactly as sent. read reports failure when the input ends without a
  // newline, which is why the caller adds one.
  line("IFS= read -r pw || fail 'the password did not arrive'");
  line("exe=''");
  line("find_exe() { for c in " + join_quoted(candidates) +
       "; do if [ -e \"$c\" ]; then exe=$c; return 0; fi; done; return 1; }");
  // A call over its limit is killed with its group by timeout(1); its exit code is not looked at.
  line("call() { what=$1; shift; timeout -k 5 " + call_limit +
       " \"$exe\" \"$@\" </dev/null >/dev/null 2>&1; rc=$?; if [ \"$rc\" -eq 124 ] || [ \"$rc\" -eq 137 ]; then "
       "fail \"RustDesk did not answer within " +
       call_limit + " s ($what)\"; fi; return 0; }");
  // The script searches again by itself, so a program that has appeared since the caller looked is
  // used as it is.
  line("if ! find_exe; then");
  if (package) {
    // The package is copied into a folder this step makes itself, checked there and installed
    // from there, so nothing the till's user can write is installed.
    const std::string work_tmpl = (o.privileged_work_parent / "kavrel-rustdesk.XXXXXXXX").string();
    line("  work=$(mktemp -d " + sh_single_quote(work_tmpl) + ") || fail 'could not make a folder for the RustDesk package'");
    // Set as soon as the folder exists, so the copy is removed on every later exit, those through
    // fail included.
    line("  trap 'rm -rf \"$work\"' EXIT");
    line("  cp -- " + sh_single_quote(package->string()) +
         " \"$work/rustdesk.deb\" || fail 'could not copy the bundled RustDesk package'");
    line("  sum=$(sha256sum -- \"$work/rustdesk.deb\") || fail 'could not check the bundled RustDesk package'");
    // sha256sum prints the digest, blanks and the file name; ${sum%% *} keeps what stands before
    // the first blank.
    line("  [ \"${sum%% *}\" = " + sh_single_quote(o.package_sha256) +
         " ] || fail 'the bundled RustDesk package does not match this build of the app'");
    std::vector<std::string> install = o.install_command;
    line("  timeout -k 10 " + install_limit + " " + join_quoted(install) +
         " \"$work/rustdesk.deb\" </dev/null >/dev/null 2>&1");
    line("  rc=$?");
    // timeout(1) exits with 124 when the limit was reached, and 137 is 128 + 9, a kill. Other
    // codes of the installer are passed over: whether find_exe now succeeds decides, and exit 3
    // becomes kNotInstalled.
    line("  if [ \"$rc\" -eq 124 ] || [ \"$rc\" -eq 137 ]; then fail 'the RustDesk package did not install within " +
         install_limit + " s'; fi");
    line("  find_exe || exit 3");
    line("  sleep " + std::to_string(o.install_settle.count()));
  } else {
    line("  fail 'RustDesk is not installed'");
  }
  line("fi");
  // The first word after call is only a label for the time-out message; shift drops it and the
  // rest goes to the program.
  line("call custom-rendezvous-server --option custom-rendezvous-server " + sh_single_quote(r.host));
  line("call key --option key " + sh_single_quote(r.key));
  if (r.relay && !r.relay->empty()) line("call relay-server --option relay-server " + sh_single_quote(*r.relay));
  if (r.api && !r.api->empty()) line("call api-server --option api-server " + sh_single_quote(*r.api));
  // RustDesk takes the password only as an argument.
  line("call password --password \"$pw\"");
  line("exit 0");
  return s;
}

shell::Result<RemoteSupportStatus> run_remote_support_setup(const Options& o, const SetupRequest& r) {
  auto log = shell::log::get("app_lib");
  if (auto c = check_request(r); !c) return std::move(c).take_error();

  auto installed = installed_rustdesk_exe(o);
  auto package = bundled_rustdesk_installer(o);
  if (!installed && !package) return shell::err(kNotBundled);

  // Checked here too, so a changed package fails before anyone is asked for a password.
  if (!installed && package) {
    // A package that cannot be read counts as changed.
    auto digest = file_sha256(*package);
    if (!digest || *digest != o.package_sha256) {
      log->error("remote support: {} does not match this build's digest", package->string());
      return shell::err(kPackageChanged);
    }
  }

  const std::string script = build_setup_script(o, installed, package, r);

  std::optional<ProcessOutcome> outcome;
  std::string start_error;
  std::optional<std::string> err_text;
  {
    auto dir = PrivateDir::create(o.temp_dir);
    if (!dir) return shell::err("Could not write setup script: " + dir.error());
    const fs::path err_path = dir->path() / "setup.err";

    // The script goes on the command line: there is no file for anyone to change before or
    // while the elevated shell reads it.
    ProcessRequest req;
    req.argv = o.elevation;
    // After sh -c and the script, the next word becomes $0 and the one after it $1, which the
    // script takes as its error file.
    req.argv.insert(req.argv.end(), {"/bin/sh", "-c", script, "kavrel-remote-support", err_path.string()});
    req.stdin_text = r.password + "\n";
    // With the defaults, five calls of 60 s, an install of 180 s and the pause of 10 s come to 490
    // s, which leaves 110 s of the 600 s for the prompt.
    req.timeout = o.setup_timeout;
    log->info("remote support: setting up RustDesk{}", installed ? "" : " (installing the bundled package)");
    auto run = run_bounded(req);
    if (run)
      outcome = std::move(run).value();
    else
      start_error = run.error();

    // This must happen before the block ends, because the destructor of dir removes the error
    // file.
    if (auto text = read_small_file(err_path)) {
      std::string collapsed = collapse_whitespace(*text);
      if (!collapsed.empty()) err_text = truncate_chars(collapsed);
    }
    // The folder, the script and the error file go here, whatever happened.
  }

  if (!outcome) {
    const std::string tool = o.elevation.empty() ? "/bin/sh" : o.elevation.front();
    log->error("remote support: could not start {}: {}", tool, start_error);
    return shell::err("Could not start " + tool + ": " + start_error);
  }
  if (outcome->timed_out) {
    log->error("remote support: the set-up did not end within {} s", o.setup_timeout.count() / 1000);
    return shell::err(kTimedOut);
  }
  // A signal is folded into the shell's convention, so SIGKILL gives 128 + 9 = 137.
  const int code = outcome->signal ? 128 + outcome->signal : outcome->exit_code;
  if (code != 0) {
    // The script's own text wins over any code. 126 and 127 are read as pkexec's answers only when
    // there is an elevation prefix.
    std::string message;
    if (err_text)
      message = "RustDesk setup failed: " + *err_text;
    else if (!o.elevation.empty() && code == 126)
      message = kDeclined;  // pkexec: the prompt was dismissed or the user is not authorised
    else if (!o.elevation.empty() && code == 127)
      message = kNoPrompt;  // pkexec: no authentication agent answers on this session
    else if (code == 3)
      message = kNotInstalled;
    else
      message = "RustDesk setup failed (exit code " + std::to_string(code) + ")";
    log->error("remote support: {}", message);
    return shell::err(message);
  }

  RemoteSupportStatus status = read_remote_support_status(o);
  // The first read is already done, so 16 reads mean at most 15 pauses, 30 s at the default
  // interval. A missing ID does not make the set-up fail.
  for (int i = 1; i < o.status_reads && !status.id; ++i) {
    pause_for(o, o.status_interval);
    status = read_remote_support_status(o);
  }
  log->info("remote support: RustDesk configured{}", status.id ? "" : ", its ID is not available yet");
  return status;
}

}  // namespace remote_support
