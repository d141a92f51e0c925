/*
 * Exercises the store's readers and writers through real files in a temporary folder. Parsing is
 * checked on literal text, with tables of accepted and refused documents; writing is checked by
 * saving, reading the raw bytes back and comparing them with the expected layout. The remaining
 * cases cover a write that cannot start, a leftover temporary file, and missing or malformed
 * files. Each test that touches the disk owns its own folder, so no state passes from one test to
 * another.
 */
#include "lan/store/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace lan::store;

namespace {
struct Dir {
  // The random suffix keeps test processes running side by side out of each other's folder.
  fs::path path = fs::temp_directory_path() / ("lan-store-" + std::to_string(std::random_device{}()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
};
// A missing file gives an empty string instead of an error, so a comparison with expected text
// fails plainly.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
// The 64 characters match the length of a SHA-256 digest in hexadecimal. user_id is left at its
// empty default.
Device dev(std::string id, std::string paired_at, std::string last_seen = "2026-01-01T00:00:00Z") {
  return Device{id, "Phone " + id, "android", std::string(64, 'a'), paired_at, "Abebe", last_seen};
}
}  // namespace

TEST(Store, ServerConfigReadingTable) {
  struct Case {
    std::string text;
    bool valid;
    std::uint16_t port;
  };
  // Surrounding blanks and unknown keys are accepted, and port 0 counts as valid. 65535 is the
  // largest value a 16-bit port holds; 65536 must be refused, since a plain narrowing would turn
  // it into 0. A repeated key or text after the closing bracket refuses the whole document.
  const std::vector<Case> cases = {
      {R"({"server_id":"abc","port":47801})", true, 47801},
      {R"({"server_id":"abc"})", true, 47800},
      {" \n{\"server_id\":\"abc\",\"extra\":[1],\"port\":0}\n ", true, 0},
      {R"({"server_id":"abc","port":65535})", true, 65535},
      {R"({"port":47800})", false, 0},
      {R"({"server_id":"abc","port":"47800"})", false, 0},
      {R"({"server_id":"abc","port":-1})", false, 0},
      {R"({"server_id":"abc","port":65536})", false, 0},
      {R"({"server_id":"abc","port":1.5})", false, 0},
      {R"({"server_id":7})", false, 0},
      {R"({"server_id":"a","server_id":"b"})", false, 0},
      {R"({"server_id":"abc"} x)", false, 0},
      {R"(["abc"])", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_server_config(c.text);
    EXPECT_EQ(r.has_value(), c.valid) << c.text;
    if (r && c.valid) {
      EXPECT_EQ(r->port, c.port) << c.text;
      EXPECT_EQ(r->server_id, "abc");
    }
  }
}

TEST(Store, DevicesReadingTable) {
  const std::string one = R"({"id":"p1","name":"N","platform":"android","token_hash":"h","paired_at":"t1","paired_by":"b","last_seen":"t2"})";
  const std::string later = R"({"id":"p1","name":"Later","platform":"ios","token_hash":"h","paired_at":"t3","paired_by":"b","last_seen":"t4","x":1})";
  EXPECT_EQ(parse_devices("[" + one + "]")->size(), 1u);
  EXPECT_EQ(parse_devices("[]")->size(), 0u);
  // In order: last_seen missing, a numeric id, a non-object element beside a good one, a bare
  // object without the list, a repeated id key, and an unclosed list. One bad element refuses the
  // whole list, not just itself.
  for (const std::string& bad : {std::string(R"([{"id":"p1","name":"N","platform":"a","token_hash":"h","paired_at":"t","paired_by":"b"}])"),
                                std::string(R"([{"id":1,"name":"N","platform":"a","token_hash":"h","paired_at":"t","paired_by":"b","last_seen":"t"}])"),
                                "[" + one + ",7]", one, "[" + one.substr(0, one.size() - 1) + R"(,"id":"p2"})" + "]", "[" + one})
    EXPECT_FALSE(parse_devices(bad).has_value()) << bad;
  auto m = devices_by_id(*parse_devices("[" + one + "," + later + "]"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["p1"].name, "Later");
}

TEST(Store, WrittenFormsAreGolden) {
  Dir d;
  write_server_config(d.path, ServerConfig{"0123456789abcdef01234567", 47800});
  EXPECT_EQ(read(d.path / "server.json"), "{\n  \"server_id\": \"0123456789abcdef01234567\",\n  \"port\": 47800\n}");
  std::map<std::string, Device> devices;
  devices["b"] = dev("b", "2026-02-01T00:00:00Z");
  devices["a"] = dev("a", "2026-03-01T00:00:00Z");
  devices["c"] = dev("c", "2026-01-01T00:00:00Z");
  devices["c"].name = "Ṡara's phone";
  // The map iterates a, b, c, but the pairing dates run c (January), b (February), a (March), so
  // the checks below can only pass if saving sorts by paired_at.
  save_devices(d.path, devices);
  auto text = read(d.path / "devices.json");
  EXPECT_EQ(text.substr(0, 24), "[\n  {\n    \"id\": \"c\",\n   ");
  EXPECT_NE(text.find("\"name\": \"Ṡara's phone\""), std::string::npos);
  EXPECT_LT(text.find("\"id\": \"c\""), text.find("\"id\": \"b\""));
  EXPECT_LT(text.find("\"id\": \"b\""), text.find("\"id\": \"a\""));
  EXPECT_NE(text.back(), '\n');
  auto back = read_devices(d.path);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].name, "Ṡara's phone");
  EXPECT_EQ(fs::status(d.path / "devices.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  save_devices(d.path, {});
  EXPECT_EQ(read(d.path / "devices.json"), "[]");
}

TEST(Store, FailedWriteKeepsThePreviousFile) {
  Dir d;
  save_devices(d.path, {{"a", dev("a", "t")}});
  const auto before = read(d.path / "devices.json");
  // A folder already holding the temporary name makes opening it as a file fail, so the rename
  // over devices.json is never reached.
  fs::create_directories(d.path / "devices.json.tmp");  // the temporary file cannot be made
  save_devices(d.path, {});
  EXPECT_EQ(read(d.path / "devices.json"), before);
  fs::remove_all(d.path / "devices.json.tmp");
  // A temporary file left by an interrupted write does not disturb reading.
  write(d.path / "devices.json.tmp", "[{half");
  EXPECT_EQ(read_devices(d.path).size(), 1u);
  // With an ordinary leftover file in the way, the write reuses that name and the rename then
  // takes it away.
  save_devices(d.path, {});
  EXPECT_EQ(read(d.path / "devices.json"), "[]");
  EXPECT_FALSE(fs::exists(d.path / "devices.json.tmp"));
}

TEST(Store, MissingFilesReadAsNothing) {
  Dir d;
  EXPECT_FALSE(read_server_config(d.path).has_value());
  EXPECT_TRUE(read_devices(d.path).empty());
  write(d.path / "devices.json", "garbage");
  EXPECT_TRUE(read_devices(d.path).empty());
}
