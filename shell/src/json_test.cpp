// The bounded parse for JSON from outside the process: the depth scan before nlohmann, the parse,
// and the shallow read that lets a refused message still be answered by its id.
#include <gtest/gtest.h>

#include <string>

#include "shell/json.hpp"

using shell::Json;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// n arrays inside each other around `inner`.
std::string arrays(int n, std::string_view inner = "") { return repeat("[", n) + std::string(inner) + repeat("]", n); }

// n levels alternating object and array: {"k":[{"k":[ ... ]}]}
std::string mixed(int n) {
  // Openers are appended and closers put in front, so they mirror each other. For n = 3 the result
  // is {"k":[{"k":1}]}, which starts with an object and nests three levels.
  std::string open, close;
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      open += "{\"k\":";
      close.insert(0, "}");
    } else {
      open += "[";
      close.insert(0, "]");
    }
  }
  return open + "1" + close;
}

// How deep a parsed value nests, walked without recursion.
int depth_of(const Json& v) {
  // Follows only the first child at each level, which is enough for the single-chain values built
  // here. An empty array or object ends the walk but is still a level, so [[]] and [[7]] both give
  // 2.
  int depth = 0;
  const Json* at = &v;
  while (at->is_structured() && !at->empty()) {
    ++depth;
    at = at->is_array() ? &at->front() : &at->begin().value();
  }
  return at->is_structured() ? depth + 1 : depth;
}

TEST(JsonDepth, ScanTable) {
  struct Case {
    std::string name;
    std::string text;
    int limit;
    bool too_deep;
  };
  // The limit is the deepest level still accepted, so most cases come in pairs around 128. Where
  // arrays(128) sits inside one more array, the depth is 129 and is refused. Brackets within
  // strings do not count, which makes the escape cases matter: after an escaped quote the brackets
  // are still text, but after an escaped backslash the string has ended and they count. Text cut
  // short is judged by depth alone, not by syntax.
  const std::vector<Case> cases = {
      {"empty text", "", 128, false},
      {"a scalar", "42", 128, false},
      {"128 arrays", arrays(128), 128, false},
      {"129 arrays", arrays(129), 128, true},
      {"128 mixed levels", mixed(128), 128, false},
      {"129 mixed levels", mixed(129), 128, true},
      {"129 objects", repeat("{\"a\":", 128) + "{}" + repeat("}", 128), 128, true},
      {"siblings do not add up", "[" + repeat("[[]],", 1000) + "[]]", 128, false},
      {"a sibling deeper than the rest", "[[]," + arrays(128) + "]", 128, true},
      {"brackets inside a string", "[\"" + repeat("[{", 500) + "\"]", 128, false},
      {"brackets inside a key", "{\"" + repeat("{", 500) + "\":1}", 128, false},
      {"an escaped quote keeps the string open", "[\"\\\"" + repeat("[", 500) + "\"]", 128, false},
      {"an escaped backslash closes the string", "[\"\\\\\"," + arrays(128) + "]", 128, true},
      {"a unicode escape", "[\"\\u005b" + repeat("[", 200) + "\"]", 128, false},
      {"cut off inside a string", "[\"" + repeat("[", 500), 128, false},
      {"cut off after 128 openings", repeat("[", 128), 128, false},
      {"cut off after 129 openings", repeat("[", 129), 128, true},
      {"cut off after an escape", "[\"\\", 128, false},
      // Stray closers never count below zero: what follows is judged by what it opens.
      {"stray closers before 129 openings", repeat("]", 300) + repeat("[", 129), 128, true},
      {"closers then openings within the limit", repeat("]}", 300) + arrays(128), 128, false},
      {"a smaller limit", "[[1]]", 2, false},
      {"past a smaller limit", "[[[1]]]", 2, true},
      {"100000 levels", arrays(100000), 128, true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::json_too_deep(c.text, c.limit), c.too_deep) << c.name;
}

TEST(JsonParse, RefusesDeepTextAndParsesUpToTheLimit) {
  // Two of these texts are never closed. They still get the depth error, because the scan runs
  // before the parser could complain about the syntax.
  for (const std::string& deep : {arrays(100000), repeat("{\"a\":", 100000), mixed(129), repeat("[", 100000)}) {
    auto r = shell::parse_json(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "JSON is nested too deeply (more than 128 levels)");
    EXPECT_TRUE(shell::is_too_deep(r));
  }
  // The 7 sits inside the innermost array and adds no level, so 128 is reached exactly.
  auto at_limit = shell::parse_json(arrays(128, "7"));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(depth_of(*at_limit), 128);
  auto mixed_ok = shell::parse_json(mixed(128));
  ASSERT_TRUE(mixed_ok.ok()) << mixed_ok.error();
  EXPECT_EQ(depth_of(*mixed_ok), 128);

  auto small = shell::parse_json("[[1]]", 1);
  // error() is read only on failure, so an unexpected success shows up as a mismatch with the
  // empty text.
  EXPECT_EQ(small.ok() ? "" : small.error(), "JSON is nested too deeply (more than 1 levels)");
}

TEST(JsonParse, SyntaxErrorsAreNotDepthErrors) {
  // All of these pass the depth scan and fail in the parser: 128 openings are just within the
  // limit, stray closers count for nothing, and 1e999 is well formed but too large for a double.
  for (const std::string& text :
       std::vector<std::string>{"", "not json", "{\"a\":1", "[1,]", "1e999", "]]]", repeat("[", 128), "[1] [2]"}) {
    auto r = shell::parse_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_FALSE(shell::is_too_deep(r)) << text;
    // The parser's own message is passed on, and it carries this marker.
    EXPECT_NE(r.error().find("json.exception"), std::string::npos) << r.error();
  }
  // Order of members is kept, as everywhere on the wire.
  auto r = shell::parse_json(R"({"z":1,"a":[true,null,"x"]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"z":1,"a":[true,null,"x"]})");
}

TEST(JsonParse, TheCallbackStillSeesEveryEvent) {
  // Returning false for a key event drops that member with its value. The other events return
  // true, so `kept` arrives whole.
  Json::parser_callback_t drop_secret = [](int, Json::parse_event_t event, Json& parsed) {
    return !(event == Json::parse_event_t::key && parsed == "secret");
  };
  auto r = shell::parse_json(R"({"secret":1,"kept":[1,2]})", drop_secret);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json({{"kept", {1, 2}}}));
  // The depth scan also guards the overload with a callback, and refuses the text before the
  // callback is first called.
  EXPECT_TRUE(shell::is_too_deep(shell::parse_json(arrays(200), drop_secret)));
}

