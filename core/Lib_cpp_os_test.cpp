/*
 * GoogleTest cases for the OS helpers, run against the real file system and environment. ScopedEnv
 * swaps an environment variable such as HOME for one scope and puts it back. TempFolder gives each
 * folder test its own scratch folder that is deleted afterwards. A local isFolder built on
 * std::filesystem checks results independently of the code under test. Return values follow the
 * library convention that true means failure.
 */
#include "core/Lib_cpp_os.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets (or with null, unsets) an environment variable for the lifetime of
// the object and restores the previous value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv or unsetenv, since either may invalidate the pointer
    // getenv returned.
    const char* previous = std::getenv(name);
    if (previous != nullptr) previous_ = previous;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // previous_ tells "unset" from "set to empty", so a variable that was absent is removed rather
    // than left as "".
    if (previous_) {
      setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  // Copying is deleted so that the restore in the destructor happens exactly once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;                     // variable name
  std::optional<std::string> previous_;  // value before, if it was set
};

// A fresh temporary folder, removed with its content at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumeda_os_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer. On failure path_ stays "", and each
    // test asserts against that before using it.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code error;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;  // absolute path, "" when creation failed
};

bool isFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

TEST(LibCppOs, FileSizeKeepsThePosition) {
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  std::fputs("0123456789", file);
  // Seeking to 3 first lets the ftell check prove that fileSize restored the position after
  // measuring the 10 bytes.
  std::fseek(file, 3, SEEK_SET);
  EXPECT_EQ(10, fileSize(file));
  EXPECT_EQ(3, std::ftell(file));
  std::fclose(file);
  EXPECT_EQ(-1, fileSize(nullptr));
}

TEST(LibCppOs, IsAbsolutePath) {
  struct Case {
    const char* text;
    bool absolute;
  };
  // "ab:" is not absolute because the colon must be the second character, while "C:" alone already
  // counts; \\server\x counts through its leading backslash.
  const Case cases[] = {
      {"c:\\data", true}, {"C:", true},      {"/usr", true},  {"\\\\server\\x", true},
      {"/", true},        {"data/x", false}, {"c", false},    {"", false},
      {nullptr, false},   {"ab:", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.absolute, isAbsolutePath(c.text)) << (c.text ? c.text : "(null)");
  }
}

TEST(LibCppOs, MakeDirectoriesCreatesEveryMissingFolder) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string base = temp.path();

  // The tail mixes '/' and '\', proving that both split segments.
  EXPECT_FALSE(makeDirectories((base + "/a/b\\c").c_str()));
  EXPECT_TRUE(isFolder(base + "/a/b/c"));
  EXPECT_FALSE(isFolder(base + "/a/b\\c"));  // backslash is a separator, not a name character

  // Existing folders, doubled and trailing separators.
  EXPECT_FALSE(makeDirectories((base + "//a\\\\b/c/d/").c_str()));
  EXPECT_TRUE(isFolder(base + "/a/b/c/d"));

  // A file standing where a folder is needed is a failure.
  FILE* file = std::fopen((base + "/file").c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fclose(file);
  // This fails at the prefix "file", which exists but is no folder. The next call fails for the
  // same reason on its last segment.
  EXPECT_TRUE(makeDirectories((base + "/file/sub").c_str()));
  EXPECT_TRUE(makeDirectories((base + "/file").c_str()));

  EXPECT_TRUE(makeDirectories(nullptr));
  // An empty path has no segments, so nothing is created and the call succeeds.
  EXPECT_FALSE(makeDirectories(""));
}

TEST(LibCppOs, MakeDirectoriesRelativeToTheWorkingDirectory) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  std::string previous;
  ASSERT_FALSE(currentDirectory(previous));
  ASSERT_EQ(0, chdir(temp.path().c_str()));
  // Both results are taken before changing back and checked only afterwards, so a failing
  // expectation cannot leave the process inside the folder TempFolder deletes.
  const bool failed = makeDirectories("log\\week/day");
  const bool created = isFolder(temp.path() + "/log/week/day");
  ASSERT_EQ(0, chdir(previous.c_str()));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(created);
}

