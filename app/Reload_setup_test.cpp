// Loading a setup file into the running program: folders, master settings,
// the user interface's lists.
#include "app/Reload_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/Master.h"
#include "app/Setup.h"
#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"

namespace {

namespace fs = std::filesystem;

class ReloadSetupTest : public ::testing::Test {
 protected:
  ReloadSetupTest() : master(setup) {
    char pattern[] = "/tmp/lumeda_reload_XXXXXX";
    const char* made = mkdtemp(pattern);
    folder = made != nullptr ? made : "/tmp";
    setup.set_base_folder(folder.c_str());
    master.set_ui(&ui);
  }
  ~ReloadSetupTest() override {
    master.set_ui(nullptr);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // Writes a setup file with the given bin, xml and status log folders.
  std::string writeSetup(const std::string& name, const std::string& bin, const std::string& xml,
                         const std::string& status) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "<SETUP>\n  <PATH_DATA_BIN path=\"" << bin << "\"/>\n  <PATH_DATA_XML path=\"" << xml
                        << "\"/>\n  <PATH_STATUS_LOG path=\"" << status << "\"/>\n"
                        << "  <COMPORTS><COMPORT type=\"direct\" port=\"COM3\"/></COMPORTS>\n</SETUP>\n";
    return path;
  }

  Tevent_loop_virtual loop;
  Tlog_capture log;
  std::string folder;
  Tsetup setup;
  Tmaster_ui_headless ui;
  Tmaster master;
};

TEST_F(ReloadSetupTest, FoldersComeFromTheFileAndAreCreated) {
  // An absolute folder and relative ones, joined to the base folder.
  const std::string path = writeSetup("setup.xml", folder + "/a/bin", "b/xml", "c/status");
  EXPECT_EQ(reload_setup(setup, master, path.c_str()), 0);
  EXPECT_EQ(setup_path(), path);
  for (const char* sub : {"/a/bin", "/b/xml", "/c/status"}) EXPECT_TRUE(fs::is_directory(folder + sub)) << sub;
  EXPECT_STREQ(master.get("path_xml"), (folder + "/b/xml").c_str());
  // The module names its download files in the data bin folder.
  EXPECT_EQ(fs::path(master.module().get("download_tmp_file_name")).parent_path(), fs::path(folder + "/a/bin"));
  EXPECT_EQ(setup.comports().count(), 1u);
  EXPECT_EQ(ui.count("lists"), 1u);
}

TEST_F(ReloadSetupTest, UnreadableFileKeepsTheFoldersInUse) {
  const std::string good = writeSetup("setup.xml", folder + "/bin", folder + "/xml", "");
  ASSERT_EQ(reload_setup(setup, master, good.c_str()), 0);
  const std::string broken = folder + "/broken.xml";
  std::ofstream(broken) << "<SETUP><PATH_DATA_BIN path=\"" << folder << "/other\"/>";

  EXPECT_EQ(reload_setup(setup, master, broken.c_str()), Tsetup::kUnreadable);
  EXPECT_TRUE(log.has("ERROR : unable to read \"" + broken + "\" file correctly"));
  EXPECT_EQ(setup_path(), broken) << "the path is remembered, so that a reload reads the corrected file";
  EXPECT_STREQ(master.get("path_xml"), (folder + "/xml").c_str());
  EXPECT_FALSE(fs::exists(folder + "/other"));
  EXPECT_EQ(setup.comports().count(), 1u);
}

TEST_F(ReloadSetupTest, FolderThatCannotBeCreatedIsLogged) {
  // A file stands where a folder is wanted.
  std::ofstream(folder + "/blocked") << "x";
  const std::string path = writeSetup("setup.xml", folder + "/blocked/bin", folder + "/xml", "");
  EXPECT_EQ(reload_setup(setup, master, path.c_str()), 0);
  EXPECT_TRUE(log.has("ERROR : unable to create folder \"" + folder + "/blocked/bin\""));
  EXPECT_TRUE(fs::is_directory(folder + "/xml"));
}

}  // namespace