TEST(JsonTopLevel, ScalarsOfADeepMessage) {
  // `args` is far past the depth limit, yet the scalars on both sides of it must be read. The null
  // counts as a scalar and stays, while the shallow array `l` is dropped like any other container.
  const std::string deep = R"({"id":7,"cmd":"echo","args":{"a":)" + arrays(100000) + R"(},"n":null,"l":[1]})";
  EXPECT_EQ(shell::json_top_level_scalars(deep), Json({{"id", 7}, {"cmd", "echo"}, {"n", nullptr}}));
  struct Case {
    std::string text;
    Json expected;
  };
  // An id is found whether it stands before or after the deep member. Text that is not a top-level
  // object gives an empty object, and so does a message cut off midway, even though its id had
  // already been read.
  for (const auto& c : std::vector<Case>{
           {R"({"id":1,"args":[[[]]],"o":{"p":{}}})", {{"id", 1}}},
           {R"({"id":2,"args":)" + repeat("{\"a\":", 100000) + "1" + repeat("}", 100000) + "}", {{"id", 2}}},
           {R"({"args":)" + mixed(100000) + R"(,"id":3})", {{"id", 3}}},
           {R"({"id":"x"})", {{"id", "x"}}},
           {"[1,2]", Json::object()},
           {"42", Json::object()},
           {"not json", Json::object()},
           {R"({"id":3,"args":)" + repeat("[", 100000), Json::object()},  // cut off: not JSON at all
       })
    EXPECT_EQ(shell::json_top_level_scalars(c.text), c.expected) << c.text.substr(0, 60);
}

}  // namespace
