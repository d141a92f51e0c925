/*
 * Tests the status, the set-up, the text helpers and the bounded runner with real child processes.
 * A fixture fills a throw-away folder with shell scripts that stand in for RustDesk, pkexec and
 * the package installer; they record their calls in files there, and marker files make them hang,
 * refuse or swap the package. Most tests arrange that folder and the Options, call the public
 * functions and then read the recorded files to see what ran and with which arguments. The last
 * two tests need no folder and call the helpers and run_bounded directly.
 */
#include "remote_support/remote_support.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "remote_support/bounded_process.hpp"
#include "shell/log.hpp"

namespace fs = std::filesystem;
using namespace remote_support;
using namespace std::chrono_literals;

namespace {

// A missing file reads as empty text, the same as an empty file, so a test that must tell the two
// apart asks has().
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement. That matters for the scripts,
  // since Linux refuses to execute a file that is still open for writing.
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Whether a process id is gone (or only a zombie left for init to reap).
bool dead_now(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The state letter stands two places after the last closing parenthesis. The search goes
  // backwards because the program name inside the parentheses may hold one itself. In "12 (sh) Z
  // 1" the parenthesis is at 6 and the Z at 8.
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

// A killed process needs to be scheduled once to die: wait for that, with a bound far above it.
bool process_dead(pid_t pid) {
  // 1000 rounds of 20 ms give a bound of about 20 s.
  for (int i = 0; i < 1000; ++i) {
    if (dead_now(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A fake RustDesk, a fake pkexec and a fake package installer in a throw-away folder whose name
// holds an apostrophe, so every path that reaches a script must be quoted.
class Fake : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rs-O'Brien-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    tmp = root / "tmp";
    fs::create_directories(tmp);
    // Already quoted, because it is pasted into each script as the value of d; the scripts then
    // use "$d".
    const std::string d = sh_single_quote(root.string());
    // Each call appends its own command line to program.argv as one line, with the NUL bytes
    // between the arguments turned into blanks. hang starts a child, notes its process id in
    // child.pid and waits for it, so a test can later check that the child died too. The answers
    // come from the files id and version, which a test may change between calls.
    fake_program =
        "#!/bin/sh\n"
        "d=" + d + "\n"
        "tr '\\0' ' ' < /proc/$$/cmdline >> \"$d/program.argv\"; echo >> \"$d/program.argv\"\n"
        "hang() { sleep 1000 & echo $! > \"$d/child.pid\"; wait; }\n"
        "case \"$1\" in\n"
        "  --get-id) [ -f \"$d/hang-get-id\" ] && hang; cat \"$d/id\" 2>/dev/null ;;\n"
        "  --version) cat \"$d/version\" 2>/dev/null ;;\n"
        "  --option) [ -f \"$d/hang-option\" ] && hang; printf '%s=%s\\n' \"$2\" \"$3\" >> \"$d/options\" ;;\n"
        "  --password) printf '%s' \"$2\" > \"$d/password-set\" ;;\n"
        "esac\n";
    // Its arguments are $1 /bin/sh, $2 -c, $3 the script, $4 the script's name and $5 the error
    // file. A file named decline holds the exit code to leave with. In the normal case it records
    // what it was asked to run and hands over with exec, so the password on standard input reaches
    // the script unread.
    spit(root / "fake-pkexec",
         "#!/bin/sh\n"
         "d=" + d + "\n"
         "tr '\\0' ' ' < /proc/$$/cmdline >> \"$d/elevator.argv\"; echo >> \"$d/elevator.argv\"\n"
         "[ -f \"$d/decline\" ] && exit \"$(cat \"$d/decline\")\"\n"
         "[ -f \"$d/hang-elevator\" ] && { sleep 1000 & echo $! > \"$d/child.pid\"; wait; }\n"
         // What it was asked to run: the program, and the script that came as its argument.
         "printf '%s\\n' \"$1\" >> \"$d/elevator.ran\"\n"
         "printf '%s' \"$3\" > \"$d/script.copy\"\n"
         // Code of the till's user changing the package while the prompt is open.
         "[ -f \"$d/swap-package\" ] && cp \"$d/swap-package\" \"$d/resources/rustdesk/rustdesk.deb\"\n"
         "exec \"$@\"\n",
         true);
    // The empty loop leaves f at the last argument, which is the package file. Digest and folder
    // mode are recorded while the copy still exists, since the script deletes it at the end. A
    // successful install puts the fake program at the first candidate path, where find_exe then
    // finds it.
    spit(root / "fake-install",
         "#!/bin/sh\n"
         "d=" + d + "\n"
         "echo \"$@\" >> \"$d/install.argv\"\n"
         "for f; do :; done\n"
         "sha256sum \"$f\" | cut -c1-64 >> \"$d/install.sha256\"\n"
         "stat -c %a \"$(dirname \"$f\")\" >> \"$d/install.dirmode\"\n"
         "[ -f \"$d/install-fails\" ] && exit 1\n"
         "mkdir -p \"$d/usr/bin\" && cp \"$d/program.template\" \"$d/usr/bin/rustdesk\"\n",
         true);
    spit(root / "program.template", fake_program, true);
    spit(root / "id", "100 200 300\n");  // so a set-up reads the status once

    options.program_candidates = {root / "usr/bin/rustdesk", root / "opt/rustdesk/rustdesk"};
    options.resource_dir = root / "resources";
    options.temp_dir = tmp;
    // A folder of the test's own in place of /tmp, so a test can require it to be empty after the
    // set-up.
    options.privileged_work_parent = root / "privileged";
    fs::create_directories(options.privileged_work_parent);
    options.elevation = {(root / "fake-pkexec").string()};
    options.install_command = {(root / "fake-install").string(), "install", "-y"};
    // Generous limits, so a busy machine never trips them; the hang tests set short ones.
    options.query_timeout = 60s;
    options.call_timeout = 60s;
    options.install_settle = 0s;
    options.status_reads = 3;
    // Counts the pauses and returns at once, so repeated status reads cost no real time.
    options.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void install_program(const fs::path& where = {}) {
    spit(where.empty() ? root / "usr/bin/rustdesk" : where, fake_program, true);
  }
  // The package and the digest the build carries for it.
  void bundle_package() {
    spit(root / "resources" / kBundledPackage, kPackage);
    // The digest is taken from the file just written, so a test that wants a mismatch changes the
    // package or the digest after this call.
    options.package_sha256 = *file_sha256(root / "resources" / kBundledPackage);
  }
  bool has(const std::string& name) { return fs::exists(root / name); }

  // A set-up on a fresh folder, arranged first.
  shell::Result<RemoteSupportStatus> fresh_setup(const std::function<void()>& arrange) {
    // Each case gets a new root, and arrange runs only after SetUp, so what it writes lands in the
    // new folder. SetUp assigns only the options it names: package_sha256 keeps its value from the
    // case before until bundle_package sets it again.
    TearDown();
    SetUp();
    arrange();
    return run_remote_support_setup(options, request());
  }

  // The key holds each of the punctuation characters that check_request allows in a key, so the
  // normal path covers their quoting as well.
  SetupRequest request() { return {"rs.example.com:21116", "AbC+/=_-9", std::nullopt, std::nullopt, kPassword}; }

  // Twenty letters and digits, inside the allowed 12 to 64, and distinctive enough that finding it
  // in a log or command line means it really got there.
  static constexpr const char* kPassword = "Kx0nW8iO5bO6nI3fS2lA";
  static constexpr const char* kPackage = "not a real package";
  fs::path root, tmp;
  std::string fake_program;
  Options options;
  int sleeps = 0;
};

}  // namespace

// ---- status ----

TEST_F(Fake, StatusIsSerialisedInDeclaredOrder) {
  // The fixture already wrote an id file, but no program is installed, so nobody is asked and the
  // ID stays null. The whole text is compared, which fixes the order of the keys too.
  auto s = read_remote_support_status(options);
  EXPECT_EQ(to_json(s).dump(), R"({"supported":true,"bundled":false,"installed":false,"id":null,"version":null})");
  s.id = "123";
  s.installed = true;
  EXPECT_EQ(to_json(s).dump(), R"({"supported":true,"bundled":false,"installed":true,"id":"123","version":null})");
}

TEST_F(Fake, StatusFindsAndAsksTheProgram) {
  // The flags before id_output arrange the folder; the members after it are what the status must
  // report.
  struct Case {
    const char* name;
    bool at_first, at_second, package;
    std::string id_output;
    bool installed, bundled;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"first candidate", true, false, false, "  123 456 789\r\n", true, false, "123 456 789"},
      {"second candidate", false, true, false, "987\n", true, false, "987"},
      {"blanks only", true, false, false, " \r\n\t\n", true, false, std::nullopt},
      {"unicode blanks around", true, false, false, "\u00a0\u3000 42 \u2029", true, false, "42"},
      {"package only", false, false, true, "never asked", false, true, std::nullopt},
      {"neither", false, false, false, "never asked", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "usr");
    fs::remove_all(root / "opt");
    // The cases share one folder, so each starts by clearing what the last one left. The digest
    // set by bundle_package stays in the options, so in the case after it only the missing file
    // makes bundled false.
    fs::remove_all(root / "resources");
    fs::remove(root / "program.argv");
    if (c.at_first) install_program();
    if (c.at_second) install_program(root / "opt/rustdesk/rustdesk");
    if (c.package) bundle_package();
    spit(root / "id", c.id_output);
    spit(root / "version", "1.3.2\n");
    auto s = read_remote_support_status(options);
    EXPECT_TRUE(s.supported);
    EXPECT_EQ(s.installed, c.installed);
    EXPECT_EQ(s.bundled, c.bundled);
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.version, c.installed ? std::optional<std::string>("1.3.2") : std::nullopt);
    // Nothing is started when the program is not installed; otherwise --get-id, then --version.
    if (c.installed) {
      auto argv = slurp(root / "program.argv");
      EXPECT_NE(argv.find("--get-id"), std::string::npos);
      EXPECT_LT(argv.find("--get-id"), argv.find("--version"));
    } else {
      EXPECT_FALSE(has("program.argv"));
    }
  }
}

TEST_F(Fake, BothCandidatesPresentTheFirstIsAsked) {
  install_program();
  // This program prints "other" whatever it is asked, so a query sent to the second candidate
  // would show in the ID.
  spit(root / "opt/rustdesk/rustdesk", "#!/bin/sh\necho other\n", true);
  spit(root / "id", "first\n");
  EXPECT_EQ(read_remote_support_status(options).id, "first");
}

TEST_F(Fake, HungQueryIsKilledWithItsGroup) {
  install_program();
  spit(root / "hang-get-id", "");
  spit(root / "version", "1.3.2");
  // Long enough for the fake to start its child and write child.pid before the kill; with a much
  // shorter limit the check for that file could fail.
  options.query_timeout = 3s;
  auto s = read_remote_support_status(options);
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.id, std::nullopt);
  EXPECT_NE(slurp(root / "program.argv").find("--version"), std::string::npos);  // the next query still runs
  ASSERT_TRUE(has("child.pid"));
  // This is the sleep started by the fake program, not the program itself. Killing just the shell
  // would leave it running for 1000 s, so its death shows that the whole group was killed.
  pid_t child = std::stoi(slurp(root / "child.pid"));
  EXPECT_TRUE(process_dead(child)) << "the program's own child outlived the time limit";
}

TEST_F(Fake, UnstartableProgramCountsAsNoAnswer) {
  // The file exists without execute permission. The search goes by existence, so it counts as
  // installed, while run_bounded cannot start it and both queries give none.
  spit(root / "usr/bin/rustdesk", "not executable");
  auto s = read_remote_support_status(options);
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.id, std::nullopt);
  EXPECT_EQ(s.version, std::nullopt);
}

