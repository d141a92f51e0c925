// Whether a folder can hold the till's files, and what the till says when it cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/app.hpp"

namespace fs = std::filesystem;

namespace {
// A fresh folder for each test, removed with its contents at scope end. The error code keeps a
// failed removal from throwing out of the destructor.
struct Temp {
  Temp() {
    char t[] = "/tmp/till-folder-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~Temp() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};
}  // namespace

TEST(FolderProblem, SaysWhyAFolderCannotBeUsed) {
  Temp t;
  // The temporary stream closes at the end of this statement, so the file exists before the cases
  // run.
  std::ofstream(t.path / "file") << "x";
  struct Case {
    fs::path dir;
    std::string problem;  // empty: usable
  };
  // "made/here" does not exist yet, so the call must create both levels. "file/below" fails at its
  // parent, which is a file, and the message names that parent.
  const std::vector<Case> cases = {
      {t.path, ""},
      {t.path / "made" / "here", ""},
      {t.path / "file", (t.path / "file").string() + " is not a folder"},
      {t.path / "file" / "below", "cannot create " + (t.path / "file").string()},
  };
  for (const auto& c : cases) {
    // Problems are compared by prefix, as the system's error text may follow.
    const std::string got = shell::folder_problem(c.dir);
    if (c.problem.empty())
      EXPECT_EQ(got, "") << c.dir;
    else
      EXPECT_EQ(got.rfind(c.problem, 0), 0u) << c.dir << ": " << got;
  }
  struct stat st {};
  ASSERT_EQ(::stat((t.path / "made" / "here").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The probe file is gone again.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path / "made" / "here"), fs::directory_iterator{}), 0);
}

TEST(FolderProblem, TheDataFolderIsTheConfigurationFolderUnlessReplaced) {
  shell::Context c;
  c.identifier = "test.till";
  shell::App app(c);
  Temp t;
  ::setenv("TILL_CONFIG_DIR", t.path.c_str(), 1);
  // The override is used without the identifier, so the path is exactly the temporary folder.
  EXPECT_EQ(app.data_dir().value(), t.path);
  app.set_data_dir(t.path / "elsewhere");
  EXPECT_EQ(app.data_dir().value(), t.path / "elsewhere");
  // Replacing the data folder leaves the configuration folder where it was.
  EXPECT_EQ(app.config_dir().value(), t.path);
  ::unsetenv("TILL_CONFIG_DIR");
  EXPECT_TRUE(app.notices().empty());
  app.add_notice("one");
  EXPECT_EQ(app.notices(), std::vector<std::string>{"one"});
}
