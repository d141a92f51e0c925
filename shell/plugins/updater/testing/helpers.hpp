#pragma once
// Test helpers of the updater: temporary folders, running tools (minisign, tar), a throw-away
// minisign key pair, and a real devcloud process on loopback.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace updater::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    path = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs argv with standard input from /dev/null; returns the exit code (-1: not started).
inline int run(const std::vector<std::string>& argv_in, const fs::path& cwd = {}, const fs::path& out = {}) {
  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned val = 0;
  int bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(t[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

// A throw-away key pair made by minisign; `pubkey` is the text the updater's settings carry.
struct KeyPair {
  fs::path dir;
  fs::path pub_file;
  fs::path sec_file;
  std::string pubkey;  // base64 of the two-line public key file

  explicit KeyPair(const fs::path& where) : dir(where), pub_file(where / "key.pub"), sec_file(where / "key.sec") {
    fs::create_directories(where);
    if (run({"minisign", "-G", "-W", "-f", "-p", pub_file.string(), "-s", sec_file.string()}, {}, where / "gen.out") != 0)
      throw std::runtime_error("minisign -G failed");
    pubkey = base64(read_file(pub_file));
  }

  // Signs `file` (prehashed by default, as Debian's minisign writes; legacy with -l) and
  // returns the .minisig text.
  std::string sign(const fs::path& file, bool legacy = false, const std::string& comment = "kavrel test release") const {
    fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S", "-s", sec_file.string(), "-m", file.string(), "-x", sig.string(),
                                     "-t", comment};
    if (legacy) args.push_back("-l");
    if (run(args, {}, dir / "sign.out") != 0) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
  }
};

// A package: a tar.gz holding the stand-in executable `kavrel-till` (a shell script).
inline std::string make_package(const fs::path& work, const std::string& version, const std::string& script_body) {
  fs::path tree = work / ("tree-" + version);
  fs::create_directories(tree);
  fs::path exe = tree / "kavrel-till";
  write_file(exe, "#!/bin/sh\n" + script_body);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  write_file(tree / "VERSION", version + "\n");
  fs::path pkg = work / ("kavrel-till-" + version + ".tar.gz");
  if (run({"tar", "-czf", pkg.string(), "-C", tree.string(), "kavrel-till", "VERSION"}) != 0)
    throw std::runtime_error("tar failed");
  return pkg.string();
}

// A node process that listens on loopback: started with `script` in `cwd` and the extra
// environment, its standard output in `out`; ready once it has written `port_file`; ends with
// the object (its standard input closes, then SIGTERM).
class NodeProcess {
 public:
  NodeProcess(const std::string& script, const fs::path& cwd, const std::vector<std::string>& extra_env,
              const fs::path& out, const fs::path& port_file) {
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
    stdin_ = in[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.push_back(*e);
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = {"node", script};
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    if (rc != 0) throw std::runtime_error("cannot start node " + script);
    // Waits for it to listen (it writes the port file then); a process that dies ends the wait.
    for (;;) {
      if (fs::exists(port_file)) break;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(script + " ended before listening: " + read_file(out));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~NodeProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// A devcloud process on 127.0.0.1 with its own database; ends with the object.
class Devcloud {
 public:
  explicit Devcloud(const fs::path& work) : node_(start(work)) {
    port = std::stoi(read_file(work / "port"));
    base = "http://127.0.0.1:" + std::to_string(port);
  }

  int port = 0;
  std::string base;

 private:
  static NodeProcess* start(const fs::path& work) {
    fs::create_directories(work);
    return new NodeProcess("start.mjs", DEVCLOUD_DIR,
                           {"DEVCLOUD_PORT=0", "DEVCLOUD_PORT_FILE=" + (work / "port").string(),
                            "DEVCLOUD_DB=" + (work / "devcloud.db").string(), "DEVCLOUD_QUIET=1",
                            "DEVCLOUD_EXIT_WITH_STDIN=1"},
                           work / "devcloud.out", work / "port");
  }
  std::unique_ptr<NodeProcess> node_;

 public:
  Devcloud(const Devcloud&) = delete;
  Devcloud& operator=(const Devcloud&) = delete;
};

}  // namespace updater::testing