TEST_F(Fake, MissingElevationToolIsNotSupported) {
  // The path holds a slash, so it is checked as it stands and not looked up on PATH. An empty
  // prefix means the process already has the rights, which counts as supported.
  options.elevation = {(root / "no-such-pkexec").string()};
  EXPECT_FALSE(read_remote_support_status(options).supported);
  options.elevation = {};
  EXPECT_TRUE(read_remote_support_status(options).supported);
}

// ---- set-up ----

TEST_F(Fake, ArgumentsAreCheckedInOrderBeforeAnythingRuns) {
  install_program();
  struct Case {
    std::string host = "h.example";
    std::string key = "k";
    std::optional<std::string> relay;
    std::optional<std::string> api;
    std::string password = "abcdefABCDEF";
    std::string error;  // empty: accepted
  };
  const std::string h255(255, 'a'), k200(200, 'k');
  // Lengths are tried at the limit and one past it: 255 and 256 for the host, 200 and 201 for the
  // key, 64 and 65 for the password, and 11 characters against its minimum of 12. The last case
  // has a bad host and a short password, and the host's message must win because it is checked
  // first.
  const std::vector<Case> cases = {
      {h255, "k", {}, {}, "abcdefABCDEF", ""},
      {h255 + "a", "k", {}, {}, "abcdefABCDEF", "Invalid RustDesk server address"},
      {"", "k", {}, {}, "abcdefABCDEF", "Invalid RustDesk server address"},
      {"a host", "k", {}, {}, "abcdefABCDEF", "Invalid RustDesk server address"},
      {"h\u00e9.example", "k", {}, {}, "abcdefABCDEF", "Invalid RustDesk server address"},
      {"h", k200, {}, {}, "abcdefABCDEF", ""},
      {"h", k200 + "k", {}, {}, "abcdefABCDEF", "Invalid RustDesk server key"},
      {"h", "it's", {}, {}, "abcdefABCDEF", "Invalid RustDesk server key"},
      {"h", "k", "", "", "abcdefABCDEF", ""},
      {"h", "k", "relay/x", {}, "abcdefABCDEF", "Invalid RustDesk relay address"},
      {"h", "k", {}, "https://api.example/a b", "abcdefABCDEF", "Invalid RustDesk API address"},
      {"h", "k", {}, "api.example:21114/x", "abcdefABCDEF", ""},
      {"h", "k", {}, {}, "abcdefABCDE", "Invalid generated password"},
      {"h", "k", {}, {}, std::string(64, 'p'), ""},
      {"h", "k", {}, {}, std::string(65, 'p'), "Invalid generated password"},
      {"h", "k", {}, {}, "abcdef-ABCDEF", "Invalid generated password"},
      {"bad host", "k", {}, {}, "short", "Invalid RustDesk server address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.substr(0, 20) + " / " + c.key.substr(0, 20) + " / " + c.password);
    // Removed before each case, so that finding it afterwards proves the elevator ran for this
    // case and not for an earlier one.
    fs::remove(root / "elevator.argv");
    auto r = run_remote_support_setup(options, {c.host, c.key, c.relay, c.api, c.password});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(has("elevator.argv"));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(has("elevator.argv")) << "something ran for an invalid argument";
    }
  }
}

