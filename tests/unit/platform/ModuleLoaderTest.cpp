/*
 * Loads the module built for these tests through platform::LoadModule and asks FindExport for its
 * functions by name. The fixture loads it before a test and unloads it afterwards, and calls what
 * was found, so a wrong match shows up as a wrong return value. The last test does without the
 * fixture, since it covers a module that cannot be loaded and a null handle.
 */
#include "platform/ModuleLoader.h"

#include <gtest/gtest.h>

#include "BuiltModule.h"

namespace {

class ModuleLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const platform::Result<platform::ModuleHandle> loaded = platform::LoadModule(BuiltLookupModule());
    ASSERT_TRUE(loaded) << loaded.Why().text;
    ASSERT_NE(*loaded, nullptr);
    module = *loaded;
  }
  // Runs even when an assertion in SetUp failed, so module may still be null here.
  void TearDown() override { platform::UnloadModule(module); }
  // The exports called through here return 7 or 8, so -1 can only mean that the name was not
  // found.
  int Call(const std::string& name) {
    auto f = reinterpret_cast<int (*)()>(platform::FindExport(module, name));
    return f ? f() : -1;
  }
  platform::ModuleHandle module = nullptr;
};

TEST_F(ModuleLoaderTest, FindsNamesAsGivenAndWithoutStdcallDecoration) {
  struct Case {
    const char* name;
    int result;  // -1: not found
  } cases[] = {
      {"connectDevice", 7},
      {"_connectDevice@0", 7},
      {"_connectDevice@16", 7},
      {"_underscored", 8},      // found as given; no decoration to strip
      {"__underscored@4", 8},   // decoration removed, the name's own underscore kept
      {"connectDevice@0", -1},  // without the leading underscore it is no stdcall name
      {"_connectDevice@", -1},
      {"_connectDevice@x4", -1},
      {"_missing@4", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.name), c.result) << c.name;
}

#if defined(_WIN32) && defined(__i386__)
TEST_F(ModuleLoaderTest, FindsADecoratedStdcallExportAsGiven) {
  // The type must say __stdcall, because such a function removes its own argument from the stack;
  // 1 + 9 gives the 10 expected below.
  auto f = reinterpret_cast<int(__stdcall*)(int)>(platform::FindExport(module, "_decorated@4"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(1), 10);
  EXPECT_EQ(platform::FindExport(module, "decorated"), nullptr);  // only the decorated name exists
}
#endif

TEST(ModuleLoader, AMissingModuleFailsWithAReason) {
  const platform::Result<platform::ModuleHandle> loaded = platform::LoadModule("/nonexistent/Glimmer.DLL");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.Why().text, "");
  EXPECT_EQ(platform::FindExport(nullptr, "connectDevice"), nullptr);
  platform::UnloadModule(nullptr);
}

}  // namespace
