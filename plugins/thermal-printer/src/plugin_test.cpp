// The plugin through the shell's dispatcher, printing to a capture printer on loopback.
#include <signal.h>

#include "plugin_fixture.hpp"
#include "test_support.hpp"
#include "thermal_printer/builder.hpp"
#include "thermal_printer/capture.hpp"
#include "thermal_printer/escpos_decode.hpp"
#include "thermal_printer/plugin.hpp"
#include "thermal_printer/reader.hpp"
#include "thermal_printer/transport.hpp"

using namespace thermal_printer;
using namespace tp_test;

namespace {

// Builds the valid job that these tests send or then spoil. Its partial cut with feed 3 comes out
// as the final command "GS V 66 3", which the tests use to tell a complete receipt from a test
// page, whose last command is "GS V 0".
Json receipt(const std::string& printer) {
  Json j = job(Json::array({Json{{"Title", {{"text", "Kavrel Cafe"}}}},
                            Json{{"Table", {{"columns", 2},
                                            {"body", Json::array({Json::array({Json{{"text", "Macchiato"}}, Json{{"text", "45.00"}}})})},
                                            {"truncate", false}}}},
                            Json{{"Cut", {{"mode", "partial"}, {"feed", 3}}}}}));
  j["printer"] = printer;
  return j;
}

}  // namespace