TEST_F(Fake, SetupConfiguresTheProgramAndKeepsThePasswordOffEveryCommandLineButItsOwn) {
  install_program();
  spit(root / "id", "555 666 777\n");
  spit(root / "version", "1.3.2\n");
  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  // The extra sink copies the messages of the set-up's logger into logged, and trace level lets
  // all of them through, so the password search below covers the log as well.
  shell::log::get("app_lib")->sinks().push_back(sink);
  shell::log::get("app_lib")->set_level(spdlog::level::trace);

  auto req = request();
  req.relay = "relay.example.com";
  req.api = "api.example.com:21114/path";
  auto r = run_remote_support_setup(options, req);
  // The sink refers to the local stream. It is taken off before the first ASSERT, because an early
  // return would leave the logger writing to a destroyed stream.
  shell::log::get("app_lib")->sinks().pop_back();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(*r).dump(),
            R"({"supported":true,"bundled":false,"installed":true,"id":"555 666 777","version":"1.3.2"})");

  // The fake appends one line for each --option call, so this comparison covers the order of the
  // calls as well as their values.
  EXPECT_EQ(slurp(root / "options"),
            "custom-rendezvous-server=rs.example.com:21116\nkey=AbC+/=_-9\nrelay-server=relay.example.com\n"
            "api-server=api.example.com:21114/path\n");
  EXPECT_EQ(slurp(root / "password-set"), kPassword);

  // The elevated step got the password on its standard input: not on its command line, not in the
  // script; the only argument that carries it is the program's own --password call.
  const std::string elevator = slurp(root / "elevator.argv");
  EXPECT_NE(elevator.find("/bin/sh"), std::string::npos);
  EXPECT_EQ(elevator.find(kPassword), std::string::npos);
  const std::string script = slurp(root / "script.copy");
  EXPECT_EQ(script.find(kPassword), std::string::npos);
  EXPECT_NE(script.find("call password --password \"$pw\""), std::string::npos);
  // program.argv holds one line per call, so each call can be judged alone: a line with the
  // password must also hold --password.
  std::istringstream calls(slurp(root / "program.argv"));
  for (std::string line; std::getline(calls, line);) {
    if (line.find(kPassword) != std::string::npos) {
      EXPECT_NE(line.find("--password"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(logged.str().find(kPassword), std::string::npos) << logged.str();
  // The private folder, its script and its error file are gone.
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Fake, PrivateFolderIsOnlyTheUsers) {
  install_program();
  // The fake elevator records the folder's mode while the set-up runs.
  // ($5 is the error file: pkexec /bin/sh -c SCRIPT NAME ERRFILE.)
  spit(root / "fake-pkexec",
       "#!/bin/sh\nstat -c %a \"$(dirname \"$5\")\" > " + sh_single_quote((root / "dir.mode").string()) +
           "\nls -A \"$(dirname \"$5\")\" > " + sh_single_quote((root / "dir.list").string()) + "\nexec \"$@\"\n",
       true);
  // The replaced elevator still hands over to the real script, so the set-up has to succeed with
  // the folder as it was recorded.
  ASSERT_TRUE(run_remote_support_setup(options, request()).ok());
  EXPECT_EQ(slurp(root / "dir.mode"), "700\n");
  EXPECT_EQ(slurp(root / "dir.list"), "") << "no script file lies there for anyone to change";
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Fake, OptionalServersAreLeftOutWhenEmpty) {
  install_program();
  auto req = request();
  // One address is empty and the other absent; both mean "not set" and must give the same result,
  // no call at all.
  req.relay = "";
  req.api = std::nullopt;
  ASSERT_TRUE(run_remote_support_setup(options, req).ok());
  EXPECT_EQ(slurp(root / "options"), "custom-rendezvous-server=rs.example.com:21116\nkey=AbC+/=_-9\n");
  const std::string script = slurp(root / "script.copy");
  // The script itself is searched too: the names must not appear even in a line that would never
  // run.
  EXPECT_EQ(script.find("relay-server"), std::string::npos);
  EXPECT_EQ(script.find("api-server"), std::string::npos);
  EXPECT_EQ(script.find("fake-install"), std::string::npos) << "installed already: no install step";
}

TEST_F(Fake, InstallsTheBundledPackageOnlyWhenTheProgramIsMissing) {
  // No program is put in place here, so the one found afterwards can only have come from the fake
  // installer.
  bundle_package();
  spit(root / "id", "42\n");
  auto r = run_remote_support_setup(options, request());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->installed);
  EXPECT_TRUE(r->bundled);
  EXPECT_EQ(r->id, "42");
  // Installed from the elevated step's own copy, in a folder only it can enter, never from the
  // resource directory the till's user can write.
  const std::string installed = slurp(root / "install.argv");
  const std::string copy_prefix = "install -y " + (options.privileged_work_parent / "kavrel-rustdesk.").string();
  // A find from the back that may only match at position 0 is a test for a prefix. The random part
  // of the folder name follows the prefix, so the whole line cannot be compared.
  EXPECT_EQ(installed.rfind(copy_prefix, 0), 0u) << installed;
  // "/rustdesk.deb" has 13 characters and the newline makes 14.
  EXPECT_EQ(installed.substr(installed.size() - 14), "/rustdesk.deb\n");
  EXPECT_EQ(slurp(root / "install.sha256"), options.package_sha256 + "\n");
  EXPECT_EQ(slurp(root / "install.dirmode"), "700\n");
  EXPECT_TRUE(fs::is_empty(options.privileged_work_parent)) << "the copy goes when the step ends";
  EXPECT_EQ(slurp(root / "password-set"), kPassword);

  // A second set-up finds it installed and does not install again.
  ASSERT_TRUE(run_remote_support_setup(options, request()).ok());
  // The fake installer appends a line on each run, so unchanged content means it did not run a
  // second time.
  EXPECT_EQ(slurp(root / "install.argv"), installed);
}

// The elevated step is /bin/sh with its script on the command line; the package it installs is
// the one whose digest the build carries, checked before the prompt and again by the step itself.
TEST_F(Fake, TheElevatedStepRunsOnlyWhatTheTillsUserCannotChange) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // empty: installed
    bool elevator_ran;
  };
  const std::vector<Case> cases = {
      {"package as built", [&] { bundle_package(); }, "", true},
      {"package changed before the set-up",
       [&] {
         bundle_package();
         spit(root / "resources" / kBundledPackage, "a package someone swapped in");
       },
       kPackageChanged, false},
      {"package changed while the prompt was open",
       [&] {
         bundle_package();
         // The fake pkexec copies this file over the package before it starts the script. The
         // digest check before the prompt has passed by then, so the script's own check of its
         // copy has to catch the change.
         spit(root / "swap-package", "a package someone swapped in");
       },
       "RustDesk setup failed: the bundled RustDesk package does not match this build of the app", true},
      {"no digest built in",
       [&] {
         bundle_package();
         // Without a digest the package is not offered at all, so the set-up ends with kNotBundled
         // before any prompt.
         options.package_sha256.clear();
       },
       kNotBundled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fresh_setup(c.arrange);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(slurp(root / "install.sha256"), options.package_sha256 + "\n");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(has("install.argv")) << "a changed package was installed";
    }
    EXPECT_EQ(has("elevator.argv"), c.elevator_ran);
    if (c.elevator_ran) {
      EXPECT_EQ(slurp(root / "elevator.ran"), "/bin/sh\n");
      // Nothing the step runs is a file under the till's folders: the script came on the command line.
      const std::string script = slurp(root / "script.copy");
      EXPECT_NE(script.find("sha256sum"), std::string::npos);
      // Joining an empty name adds the closing slash, so this looks for the start of the private
      // folder's path inside the script. The path may reach the script only as an argument.
      EXPECT_EQ(script.find((tmp / "").string() + "kavrel"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_TRUE(fs::is_empty(options.privileged_work_parent));
  }
  // A status counts a package only when the build can check it.
  TearDown();
  SetUp();
  bundle_package();
  EXPECT_TRUE(read_remote_support_status(options).bundled);
  options.package_sha256.clear();
  EXPECT_FALSE(read_remote_support_status(options).bundled);
}

TEST_F(Fake, FailuresBecomeClearMessagesAndLeaveNoFiles) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    bool elevator_ran;
  };
  // The expected messages come from different places: from checks before the elevator starts, from
  // its exit code, from the script's exit code 3 when the install left no program, from the
  // script's error file, and from a failed start.
  const std::vector<Case> cases = {
      {"neither program nor package", [] {}, kNotBundled, false},
      {"prompt dismissed (pkexec 126)", [&] { install_program(); spit(root / "decline", "126"); }, kDeclined, true},
      {"no password prompt on this desktop (pkexec 127)", [&] { install_program(); spit(root / "decline", "127"); },
       kNoPrompt, true},
      {"other exit code", [&] { install_program(); spit(root / "decline", "5"); },
       "RustDesk setup failed (exit code 5)", true},
      {"package does not install", [&] { bundle_package(); spit(root / "install-fails", ""); }, kNotInstalled, true},
      {"hung configuring call",
       [&] {
         install_program();
         spit(root / "hang-option", "");
         // The limit inside the script ends this call, not the limit on the whole run. The script
         // then names the call and the 2 s in its error file, which gives the longer message.
         options.call_timeout = 2s;
       },
       "RustDesk setup failed: RustDesk did not answer within 2 s (custom-rendezvous-server)", true},
      {"elevation tool missing",
       [&] {
         install_program();
         options.elevation = {(root / "no-such-pkexec").string()};
       },
       "Could not start {root}/no-such-pkexec: No such file or directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fresh_setup(c.arrange);
    ASSERT_FALSE(r.ok());
    std::string expected = c.error;
    // Each case runs in a new folder whose name is not known when the table is built, so the
    // placeholder is filled in here; 6 is its length.
    if (auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, root.string());
    EXPECT_EQ(r.error(), expected);
    EXPECT_EQ(has("elevator.argv"), c.elevator_ran);
    // Setting the password is the script's last call, so each of these failures must end the run
    // before it.
    EXPECT_FALSE(has("password-set"));
    EXPECT_TRUE(fs::is_empty(tmp));
    // Only the hung call starts a child; the other cases leave no child.pid.
    if (has("child.pid")) {
      EXPECT_TRUE(process_dead(std::stoi(slurp(root / "child.pid"))));
    }
  }
}

TEST_F(Fake, HungSetupIsKilledWithItsGroup) {
  install_program();
  // The elevator hangs before it hands over to the script, like a prompt nobody answers. None of
  // the script's own limits are running yet, so the limit on the whole run has to end it.
  spit(root / "hang-elevator", "");
  options.setup_timeout = 3s;
  auto r = run_remote_support_setup(options, request());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kTimedOut);
  ASSERT_TRUE(has("child.pid"));
  EXPECT_TRUE(process_dead(std::stoi(slurp(root / "child.pid"))));
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Fake, StatusIsReadAgainUntilTheIdAppears) {
  install_program();
  // SetUp wrote an ID, so it has to go first; the fake then prints nothing for --get-id, which
  // counts as no answer.
  fs::remove(root / "id");
  // No ID at all: three reads, two pauses, still a success.
  auto r = run_remote_support_setup(options, request());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, std::nullopt);
  EXPECT_TRUE(r->installed);
  EXPECT_EQ(sleeps, 2);

  // The ID shows up during the first pause: two reads.
  sleeps = 0;
  // This pause writes the ID, so the read after it finds one and the loop stops although a third
  // read would be allowed.
  options.sleep = [this](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 2000ms);
    ++sleeps;
    spit(root / "id", "777\n");
  };
  options.status_interval = 2000ms;
  r = run_remote_support_setup(options, request());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, "777");
  EXPECT_EQ(sleeps, 1);
}

