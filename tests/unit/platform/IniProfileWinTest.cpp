// The INI layer against the profile functions of Windows (GetPrivateProfileStringA,
// GetPrivateProfileIntA, WritePrivateProfileStringA): the same files, the same questions,
// the same answers. Where the layer answers otherwise on purpose, the difference is pinned
// in its own table with both answers.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestText.h"
#include "platform/Ini.h"

namespace {

using platform::IniReadInt;
using platform::IniReadString;
using platform::IniWriteString;

// Given to both sides as the integer default. It differs from 0, the answer for a value that is no
// number, so a missing key and an unreadable number cannot be confused.
constexpr int kDefault = 99;

// Gives each test a folder of its own below the system's temporary folder and removes it
// afterwards. The profile functions get full paths, since they look for a bare file name in the
// Windows folder.
class IniProfileWin : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
    // Static, because a new fixture object is made for each test: the count goes on within the
    // process, and the process id keeps parallel runs apart.
    static std::atomic<int> counter{0};
    m_sDir = std::string(temp) + "quintar-ini-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(++counter) + "\\";
    // Creating a folder that already exists fails, so no test starts among files left by an
    // earlier run.
    ASSERT_TRUE(::CreateDirectoryA(m_sDir.c_str(), nullptr));
  }
  // Handles a flat folder only: the files go first, because RemoveDirectoryA takes nothing but an
  // empty folder. The attributes are reset before deleting, since a read-only file cannot be
  // deleted.
  void TearDown() override {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((m_sDir + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") {
          ::SetFileAttributesA((m_sDir + name).c_str(), FILE_ATTRIBUTE_NORMAL);
          ::DeleteFileA((m_sDir + name).c_str());
        }
      } while (::FindNextFileA(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryA(m_sDir.c_str());
  }
  // A new file of its own for every content: the profile functions keep a cache of the
  // files they read, and no answer may come from an earlier content.
  std::string NewFile(const std::string& content) {
    // The member count starts again at 0 for each test, which is enough because the folder is
    // already unique.
    const std::string path = m_sDir + "f" + std::to_string(++m_nFiles) + ".ini";
    // Binary mode keeps LF from becoming CR LF, and streaming a std::string also writes zero
    // bytes. The temporary stream closes at the end of the statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Used for failure messages: it shows the bytes of both files when their section lists differ.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Ends in a backslash, so file names are appended directly.
  std::string m_sDir;
  // Shared by NewFile and the write test, so their names never use one number twice in a test.
  int m_nFiles = 0;
};

// The reference answer for text. The buffer has room for 1023 characters and the closing zero, so
// a value of 1500 characters comes back as its first 1023, and the layer's default limit must cut
// at the same place. A missing key gives the empty default.
std::string ProfileString(const std::string& path, const char* section, const char* key) {
  char buf[1024];
  const DWORD n = ::GetPrivateProfileStringA(section, key, "", buf, sizeof buf, path.c_str());
  return std::string(buf, n);
}

// The function returns an unsigned number; the cast brings a value such as -1 back from 4294967295
// to compare with the layer's int.
int ProfileInt(const std::string& path, const char* section, const char* key) {
  return static_cast<int>(::GetPrivateProfileIntA(section, key, kDefault, path.c_str()));
}

// The zero-separated list the profile functions give for a null key (the keys of a section)
// or a null section (the sections), as one text with '|' between the names.
std::string ProfileNames(const std::string& path, const char* section) {
  // Much larger than the lists of these small test files, so that none is cut short.
  std::vector<char> buf(65536);
  const DWORD n = section ? ::GetPrivateProfileStringA(section, nullptr, "", buf.data(), static_cast<DWORD>(buf.size()), path.c_str())
                          : ::GetPrivateProfileSectionNamesA(buf.data(), static_cast<DWORD>(buf.size()), path.c_str());
  std::string names;
  // Only the counted characters are taken. Zeros among them become '|', so the comparison covers
  // the order of the names as well as their spelling.
  for (DWORD i = 0; i < n; ++i) names += buf[i] ? buf[i] : '|';
  return names;
}

// One question, put to the layer and to the profile functions alike. It holds no expected answer,
// since theirs is the measure.
struct Query {
  const char* section;
  const char* key;
};

// One file content and the questions asked of it; the name appears in the trace of a failure.
struct FileCase {
  const char* name;
  std::string content;
  std::vector<Query> queries;
};

using testtext::WithCrLf;

// One file with many traps at once: a byte order mark before a comment, blanks around names and
// values, matched and unmatched quotes, and a section that comes twice under different letter
// case. It is also run with CR LF line ends.
const std::string kMixed =
    "\xEF\xBB\xBF; leading comment\n"
    "[Quintar]\n"
    "PORT=6080\n"
    "  WSS_PORT  =   6081  \n"
    "Quoted = \" quoted value \"\n"
    "Single='x'\n"
    "Odd=\"x\n"
    "Empty=\n"
    "Inline=5 ; not a comment\n"
    "Equals=a=b\n"
    "[Other Section]\n"
    "Key=other\n"
    "[quintar]\n"
    "Late=the second section of a name is not read\n"
    "PORT=1\n";

// Hits and misses mixed. Late stands only in the second [quintar], so asking for it must give the
// empty text and 99, as for a key that does not exist.
const std::vector<Query> kMixedQueries = {
    {"Quintar", "PORT"},  {"quintar", "port"},    {"  QUINTAR ", " Port  "}, {"Quintar", "WSS_PORT"},
    {"Quintar", "Quoted"}, {"Quintar", "Single"}, {"Quintar", "Odd"},        {"Quintar", "Empty"},
    {"Quintar", "Inline"}, {"Quintar", "Equals"}, {"Quintar", "Late"},       {"Quintar", "Missing"},
    {"Quintar", ""},       {"Other Section", "KEY"}, {"Other", "Key"},       {"Missing", "PORT"},
    {"", "PORT"}};

// Built on call, inside a running test, so kMixed and kMixedQueries are already initialised when
// they are copied.
std::vector<FileCase> FileCases() {
  // Longer than ProfileString's buffer, to compare the cut; the "exact" key beside it has 1023
  // characters, the longest value that still fits whole.
  const std::string longValue(1500, 'v');
  const std::string longKey(1100, 'k');
  const std::string longSection(1100, 's');
  // Some contents depend on their spelling. The zero byte case passes its length, 14, because a
  // string built from the bare literal would stop at the zero. The control character case splits
  // its literal before the 5, which the hex escape would otherwise swallow. Among the integers,
  // 4294967297 is 2^32 + 1 and reads as 1. In the long ones only 29 characters count: 28 zeros and
  // "42" read as 4, 40 zeros and "42" as 0.
  return {
      {"mixed, LF", kMixed, kMixedQueries},
      {"mixed, CRLF", WithCrLf(kMixed), kMixedQueries},
      {"duplicate sections and keys",
       "[A]\nk=1\nK=2\nj=\n[a]\nk=3\nj=4\nnew=5\n[B]\nk=6\n",
       {{"A", "k"}, {"a", "K"}, {"A", "j"}, {"A", "new"}, {"B", "k"}}},
      {"letter case", "[MiXeD]\nKeY=v\n[\xC4rger]\n\xE4=1\n", {{"mixed", "key"}, {"MIXED", "KEY"}, {"MiXeD", "KeY"}}},
      {"blanks",
       "  [Spaced]  \n  key  =  value  \n\t[Tab]\t\nk\t=\tv\t\n[Inner Blank]\na b = c d \n",
       {{"Spaced", "key"}, {" Spaced ", " key "}, {"Tab", "k"}, {"Inner Blank", "a b"}, {"Inner  Blank", "a b"},
        {"Inner Blank", "a  b"}}},
      {"comments with ;",
       "; top=1\n[S]\n;k=1\n  ; indented=2\nk3=3 ; tail\nk4=4;tail\n",
       {{"S", "k3"}, {"S", "k4"}, {"S", "k"}, {"S", "indented"}}},
      {"no final line end", "[S]\nk=v", {{"S", "k"}}},
      {"no final line end, CRLF before", "[S]\r\nj=w\r\nk=v", {{"S", "k"}, {"S", "j"}}},
      {"last line only a key", "[S]\nk", {{"S", "k"}}},
      {"line without =", "[S]\nnoequals\nk=v\n", {{"S", "noequals"}, {"S", "k"}}},
      {"line without = ahead of the same key", "[S]\nk\nk=1\n ; j \nj=2\n", {{"S", "k"}, {"S", "j"}, {"S", "; j"}}},
      {"blanks inside the brackets", "[ Spaced ]\nk=1\n[\tTab]\nk=2\n",
       {{"Spaced", "k"}, {" Spaced ", "k"}, {"Tab", "k"}, {"\tTab", "k"}}},
      {"long value", "[S]\nlong=" + longValue + "\nexact=" + std::string(1023, 'e') + "\nnext=after\n",
       {{"S", "long"}, {"S", "exact"}, {"S", "next"}}},
      {"long key and section",
       "[" + longSection + "]\n" + longKey + "=1\nk=2\n[T]\nk=3\n",
       {{longSection.c_str(), longKey.c_str()}, {longSection.c_str(), "k"}, {"T", "k"}}},
      {"empty values", "[S]\nk=\nj=  \nq=\"\"\ns=''\n",
       {{"S", "k"}, {"S", "j"}, {"S", "q"}, {"S", "s"}}},
      {"quotes",
       "[S]\nd=\"v\"\ns='v'\nmixed=\"v'\nlone=\"\nopen=\"v\ninner=a\"b\"c\nspaced=\" x \"\nboth=\"a\"b\"\n",
       {{"S", "d"}, {"S", "s"}, {"S", "mixed"}, {"S", "lone"}, {"S", "open"}, {"S", "inner"}, {"S", "spaced"},
        {"S", "both"}}},
      {"integers",
       "[I]\na=6080abc\nb=abc\nc=\nd=4294967295\ne=-1\nf=+5\ng=010\nh=4294967297\ni=-2147483649\n"
       "j=\"42\"\nk= 7 \nl=--1\nm=+-1\n",
       {{"I", "a"}, {"I", "b"}, {"I", "c"}, {"I", "d"}, {"I", "e"}, {"I", "f"}, {"I", "g"}, {"I", "h"}, {"I", "i"},
        {"I", "j"}, {"I", "k"}, {"I", "l"}, {"I", "m"}}},
      {"section lines", "[S] tail\nk=1\n[T\nk=2\n[U]]\nk=3\n[[V]\nk=4\n",
       {{"S", "k"}, {"T", "k"}, {"U", "k"}, {"U]", "k"}, {"[V", "k"}, {"V", "k"}}},
      {"= in the value", "[S]\nk==v\nj=a=b=c\n", {{"S", "k"}, {"S", "j"}}},
      {"comments with #", "# top=1\n[S]\n#k=1\n  # indented=2\nk3=3 # tail\n#\n",
       {{"S", "#k"}, {"S", "k"}, {"S", "# indented"}, {"S", "k3"}, {"", "# top"}}},
      {"comment lines read by name", "[S]\n;k=1\n; spaced = 2\n", {{"S", ";k"}, {"S", "; spaced"}}},
      {"hexadecimal and other bases",
       "[I]\na=0x10\nb=0X10\nc=0b101\nd=0o17\ne=-0x10\nf=0x\ng=0xfffffffff\nh=0x1g\n",
       {{"I", "a"}, {"I", "b"}, {"I", "c"}, {"I", "d"}, {"I", "e"}, {"I", "f"}, {"I", "g"}, {"I", "h"}}},
      {"long integers", "[I]\na=" + std::string(28, '0') + "42\nb=" + std::string(40, '0') + "42\n",
       {{"I", "a"}, {"I", "b"}}},
      {"keys before the first section", "k=v\n[S]\nj=w\n[]\ne=empty\n", {{"", "k"}, {"", "e"}, {"S", "j"}}},
      {"CR line ends only", "[S]\rk=v\rj=w\r", {{"S", "k"}, {"S", "j"}}},
      {"control characters", "[S]\nz=v\x1a\nv=\vv\f\nn=a\x01\no=\x01\x02" "5\n",
       {{"S", "z"}, {"S", "v"}, {"S", "n"}, {"S", "o"}}},
      {"zero byte in a value", std::string("[S]\nk=a\0b\nj=w\n", 14), {{"S", "k"}, {"S", "j"}}},
      {"bytes above 127", "[S]\nk=\xE9t\xE9\n[\xE9]\nk=1\n", {{"S", "k"}, {"\xE9", "k"}, {"\xC9", "k"}}},
      {"empty file", "", {{"S", "k"}}},
      {"blank lines only", "\n\n  \n", {{"S", "k"}}},
  };
}

TEST_F(IniProfileWin, ReadsGiveTheProfileFunctionsAnswers) {
  for (const FileCase& c : FileCases()) {
    // One file serves all queries of a case, since reads do not change it.
    const std::string path = NewFile(c.content);
    for (const Query& q : c.queries) {
      SCOPED_TRACE(std::string(c.name) + ": [" + q.section + "] " + q.key);
      EXPECT_EQ(IniReadString(path, q.section, q.key), ProfileString(path, q.section, q.key));
      // Asked for text values too, so that both must agree on what a value that is no number
      // gives.
      EXPECT_EQ(IniReadInt(path, q.section, q.key, kDefault), ProfileInt(path, q.section, q.key));
    }
  }
}

TEST_F(IniProfileWin, MissingFileGivesTheDefaultsOfBoth) {
  // Nothing creates this file in the fresh folder, so both sides fall back to the empty text and
  // 99.
  const std::string path = m_sDir + "missing.ini";
  EXPECT_EQ(IniReadString(path, "S", "k"), ProfileString(path, "S", "k"));
  EXPECT_EQ(IniReadInt(path, "S", "k", kDefault), ProfileInt(path, "S", "k"));
}

// A write through the layer and one through WritePrivateProfileStringA, each on its own copy
// of the same file: the profile functions then read the same from both, keys and sections
// alike (the layer keeps the file's own lines and line ends, so the bytes differ).
struct WriteCase {
  // As with the reads, no expected result is stored: the file WritePrivateProfileStringA makes
  // from the same start is the measure.
  const char* name;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
};

// Names are given in other letter case or with blanks around them to check that both writers find
// the same line. For example, "a" and "X" must change x in the first [A] and leave the second
// section's x at 2.
const WriteCase kWriteCases[] = {
    {"replace a value", "; top\n[Quintar]\n  Port = 6080 ; old\nWSS_PORT=6081\n\n[Other]\nPORT=1\n", "quintar", "PORT",
     "7000"},
    {"replace in the first of two same-named sections", "[A]\nx=1\n[a]\nx=2\n", "a", "X", "9"},
    {"replace the first of two same keys", "[A]\nx=1\nX=2\n", "A", "x", "3"},
    {"new key", "[A]\nx=1\n\n; about B\n[B]\ny=2\n", "A", "z", "3"},
    {"new key in a section without keys", "[A]\n\n[B]\n", "A", "k", "v"},
    {"new key after a last line without line end", "[A]\nx=1", "A", "y", "2"},
    {"new section", "; c\n[A]\nx=1\n", "Quintar", "PORT", "6080"},
    {"new section after a file without final line end", "[A]\nx=1", "B", "y", "2"},
    {"new file", nullptr, "ConfigInfo", "version", "3"},
    {"empty file", "", "S", "k", "v"},
    {"value with blanks", "[S]\nk=1\n", "S", "k", " two words "},
    {"value with quotes", "[S]\nk=1\n", "S", "k", "\"quoted\""},
    {"value with ;", "[S]\nk=1\n", "S", "k", "a ; b"},
    {"section name with blanks", "[S]\nk=1\n", "  S  ", "  k  ", "2"},
    {"key in other letter case", "[Sect]\nKey=1\n", "SECT", "key", "2"},
    {"key beginning with #", "[S]\n#k=1\n", "S", "#k", "2"},
    {"new key beginning with #", "[S]\nk=1\n", "S", "#j", "2"},
    {"key that stands as a line without =", "[S]\nk\nj=1\n", "S", "k", "2"},
    {"no section name, keys before the first section", "k=1\n[S]\nj=2\n", "", "k", "3"},
    {"no section name, new key", "[S]\nj=2\n", "", "k", "3"},
    {"no section name, new file", nullptr, "", "k", "3"},
    {"new key after a # line", "[A]\nx=1\n# about B\n\n[B]\ny=2\n", "A", "z", "3"},
};

TEST_F(IniProfileWin, WritesReadBackAsTheProfileFunctionsWritesDo) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    // The count is raised here and only read for the second name, so the two files of a case carry
    // the same number.
    const std::string ours = m_sDir + "ours" + std::to_string(++m_nFiles) + ".ini";
    const std::string theirs = m_sDir + "theirs" + std::to_string(m_nFiles) + ".ini";
    // Without a starting text neither file exists, and each writer has to create its own.
    if (c.before) {
      std::ofstream(ours, std::ios::binary) << c.before;
      std::ofstream(theirs, std::ios::binary) << c.before;
    }
    // Fatal, because comparing the files means nothing once one of the writes has failed.
    ASSERT_TRUE(IniWriteString(ours, c.section, c.key, c.value));
    ASSERT_TRUE(::WritePrivateProfileStringA(c.section, c.key, c.value, theirs.c_str()));
    // Flushes the profile functions' cache of the file they wrote.
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, theirs.c_str());
    // A null section asks for the section names, so a section added twice or in another place
    // shows here.
    EXPECT_EQ(ProfileNames(ours, nullptr), ProfileNames(theirs, nullptr)) << Contents(ours) << "\n--\n" << Contents(theirs);
    // Besides the written section, names used in the table are listed to catch changes outside it;
    // the empty name stands for the lines before the first header. A section absent from both
    // files compares equal as an empty list.
    for (const char* section : {c.section, "", "A", "B", "S", "Quintar", "Other"}) {
      EXPECT_EQ(ProfileNames(ours, section), ProfileNames(theirs, section)) << section;
    }
    // Each writer's file is read by its own reader, which must give the same value.
    EXPECT_EQ(IniReadString(ours, c.section, c.key), ProfileString(theirs, c.section, c.key));
    // Here the profile functions read both files, so a mistake shared by the layer's writer and
    // reader cannot hide.
    EXPECT_EQ(ProfileString(ours, c.section, c.key), ProfileString(theirs, c.section, c.key));
  }
}

