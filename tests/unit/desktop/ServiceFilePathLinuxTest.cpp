// Which names reach a file of the service folder, and which are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/ServiceFiles.h"

namespace fs = std::filesystem;

namespace {

class ServiceFilePathLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quintar-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    dir_ = base_ + "/svc/";
    fs::create_directories(dir_ + "sub/deeper");
    fs::create_directories(base_ + "/outside");
    std::ofstream(dir_ + "config.ini") << "[Quintar]\n";
    std::ofstream(dir_ + "sub/deeper/a.txt") << "a";
    std::ofstream(base_ + "/outside/secret.txt") << "secret";
    fs::create_symlink(base_ + "/outside", dir_ + "out");                // folder outside
    fs::create_symlink(base_ + "/outside/secret.txt", dir_ + "leak.txt");  // file outside
    fs::create_symlink(dir_ + "config.ini", dir_ + "alias.ini");          // file inside
    fs::create_symlink(dir_ + "sub", dir_ + "subalias");                   // folder inside
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string base_, dir_;
};

struct Case {
  const char* name;
  bool served;
};

TEST_F(ServiceFilePathLinux, NamesAreServedOrRefused) {
  const Case cases[] = {
      {"config.ini", true},
      {"missing.ini", true},  // a name for a new file
      {"sub/deeper/a.txt", true},
      {"sub\\deeper\\a.txt", true},
      {"sub/deeper\\new.txt", true},
      {"./config.ini", true},
      {"sub/new-folder/x.txt", true},  // the write fails later, the name itself is fine
      {"alias.ini", true},
      {"subalias/deeper/a.txt", true},
      {"a..b", true},
      {"..config", true},
      // Names Windows reads as devices or as other names are plain names on Linux.
      {"CON", true},
      {"nul.txt", true},
      {"sub/COM1", true},
      {"notes.txt.", true},
      {"sub /a.txt", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\config.ini", false},
      {"..", false},
      {"../svc/config.ini", false},
      {"sub/../config.ini", false},
      {"sub\\..\\config.ini", false},
      {"sub/..", false},
      {"C:config.ini", false},
      {"c:\\windows\\win.ini", false},
      {"sub/x:y", false},
      {"out/secret.txt", false},
      {"out\\secret.txt", false},
      {"out/new.txt", false},
      {"leak.txt", false},
      {".", false},  // the folder itself is not a file of the folder
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(ServiceFilePathIn(dir_, c.name, path), c.served) << '"' << c.name << '"';
  }
}

TEST_F(ServiceFilePathLinux, PathIsTheFolderAndTheNameWithSlashes) {
  std::string path, resolved;
  ASSERT_TRUE(ServiceFilePathIn(dir_, "sub\\deeper\\a.txt", path, &resolved));
  EXPECT_EQ(path, dir_ + "sub/deeper/a.txt");
  ASSERT_TRUE(ServiceFilePathIn(dir_, "alias.ini", path, &resolved));
  EXPECT_EQ(path, dir_ + "alias.ini");
  EXPECT_EQ(resolved, fs::canonical(dir_ + "config.ini").string());  // a link is followed
}

TEST_F(ServiceFilePathLinux, PathsOver255CharactersAreRefused) {
  std::string path;
  size_t room = kMaxServicePath - dir_.size();
  EXPECT_TRUE(ServiceFilePathIn(dir_, std::string(room, 'n'), path));
  EXPECT_FALSE(ServiceFilePathIn(dir_, std::string(room + 1, 'n'), path));
}

}  // namespace
