// The whole till in its real window: the built binary on a private Xvfb, looked at the way a
// person would (a screenshot), then closed the way a window manager closes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "window_test_support.hpp"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>

#ifndef TILL_BUILD_BINARY
#define TILL_BUILD_BINARY ""
#endif

namespace {

using namespace window_test;

std::string till_binary() {
  if (const char* b = std::getenv("TILL_BINARY"); b && *b) return b;
  return TILL_BUILD_BINARY;
}

std::filesystem::path artifacts() {
  const char* a = std::getenv("TILL_ARTIFACTS");
  std::filesystem::path dir = a && *a ? a : "test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

template <class F>
bool eventually(F check, std::chrono::milliseconds timeout = 60s, std::chrono::milliseconds step = 100ms) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(step);
  }
  return check();
}

// What a window manager sends when the user clicks the close button.
bool send_delete_window(unsigned long id) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(dpy, id, False, NoEventMask, &ev);
  XFlush(dpy);
  XCloseDisplay(dpy);
  return ok != 0;
}

// Distinct colours in the window's content: a blank or black web view has one or two.
int colours_in(const std::string& id, const std::filesystem::path& file) {
  int rc = 0;
  capture("import -window " + id + " '" + file.string() + "' 2>/dev/null", &rc);
  if (rc != 0) return 0;
  std::string out = capture("convert '" + file.string() + "' -format %k info: 2>/dev/null", &rc);
  return rc == 0 ? std::atoi(out.c_str()) : 0;
}

TEST(TillWindow, OpensRendersAndClosesCleanly) {
  REQUIRE_DISPLAY();
  for (const char* tool : {"xdotool", "xwininfo", "xprop", "import", "convert"})
    ASSERT_TRUE(on_path(tool)) << tool << " is missing (scripts/setup installs it)";
  const std::string binary = till_binary();
  ASSERT_FALSE(binary.empty()) << "set TILL_BINARY to the built kavrel-till";
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " is not built";

  TempDir config, runtime, work;
  const auto log = work.path() / "till.log";
  Child till({binary},
             {{"TILL_CONFIG_DIR", config.path().string()},
              {"TILL_RUNTIME_DIR", runtime.path().string()},
              {"TILL_LAN_INTERFACES", ""},
              {"TILL_LOG", "debug"}},
             log);
  ASSERT_GT(till.pid(), 0);

  std::string id;
  ASSERT_TRUE(eventually([&] {
    id = capture("xdotool search --onlyvisible --name '^Kavrel Services$' 2>/dev/null");
    id = id.substr(0, id.find('\n'));
    return !id.empty() || !till.running();
  })) << read_file(log);
  ASSERT_FALSE(id.empty()) << "the window never mapped:\n" << read_file(log);

  // The UI asked the native side for its version and opened its local database over the SQL bridge.
  ASSERT_TRUE(eventually([&] {
    const std::string text = read_file(log);
    return text.find("invoke plugin:app|version from main") != std::string::npos &&
           text.find("invoke plugin:sql|select from main") != std::string::npos;
  })) << read_file(log);

  // Painted: text and colours, not an empty surface.
  const auto content = work.path() / "content.png";
  int colours = 0;
  EXPECT_TRUE(eventually([&] { return (colours = colours_in(id, content)) >= 16; }, 30s, 200ms))
      << "the window stayed blank (" << colours << " colours)";
  int rc = 0;
  capture("import -window root '" + (artifacts() / "window-main.png").string() + "' 2>/dev/null", &rc);
  EXPECT_EQ(rc, 0) << "screenshot failed";

  const std::string geometry = capture("xwininfo -id " + id);
  EXPECT_NE(geometry.find("Width: 1280"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 800"), std::string::npos) << geometry;
  const std::string props = capture("xprop -id " + id + " WM_NORMAL_HINTS _NET_WM_NAME _NET_WM_ICON");
  EXPECT_NE(props.find("minimum size: 1024 by 600"), std::string::npos) << props.substr(0, 400);
  EXPECT_NE(props.find("\"Kavrel Services\""), std::string::npos) << props.substr(0, 400);
  EXPECT_NE(props.find("Icon (32 x 32)"), std::string::npos) << props.substr(0, 400);

  struct stat st {};
  ASSERT_EQ(::stat((config.path() / "webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(send_delete_window(std::stoul(id)));
  auto status = till.wait(60s);
  ASSERT_TRUE(status) << "the till did not exit after its window was closed:\n" << read_file(log);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n" << read_file(log);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << read_file(log);
  EXPECT_EQ(read_file(log).find(" error shell::window"), std::string::npos) << read_file(log);
}

// A second start of the till by the same user hands over to the running copy, which brings its
// window to the front (here: takes the keyboard focus back from another window), and ends with 0.
TEST(TillWindow, SecondStartHandsOverAndFocusesTheRunningWindow) {
  REQUIRE_DISPLAY();
  const std::string binary = till_binary();
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " is not built";
  TempDir config, runtime, work;
  const std::map<std::string, std::string> env = {{"TILL_CONFIG_DIR", config.path().string()},
                                                  {"TILL_RUNTIME_DIR", runtime.path().string()},
                                                  {"TILL_LAN_INTERFACES", ""}};
  const auto log = work.path() / "first.log";
  Child first({binary}, env, log);
  std::string id;
  ASSERT_TRUE(eventually([&] {
    id = capture("xdotool search --onlyvisible --name '^Kavrel Services$' 2>/dev/null");
    id = id.substr(0, id.find('\n'));
    return !id.empty() || !first.running();
  })) << read_file(log);
  ASSERT_FALSE(id.empty()) << read_file(log);

  // Another window takes the focus, as if the cashier had switched to another program.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 200, 0, 0, 0);
  XMapRaised(dpy, other);
  XSync(dpy, False);
  ASSERT_TRUE(eventually([&] {
    XSetInputFocus(dpy, other, RevertToParent, CurrentTime);
    XSync(dpy, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == other;
  }, 10s));

  const auto second_log = work.path() / "second.log";
  Child second({binary, "--some-argument"}, env, second_log);
  auto status = second.wait(30s);
  ASSERT_TRUE(status) << "the second copy kept running:\n" << read_file(second_log);
  ASSERT_TRUE(WIFEXITED(*status)) << read_file(second_log);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << read_file(second_log);

  const unsigned long till_window = std::stoul(id);
  EXPECT_TRUE(eventually([&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // GTK may focus the toplevel or its frame child; both belong to the till's window.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    for (Window w = focus; w && w != root; w = parent) {
      if (w == till_window) return true;
      if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) break;
      if (children) XFree(children);
    }
    return false;
  }, 20s)) << "the running window did not come to the front";
  EXPECT_TRUE(first.running()) << read_file(log);
  // Only one window: the second copy never showed its own.
  std::string ids = capture("xdotool search --onlyvisible --name '^Kavrel Services$' 2>/dev/null");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;
  XDestroyWindow(dpy, other);
  XCloseDisplay(dpy);
}

}  // namespace