// Where the layer answers otherwise on purpose: each case with both answers, so that a
// change on either side shows.
struct Difference {
  // One write and one read after it. The names read may differ from the names written, because a
  // name or value that breaks its line shows up under another key or section.
  const char* name;
  const char* before;
  const char* section;  // written, then read
  const char* key;
  const char* value;
  const char* readSection;
  const char* readKey;
  bool oursWrites;        // IniWriteString's result
  const char* oursReads;  // what the layer's file then gives
  const char* theirsReads;  // what WritePrivateProfileStringA's file then gives
};

// Writing key "a=b" with value "v" the profile way leaves the line a=b=v, in which key a has the
// value b=v; the layer refuses, so a stays missing and reads as empty. The [T] row reads empty on
// both sides, and there only the refused write tells them apart.
const Difference kDifferences[] = {
    // A line end in a value would start lines of its own: the layer cuts the value there.
    {"a line end in the value", "[S]\nk=1\n", "S", "k", "safe\r\n[Evil]\ninjected=1", "Evil", "injected", true, "",
     "1"},
    {"a line end in the value, the value", "[S]\nk=1\n", "S", "k", "safe\r\n[Evil]\ninjected=1", "S", "k", true,
     "safe", "safe"},
    // Names that cannot stand in their line are refused rather than written so that they
    // address another key.
    {"= in a key", "[S]\nk=1\n", "S", "a=b", "v", "S", "a", false, "", "b=v"},
    {"] in a section", "[S]\nk=1\n", "S]x", "k", "v", "S]x", "k", false, "", "v"},
    {"a key that reads as a section", "[S]\nk=1\n", "S", "[T]", "v", "T", "", false, "", ""},
    {"a ; key, which lists would leave out", "[S]\nk=1\n", "S", ";k", "v", "S", ";k", false, "", "v"},
};