// ---- helpers ----

TEST(Text, Helpers) {
  EXPECT_EQ(sh_single_quote("O'Brien"), "'O'\\''Brien'");
  EXPECT_EQ(sh_single_quote(""), "''");
  // The carriage return, line feed, tab and no-break space all count as blanks. Each run inside
  // the text becomes one space, and those at the ends disappear.
  EXPECT_EQ(collapse_whitespace("  line 6:\r\n  bad \t thing\u00a0 "), "line 6: bad thing");
  EXPECT_EQ(collapse_whitespace(" \n "), "");
  EXPECT_EQ(truncate_chars(std::string(301, 'x')), std::string(300, 'x'));
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");  // characters, not bytes
  // 0xFF can never start a sequence, and 0xC3 announces a second byte that does not come. Each
  // becomes one U+FFFD, which is not a blank, so the spaces beside them are now inside the text
  // and stay.
  EXPECT_EQ(trim_unicode("\xff id \xc3"), "\uFFFD id \uFFFD");
}

TEST(BoundedProcess, ReportsExitCodesOutputAndStartFailures) {
  // The members are argv, standard input, limit and capture, in that order. A program that exits
  // with 7 still gives a successful result, because only a failed start is an error.
  auto ok = run_bounded({{"/bin/sh", "-c", "read x; echo got $x; exit 7"}, "hello\n", 10s, true});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_FALSE(ok->timed_out);
  EXPECT_EQ(ok->exit_code, 7);
  EXPECT_EQ(ok->stdout_text, "got hello\n");

  auto missing = run_bounded({{"/nonexistent/program"}, std::nullopt, 10s, false});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto hung = run_bounded({{"/bin/sh", "-c", "sleep 1000"}, std::nullopt, 300ms, false});
  ASSERT_TRUE(hung.ok());
  // A run over its limit is also a successful result: timed_out tells it apart, and the signal is
  // SIGKILL because the group was killed.
  EXPECT_TRUE(hung->timed_out);
  EXPECT_EQ(hung->signal, SIGKILL);
}
