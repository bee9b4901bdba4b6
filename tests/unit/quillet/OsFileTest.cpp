// The log file's OS calls (lib/quillet/src/OsFile.h) on the system the test is built for:
// OsFile.cpp on Linux, OsFileWin32.cpp on Windows, with the same answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "OsFile.h"

namespace {

namespace fs = std::filesystem;
namespace os = quillet::os;

// Checks the file layer under the log by writing through its descriptors and reading the result
// back with a plain binary stream, so that the layer is not its own witness. Each test works in a
// new, randomly named folder, which SetUp creates and TearDown removes even after a failed
// assertion. The cases cover opening, sizes, appending, renaming and the errno left by failures.
class OsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Dir = fs::temp_directory_path() / ("quillet-os-" + std::to_string(std::random_device{}()));
    fs::create_directories(m_Dir);
  }
  void TearDown() override { fs::remove_all(m_Dir); }

  std::string Path(const char* name) const { return (m_Dir / name).string(); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
  // line.
  static void Write(int fd, const std::string& text) {
    ASSERT_EQ(os::WriteAll(fd, text.data(), text.size()), text.size());
  }

  fs::path m_Dir;
};

// Reopening must keep the old bytes: 4 from the first round plus 5 from "two\r\n" give 9.
TEST_F(OsFileTest, AFileIsCreatedWhenMissingAndAppendedToWhenReopened) {
  const std::string path = Path("quintar.log");
  EXPECT_FALSE(os::Exists(path));
  int fd = os::OpenForAppend(path, false);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(os::Exists(path));
  EXPECT_EQ(os::SizeOf(fd), 0u);
  Write(fd, "one\n");
  EXPECT_EQ(os::SizeOf(fd), 4u);
  os::Close(fd);

  fd = os::OpenForAppend(path, false);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(os::SizeOf(fd), 4u);
  Write(fd, "two\r\n");
  EXPECT_EQ(os::SizeOf(fd), 9u);
  os::Close(fd);
  EXPECT_EQ(Read(path), "one\ntwo\r\n");  // bytes as written: no line end is translated
}

TEST_F(OsFileTest, OpeningToTruncateEmptiesTheFile) {
  const std::string path = Path("quintar.log");
  std::ofstream(path, std::ios::binary) << "an old line\n";
  const int fd = os::OpenForAppend(path, true);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(os::SizeOf(fd), 0u);
  Write(fd, "new\n");
  os::Close(fd);
  EXPECT_EQ(Read(path), "new\n");
}

// Two descriptors on one file tell true appending from a position kept per descriptor: with the
// latter, "b" would overwrite "a" at offset 0 and the file would end up as "bc".
TEST_F(OsFileTest, EveryWriteLandsAtTheEndWhoeverElseWrites) {
  const std::string path = Path("quintar.log");
  const int first = os::OpenForAppend(path, false);
  const int second = os::OpenForAppend(path, false);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  Write(first, "a");
  Write(second, "b");
  Write(first, "c");
  os::Close(first);
  os::Close(second);
  EXPECT_EQ(Read(path), "abc");
}

// The target exists beforehand on purpose, since a plain rename on Windows refuses to overwrite.
TEST_F(OsFileTest, ReplaceTakesTheNameOfAnExistingFile) {
  const std::string from = Path("quintar.log");
  const std::string to = Path("quintar.1.log");
  std::ofstream(from, std::ios::binary) << "newer";
  std::ofstream(to, std::ios::binary) << "older";
  ASSERT_TRUE(os::Replace(from, to));
  EXPECT_FALSE(os::Exists(from));
  EXPECT_EQ(Read(to), "newer");
}

// The descriptor follows the file, not its name, so "after" lands in the renamed file. Windows
// allows this only if the file was opened with delete sharing.
TEST_F(OsFileTest, AnOpenFileCanBeRenamedByOthers) {
  const std::string path = Path("quintar.log");
  const std::string moved = Path("quintar.1.log");
  const int fd = os::OpenForAppend(path, false);
  ASSERT_GE(fd, 0);
  Write(fd, "before ");
  EXPECT_TRUE(os::Replace(path, moved));
  Write(fd, "after");
  os::Close(fd);
  EXPECT_FALSE(os::Exists(path));
  EXPECT_EQ(Read(moved), "before after");
}

// Clearing errno before each call keeps a value left by an earlier one from passing the check.
TEST_F(OsFileTest, FailuresSayWhyInErrno) {
  errno = 0;
  EXPECT_EQ(os::OpenForAppend(Path("missing-folder/quintar.log"), false), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(os::Replace(Path("missing.log"), Path("quintar.1.log")));
  EXPECT_EQ(errno, ENOENT);
  // The failed Replace must not leave an empty source file behind.
  EXPECT_FALSE(os::Exists(Path("missing.log")));
}

}  // namespace
