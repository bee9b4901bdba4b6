// The folder quota and the free-space reserve of file set: what is counted, what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Fakes.h"
#include "desktop/StoredFiles.h"

namespace fs = std::filesystem;

namespace {

class StoredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ctest runs each test in a process of its own, side by side: the test's name and a
    // random number keep their folders apart.
    root_ = fs::temp_directory_path() /
            ("quintar-stored-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(std::random_device{}()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub" / "deeper");
    fs::create_directories(root_ / "www");
    dir_ = root_.string() + static_cast<char>(fs::path::preferred_separator);
    fakes::Reset();
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& name, size_t size) {
    std::ofstream(root_ / name, std::ios::binary) << std::string(size, 'x');
  }

  fs::path root_;
  std::string dir_;
};

TEST_F(StoredFilesTest, CountsWhatPagesMayWriteEachAsAtLeastABlock) {
  Write("notes.bin", 10000);
  Write("sub/deeper/data.txt", 20000);
  Write("tiny.txt", 1);                 // counts as 4096
  Write("quintar-notes.log", 3000);     // counts as 4096: pages may write it
  Write("security.ini", 100);           // counts as 4096: small, and counted all the same
  // The service's own files, which command 39 refuses to replace, are not counted.
  Write("quintar.log", 100000);
  Write("QUINTAR.2.LOG", 100000);
  Write("libvantor.so", 100000);
  Write("sub/tool.EXE", 100000);
  Write("www/index.html", 100000);
#ifndef _WIN32
  Write("quintar", 100000);
  fs::permissions(root_ / "quintar", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink(root_ / "notes.bin", root_ / "alias.bin");  // the file itself is counted
#endif
  CStoredFiles stored(dir_);
  EXPECT_EQ(stored.StoredBytes(), 10000u + 20000u + 4096u * 3);
  EXPECT_EQ(stored.MaxStoredBytes(), kDefaultMaxStoredBytes);
  EXPECT_TRUE(fakes::Logged("CLive::FileSetProc, pages' files take 42288 bytes of 1073741824", 2));
}

TEST_F(StoredFilesTest, QuotaRefusesGrowthPastItAndFollowsEachWrite) {
  std::ofstream(root_ / "security.ini") << "[Files]\nMAX_STORED_BYTES = 100000\n";
  Write("notes.bin", 50000);
  CStoredFiles stored(dir_);
  ASSERT_EQ(stored.StoredBytes(), 50000u + 4096u);
  const std::string target = dir_ + "new.bin";
  EXPECT_FALSE(stored.Refusal(target, std::nullopt, 45000));
  EXPECT_FALSE(stored.Refusal(target, std::nullopt, 100000 - 54096));  // exactly the quota
  const auto refusal = stored.Refusal(target, std::nullopt, 100000 - 54096 + 1);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, "the folder's files would take 100001 bytes, more than MAX_STORED_BYTES 100000");
  stored.Replaced(std::nullopt, 45000);
  EXPECT_EQ(stored.StoredBytes(), 99096u);
  // Replacing a file counts only the difference; a file made no larger always passes.
  EXPECT_FALSE(stored.Refusal(dir_ + "notes.bin", 50000, 50904));
  EXPECT_TRUE(stored.Refusal(dir_ + "notes.bin", 50000, 50905));
  stored.Replaced(45000, 1);
  EXPECT_EQ(stored.StoredBytes(), 58192u);
  // Over the quota (an administrator's files): growth is refused, the rest still goes in.
  std::ofstream(root_ / "security.ini") << "[Files]\nMAX_STORED_BYTES=1000\n";
  CStoredFiles over(dir_);
  EXPECT_TRUE(over.Refusal(dir_ + "notes.bin", 50000, 50001));
  EXPECT_FALSE(over.Refusal(dir_ + "notes.bin", 50000, 50000));
  EXPECT_FALSE(over.Refusal(dir_ + "notes.bin", 50000, 10));
  EXPECT_FALSE(over.Refusal(dir_ + "tiny.bin", 10, 4096));  // still within its block
}

TEST_F(StoredFilesTest, AQuotaThatIsNoPositiveSizeGivesTheDefault) {
  for (const char* value : {"0", "-5", "12 MiB", "1e9", "99999999999999999999999"}) {
    SCOPED_TRACE(value);
    std::ofstream(root_ / "security.ini") << "[Files]\nMAX_STORED_BYTES=" << value << "\n";
    fakes::Reset();
    CStoredFiles stored(dir_);
    EXPECT_EQ(stored.MaxStoredBytes(), kDefaultMaxStoredBytes);
    EXPECT_TRUE(fakes::Logged(std::string("CLive::FileSetProc, [Files] MAX_STORED_BYTES=") + value +
                              " is not a positive size, 1073741824 used", 1));
  }
  std::ofstream(root_ / "security.ini") << "[files]\nmax_stored_bytes=5000000000\n";
  EXPECT_EQ(CStoredFiles(dir_).MaxStoredBytes(), 5000000000u);  // past 32 bits
}

TEST(FreeSpaceReserve, FivePercentOfTheDiskFrom64MiBTo512MiB) {
  constexpr uint64_t kMiB = 1 << 20;
  EXPECT_EQ(FreeSpaceReserve(0), 64 * kMiB);
  EXPECT_EQ(FreeSpaceReserve(600 * kMiB), 64 * kMiB);
  EXPECT_EQ(FreeSpaceReserve(2000 * kMiB), 100 * kMiB);
  EXPECT_EQ(FreeSpaceReserve(10752 * kMiB), 512 * kMiB);
  EXPECT_EQ(FreeSpaceReserve(258048 * kMiB), 512 * kMiB);  // a 252 GiB disk
  EXPECT_EQ(FreeSpaceReserve(2000000 * kMiB), 512 * kMiB);
}

// On the disk the temporary folder is on: a write of more than is free there is refused.
TEST_F(StoredFilesTest, AWriteMayNotEatTheDisksReserve) {
  std::ofstream(root_ / "security.ini") << "[Files]\nMAX_STORED_BYTES=18000000000000000000\n";
  CStoredFiles stored(dir_);
  const auto refusal = stored.Refusal(dir_ + "huge.bin", std::nullopt, 17000000000000000000ull);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("0 bytes would stay free on its disk, less than "), std::string::npos) << *refusal;
  EXPECT_FALSE(stored.Refusal(dir_ + "small.bin", std::nullopt, 1000));
}

}  // namespace