// Unlike the tests above, this one compares with fixed answers, so a change in the profile
// functions fails it as well as a change in the layer.
TEST_F(IniProfileWin, DeliberateDifferencesStay) {
  for (const Difference& d : kDifferences) {
    SCOPED_TRACE(d.name);
    // Two files with the same content, so neither write can affect what is read after the other.
    const std::string ours = NewFile(d.before);
    const std::string theirs = NewFile(d.before);
    EXPECT_EQ(static_cast<bool>(IniWriteString(ours, d.section, d.key, d.value)), d.oursWrites);
    ::WritePrivateProfileStringA(d.section, d.key, d.value, theirs.c_str());
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, theirs.c_str());
    // The layer's file is read by both readers against one expected answer: the difference must
    // lie in what was written, not in who reads it.
    EXPECT_EQ(ProfileString(ours, d.readSection, d.readKey), d.oursReads);
    EXPECT_EQ(IniReadString(ours, d.readSection, d.readKey), d.oursReads);
    EXPECT_EQ(ProfileString(theirs, d.readSection, d.readKey), d.theirsReads);
  }
}

// A file in UTF-8 with its byte order mark: the profile functions turn its text into the
// ANSI code page, the layer hands the bytes on as they are (the service's files are ASCII).
TEST_F(IniProfileWin, Utf8FileWithByteOrderMark) {
  // The bytes C3 A9 are one letter in UTF-8. The layer returns both, while the profile functions
  // give the single byte E9, which presumes an ANSI code page that has the letter there, such as
  // Windows-1252. The plain ASCII value is the same either way, so it is compared directly.
  const std::string path = NewFile("\xEF\xBB\xBF[S]\nascii=plain\nk=\xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(IniReadString(path, "S", "ascii"), ProfileString(path, "S", "ascii"));
  EXPECT_EQ(IniReadString(path, "S", "k"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(ProfileString(path, "S", "k"), "\xE9t\xE9");
}

}  // namespace
