/*
 * Checks how a settings request's text is split into section, key and value, and how the INI
 * file's path is derived from the executable's. The two parsers run over tables of ParseCase rows,
 * one table for each parser, through parameterized tests that compare the parts only when the row
 * expects success. The rows sit on both sides of each length limit and show which blanks are
 * dropped and which are kept. The path check is a plain loop over pairs, with some rows depending
 * on the platform.
 */
#include <gtest/gtest.h>

#include "core/Config.h"

namespace {

// A row that expects refusal gives only the text and false; the remaining strings stay empty and
// are not compared.
struct ParseCase {
  std::string text;
  bool ok;
  std::string section, key, value;
};

// Two empty classes are needed because a table is bound to a suite by its class: the same text,
// such as "Quintar.PORT", is a good key path but a refused key value.
class KeyPathParse : public testing::TestWithParam<ParseCase> {};
class KeyValueParse : public testing::TestWithParam<ParseCase> {};

TEST_P(KeyPathParse, Result) {
  const auto& c = GetParam();
  auto r = ParseKeyPath(c.text);
  // This has to be an ASSERT: it ends the test on a mismatch, so `r` is not dereferenced below
  // when it is empty.
  ASSERT_EQ(r.has_value(), c.ok) << c.text;
  if (!c.ok) return;
  EXPECT_EQ(r->section, c.section);
  EXPECT_EQ(r->key, c.key);
}

TEST_P(KeyValueParse, Result) {
  const auto& c = GetParam();
  auto r = ParseKeyValue(c.text);
  ASSERT_EQ(r.has_value(), c.ok) << c.text;
  if (!c.ok) return;
  EXPECT_EQ(r->section, c.section);
  EXPECT_EQ(r->key, c.key);
  EXPECT_EQ(r->value, c.value);
}

// The longest accepted lengths and the first refused ones: 127 and 128 for a section or key, 1023
// and 1024 for a value.
const std::string k127(127, 'k'), k128(128, 'k'), v1023(1023, 'v'), v1024(1024, 'v');

// The first dot splits, so "a.b.c" gives section "a" and key "b.c". Leading blanks are dropped
// before the section is measured, so three blanks and 127 characters still pass. A blank ends the
// key, which is why "Section. key" has none.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyPathParse,
    testing::Values(ParseCase{"ConfigInfo.version", true, "ConfigInfo", "version"},
                    ParseCase{"  ConfigInfo.version", true, "ConfigInfo", "version"},
                    ParseCase{"Config Info .version", true, "Config Info ", "version"},
                    ParseCase{"ConfigInfo.version trailing words", true, "ConfigInfo", "version"},
                    ParseCase{".version", true, "", "version"},
                    ParseCase{"a.b.c", true, "a", "b.c"},
                    ParseCase{"noDot", false},
                    ParseCase{"Section.", false},
                    ParseCase{"Section. key", false},
                    ParseCase{"S." + k127, true, "S", k127},
                    ParseCase{"S." + k128, false},
                    ParseCase{k127 + ".k", true, k127, "k"},
                    ParseCase{k128 + ".k", false},
                    ParseCase{"   " + k127 + ".k", true, k127, "k"}));

// Blanks between key and "=" are dropped, while those after it belong to the value: "PORT = 7000"
// gives " 7000". Only the first "=" splits, so "PORT=x=y" gives "x=y".
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyValueParse,
    testing::Values(ParseCase{"Quintar.PORT=7000", true, "Quintar", "PORT", "7000"},
                    ParseCase{"Quintar.PORT = 7000", true, "Quintar", "PORT", " 7000"},
                    ParseCase{" Quintar.PORT=a b ", true, "Quintar", "PORT", "a b "},
                    ParseCase{"Quintar.PORT=x=y", true, "Quintar", "PORT", "x=y"},
                    ParseCase{"Quintar.PORT", false},
                    ParseCase{"Quintar.PORT 7000", false},
                    ParseCase{"Quintar.=7000", false},
                    ParseCase{"Quintar.PORT=", false},
                    ParseCase{"QuintarPORT=1", false},
                    ParseCase{"S." + k127 + "=1", true, "S", k127, "1"},
                    ParseCase{"S." + k128 + "=1", false},
                    ParseCase{"S.k=" + v1023, true, "S", "k", v1023},
                    ParseCase{"S.k=" + v1024, false}));

// The executable-named INI file: the extension of the executable's own name gives way to
// ".ini"; a dot in a folder's name is no extension, whichever separator ends the folder.
TEST(ExecutableIni, TheExtensionOfTheNameIsReplaced) {
  // Only the last dot counts, so "quintar.old.exe" keeps ".old". A name that begins with its only
  // dot is all extension: ".quintar" becomes ".ini".
  struct Case {
    const char* executable;
    const char* ini;
  } cases[] = {
      {"/opt/quintar/quintar", "/opt/quintar/quintar.ini"},
      {"/opt/quintar.d/quintar", "/opt/quintar.d/quintar.ini"},
      {"/opt/quintar/quintar.bin", "/opt/quintar/quintar.ini"},
      {"/opt/quintar/quintar.old.exe", "/opt/quintar/quintar.old.ini"},
      {"/opt/quintar/.quintar", "/opt/quintar/.ini"},
      {"quintar", "quintar.ini"},
#ifdef _WIN32
      {"C:\\Program Files\\Quintar.d\\quintar", "C:\\Program Files\\Quintar.d\\quintar.ini"},
      {"C:\\Program Files\\Quintar\\quintar.exe", "C:\\Program Files\\Quintar\\quintar.ini"},
      {"C:/Tools/v1.2\\quintar", "C:/Tools/v1.2\\quintar.ini"},
      {"\\\\server.lan\\share\\quintar", "\\\\server.lan\\share\\quintar.ini"},
      {"D:quintar", "D:quintar.ini"},
#else
      // A backslash is part of a Linux file name.
      {"/opt/v1.2\\quintar", "/opt/v1.ini"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(IniPathForExecutable(c.executable), c.ini) << c.executable;
}

}  // namespace