TEST(LibCppOs, CurrentDirectory) {
  // The "stale" start proves that out is replaced rather than appended to.
  std::string directory = "stale";
  ASSERT_FALSE(currentDirectory(directory));
  char expected[4096];
  ASSERT_NE(nullptr, getcwd(expected, sizeof expected));
  EXPECT_EQ(expected, directory);
}

TEST(LibCppOs, JoinPath) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  };
  const Case cases[] = {
      {"data", "file.xml", "data/file.xml"},
      {"data/", "file.xml", "data/file.xml"},
      {"data", "/file.xml", "data/file.xml"},
      {"data/", "/file.xml", "data/file.xml"},
      {"data\\", "file.xml", "data\\file.xml"},
      {"data\\", "\\file.xml", "data\\file.xml"},
      {"/", "x", "/x"},
      {"", "file.xml", "file.xml"},   // stays relative
      {nullptr, "file.xml", "file.xml"},
      {"data", "", "data/"},
      {"data", nullptr, "data/"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // Filling with 'x' makes a missing terminator show up as a mismatch in EXPECT_STREQ.
    std::memset(buffer, 'x', sizeof buffer);
    const size_t n = joinPath(buffer, sizeof buffer, c.a, c.b);
    EXPECT_STREQ(c.joined, buffer) << (c.a ? c.a : "(null)") << " + " << (c.b ? c.b : "(null)");
    EXPECT_EQ(std::strlen(c.joined), n);
  }
}

TEST(LibCppOs, JoinPathRefusesWhatDoesNotFit) {
  // "abc" + "de" needs 3 + 2 + 2 < size.
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // 3 + 2 + 2 = 7 is not below 7, so this is refused; buffer[1] still holding 'x' shows that only
  // the first byte was cleared.
  EXPECT_EQ(0u, joinPath(buffer, 7, "abc", "de"));
  EXPECT_EQ('\0', buffer[0]);
  EXPECT_EQ('x', buffer[1]);
  EXPECT_EQ(6u, joinPath(buffer, 8, "abc", "de"));
  EXPECT_STREQ("abc/de", buffer);
  // buffer still holds "abc/de" from the call before, so its unchanged 'a' shows that size 0
  // writes nothing.
  EXPECT_EQ(0u, joinPath(buffer, 0, "a", "b"));
  EXPECT_EQ('a', buffer[0]);  // size 0: nothing written
  EXPECT_EQ(0u, joinPath(nullptr, 16, "a", "b"));
}

TEST(LibCppOs, HomeDirectory) {
  {
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ("/home/tester", homeDirectory());
  }
  // The password-database entry is the expected fallback for both an unset and an empty HOME.
  const passwd* entry = getpwuid(getuid());
  const std::string fromDatabase = (entry && entry->pw_dir) ? entry->pw_dir : "";
  {
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(fromDatabase, homeDirectory());
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(fromDatabase, homeDirectory());
  }
}

TEST(LibCppOs, MapPath) {
  struct Case {
    const char* home;
    const char* text;
    const char* mapped;
  };
  const Case cases[] = {
      {"/home/tester", "c:\\korvalune\\data_bin", "/home/tester/korvalune/data_bin"},
      {"/home/tester", "C:/x", "/home/tester/x"},
      {"/home/tester", "d:\\\\a\\/b\\", "/home/tester/a/b/"},
      {"/home/tester", "c:", "/home/tester"},
      {"/home/tester", "c:x\\y", "/home/tester/x/y"},
      {"/home/tester/", "c:\\x", "/home/tester/x"},
      {"/", "c:\\x", "/x"},
      {"/home/tester", "data\\bin", "data/bin"},      // not a drive: separators only
      {"/home/tester", "/abs\\\\x", "/abs//x"},
      {"/home/tester", "1:\\x", "1:/x"},
      {"/home/tester", "", ""},
      {"/home/tester", nullptr, ""},
  };
  for (const Case& c : cases) {
    // HOME is set per case because mapPath consults homeDirectory on every call. The c:x\y case
    // shows that a drive-relative text still gets a '/' after the home.
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(c.mapped, mapPath(c.text)) << (c.text ? c.text : "(null)") << " home " << c.home;
  }
}

}  // namespace