// Checks the printed bytes twice. Comparing with build_document shows that the plugin sends the
// builder's output unchanged, but would also pass if the builder were wrong; the decoded command
// list pins down what that output has to be.
TEST(Plugin, PrintsAJobToANetworkPrinter) {
  Till till;
  auto printer = start_capture();
  Json doc = receipt(printer->address());
  auto a = till.call("print_thermal_printer", {{"printJobRequest", doc}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  ASSERT_TRUE(printer->wait_for_jobs(1, std::chrono::seconds(20)));
  // The wanted bytes are built from the same JSON with a new render state, so the comparison holds
  // only if the plugin's first job also starts from fresh settings.
  RenderState state = new_render_state();
  auto want = build_document(state, *read_print_job(doc));
  EXPECT_EQ(hex(printer->jobs()[0]), hex(*want));
  auto texts = cap::command_texts(cap::decode(printer->jobs()[0]));
  // The table row shows the column arithmetic: an Mm80 line has 48 characters, so two columns get
  // 24 each. "Macchiato" is 9 characters and 15 spaces fill its column; "45.00" follows with no
  // padding after it.
  std::vector<std::string> expected = {"ESC @", "ESC t 0", "GS ! 17", "ESC a 1", "TEXT \"Kavrel Cafe\"", "LF", "GS ! 0",
                                       "ESC a 0", "TEXT \"Macchiato" + std::string(15, ' ') + "45.00\"", "LF", "GS V 66 3"};
  EXPECT_EQ(texts, expected);
}

// All three calls are dispatched before the first answer is awaited, so the jobs are pending
// together. Each has to arrive as a job of its own, without mixing its bytes with the others.
TEST(Plugin, PrintsTheTestPageAndSeveralJobsAtOnce) {
  Till till;
  auto printer = start_capture();
  auto [c1, f1] = make_call("plugin:thermal-printer|test_thermal_printer", {{"printTestRequest", {{"printer_info", receipt(printer->address())}}}});
  auto [c2, f2] = make_call("plugin:thermal-printer|print_thermal_printer", {{"printJobRequest", receipt(printer->address())}});
  // The same address with spaces around it and a slash at the end still has to reach the capture
  // printer; otherwise the wait for three jobs below fails.
  auto [c3, f3] = make_call("plugin:thermal-printer|print_thermal_printer", {{"printJobRequest", receipt(" " + printer->address() + "/ ")}});
  till.dispatcher.dispatch(std::move(c1));
  till.dispatcher.dispatch(std::move(c2));
  till.dispatcher.dispatch(std::move(c3));
  for (auto* f : {&f1, &f2, &f3}) {
    auto a = wait(*f);
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
  }
  ASSERT_TRUE(printer->wait_for_jobs(3, std::chrono::seconds(20)));
  // The arrival order is left open, so the test page is found by its last command. Each comparison
  // adds 0 or 1, and the two receipts, ending in "GS V 66 3", add 0.
  int test_pages = 0;
  for (const auto& j : printer->jobs()) test_pages += cap::command_texts(cap::decode(j)).back() == "GS V 0";
  EXPECT_EQ(test_pages, 1);
}

// Two documents that the reader accepts but the builder refuses: one with an empty section list,
// one with a letter in a numeric barcode. Both errors reach the caller as the builder worded them.
TEST(Plugin, BuildFailuresAreLoggedAndNothingIsSent) {
  Till till;
  LogLines log;
  auto printer = start_capture();
  Json empty = receipt(printer->address());
  empty["sections"] = Json::array();
  auto a = till.call("print_thermal_printer", {{"printJobRequest", empty}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "No sections to print");
  Json bad = receipt(printer->address());
  // The bad barcode is appended after the title, table and cut. Those sections are printable by
  // themselves, so this shows that a job is built to its end before its first byte is sent.
  bad["sections"].push_back(Json{{"Barcode", {{"data", "12X"}, {"barcode_type", "EAN13"}, {"width", 2}, {"height", 50}, {"text_position", "none"}}}});
  auto b = till.call("print_thermal_printer", {{"printJobRequest", bad}});
  ASSERT_FALSE(b.ok);
  EXPECT_EQ(b.error, "Barcode type 'EAN13' only accepts numeric digits");
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error thermal_printer::desktop Error generating document: No sections to print"), lines.end());
  // The printer got nothing from either: the next job is its first.
  ASSERT_TRUE(till.call("print_thermal_printer", {{"printJobRequest", receipt(printer->address())}}).ok);
  ASSERT_TRUE(printer->wait_for_jobs(1, std::chrono::seconds(20)));
  EXPECT_EQ(printer->jobs().size(), 1u);
  EXPECT_EQ(cap::command_texts(cap::decode(printer->jobs()[0])).back(), "GS V 66 3");
}

// Covers two ways of not reaching a printer: a refused connection and an address without a host.
// Both answers start with the PRINTER_UNREACHABLE mark.
TEST(Plugin, UnreachablePrintersAreMarked) {
  Till till;
  LogLines log;
  std::uint16_t port = closed_port();
  auto a = till.call("print_thermal_printer", {{"printJobRequest", receipt("tcp://127.0.0.1:" + std::to_string(port))}});
  ASSERT_FALSE(a.ok);
  // A search with rfind from position 0 can match only at the very start, so this is a prefix
  // check. The text after the last colon is the reason for the failure and is not compared.
  EXPECT_EQ(a.error.rfind("PRINTER_UNREACHABLE: cannot connect to 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << a.error;
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error thermal_printer::desktop Error printing raw data: " + a.error), lines.end());

  auto t = till.call("test_thermal_printer", {{"printTestRequest", {{"printer_info", receipt("tcp://")}}}});
  ASSERT_FALSE(t.ok);
  EXPECT_EQ(t.error.rfind("PRINTER_UNREACHABLE: bad address :9100", 0), 0u) << t.error;
}

TEST(Plugin, ArgumentsAreReadBeforeAnythingRuns) {
  Till till;
  auto printer = start_capture();
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  };
  // The second and fourth cases carry the address of the live capture printer, so a command that
  // started printing before its arguments were fully read would leave a job there. The texts are
  // compared whole, including the path to the bad value.
  const Case cases[] = {
      {"print_thermal_printer", Json::object(),
       "invalid args `printJobRequest` for command `print_thermal_printer`: command print_thermal_printer missing required key printJobRequest"},
      {"test_thermal_printer", {{"printJobRequest", receipt(printer->address())}},
       "invalid args `printTestRequest` for command `test_thermal_printer`: command test_thermal_printer missing required key printTestRequest"},
      {"print_thermal_printer", {{"printJobRequest", job(Json::array({"Cut"}))}},
       "invalid args `printJobRequest` for command `print_thermal_printer`: sections[0]: expected a section: an object with exactly one member naming its kind, found string \"Cut\""},
      {"test_thermal_printer", {{"printTestRequest", {{"printer_info", receipt(printer->address())}, {"cut_paper", nullptr}}}},
       "invalid args `printTestRequest` for command `test_thermal_printer`: cut_paper: expected a boolean, found null"},
  };
  for (const auto& c : cases) {
    auto a = till.call(c.cmd, c.args);
    ASSERT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.error, c.error);
  }
  // One good job after the refused ones. If the printer then holds exactly one, none of the
  // refused calls reached it.
  ASSERT_TRUE(till.call("print_thermal_printer", {{"printJobRequest", receipt(printer->address())}}).ok);
  ASSERT_TRUE(printer->wait_for_jobs(1, std::chrono::seconds(20)));
  EXPECT_EQ(printer->jobs().size(), 1u);
}

TEST(Plugin, ListingUnknownCommandsPermissionsAndState) {
  Till till;
  LogLines log;
  // A spooler that cannot be asked is an error, not an empty list.
  ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
  // The socket path does not exist, so the connection fails in the same way whether or not the
  // machine runs a spooler.
  auto list = till.call("list_thermal_printers");
  ASSERT_FALSE(list.ok);
  EXPECT_EQ(list.error, "Error getting printers info: cannot reach the print spooler at /nonexistent/cups.sock: No such file or directory");
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error thermal_printer::desktop " + list.error), lines.end());
  // ping is in the manifest, but the plugin has no such command.
  auto ping = till.call("ping");
  ASSERT_FALSE(ping.ok);
  EXPECT_EQ(ping.error, "command plugin:thermal-printer|ping not found");
  // The page's grant: print and list only.
  Till page({"print-thermal-printer", "list-thermal-printers"});
  // The empty object would also be refused by the reader for its missing printer_info. Getting the
  // permission error instead shows that the grant is checked before the arguments are read.
  auto denied = page.call("test_thermal_printer", {{"printTestRequest", Json::object()}});
  ASSERT_FALSE(denied.ok);
  EXPECT_EQ(denied.error, "command plugin:thermal-printer|test_thermal_printer is not allowed for this window");
  // Without its set-up the state is missing.
  Till bare({"list-thermal-printers"}, false);
  // The list command is granted here, so the refusal can only come from the missing state and not
  // from the permission check.
  auto missing = bare.call("list_thermal_printers");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, shell::state_not_managed("state", "list_thermal_printers"));
  ASSERT_NE(till.app.state().get<ThermalPrinter>(), nullptr);
  // The set-up also made SIGPIPE harmless for the whole till.
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  // The sigaction call above passes no new action and therefore only reads the current one. With
  // SIGPIPE ignored, writing to a printer that has closed its connection returns an error instead
  // of ending the process.
  EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
}

