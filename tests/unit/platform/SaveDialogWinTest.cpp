// The recording save dialog, answered from another thread of the test the way its controls
// would be used: a name typed into the file name box, then Save, Cancel, or the answer to
// the question before replacing a file. Needs a desktop (under Wine: a display).
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <dlgs.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/DesktopThread.h"
#include "platform/SaveDialog.h"

namespace {

struct DialogSearch {
  HWND except, found;
};

BOOL CALLBACK MatchOwnDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char name[16] = "";
  GetClassNameA(window, name, sizeof name);
  if (process == GetCurrentProcessId() && window != search->except &&
      std::string(name) == "#32770" && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A dialog window of this process other than `except`, or null. Dialogs have the class
// "#32770" (the save dialog and the question before replacing alike).
HWND FindOwnDialog(HWND except = nullptr) {
  DialogSearch search{except, nullptr};
  EnumWindows(MatchOwnDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits for the dialog to show; null if it never does (the test then fails, not hangs).
HWND WaitForDialog(HWND except = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND found = FindOwnDialog(except)) return found;
    Sleep(20);
  }
  return nullptr;
}

bool WaitUntilGone(HWND window) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!IsWindow(window) || !IsWindowVisible(window)) return true;
    Sleep(20);
  }
  return false;
}

// The file name box: an edit box, or a combo box holding one.
HWND FileNameBox(HWND dialog) {
  for (int id : {cmb13, edt1}) {
    if (HWND box = GetDlgItem(dialog, id)) return box;
  }
  return nullptr;
}

void Press(HWND dialog, int button) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

std::string Text(HWND window) {
  char text[512] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Runs the dialog on its own thread while `answer` plays the user on this one. A dialog
// left open by a failed answer is cancelled, so that a failure never hangs the test.
int ChooseWith(std::string& path, const std::function<void(HWND)>& answer) {
  auto chosen = std::async(std::launch::async, [&path] {
    platform::Result<std::string> file = platform::ChooseSaveFile();
    if (!file) return -1;
    path = std::move(*file);
    return 0;
  });
  HWND dialog = WaitForDialog();
  EXPECT_NE(dialog, nullptr) << "the save dialog did not show";
  if (dialog) answer(dialog);
  if (chosen.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the dialog stayed open after the answer";
    while (chosen.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (HWND open = FindOwnDialog()) Press(open, IDCANCEL);
    }
  }
  return chosen.get();
}

std::string TempFolder() {
  char temp[MAX_PATH] = "";
  GetTempPathA(sizeof temp, temp);
  std::string folder = std::string(temp) + "quintar-dialog-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

class SaveDialogWin : public ::testing::Test {
 protected:
  void SetUp() override {
    HWND probe = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(probe, nullptr)
        << "no window: this test needs a desktop (under Wine a display, such as Xvfb's)";
    DestroyWindow(probe);
  }
  std::string m_sFolder = TempFolder();
  void TearDown() override {
    for (const char* name : {"\\clip.flv", "\\movie.flv", "\\old.flv"})
      DeleteFileA((m_sFolder + name).c_str());
    RemoveDirectoryA(m_sFolder.c_str());
  }
  void Type(HWND dialog, const std::string& name) {
    HWND box = FileNameBox(dialog);
    ASSERT_NE(box, nullptr);
    SetWindowTextA(box, (m_sFolder + "\\" + name).c_str());
  }
};

// The dialog's modal loop runs on the desktop thread and keeps running its other jobs (the
// clipboard's), so an open dialog holds up nothing but its own caller.
TEST_F(SaveDialogWin, TheDesktopThreadRunsOtherJobsWhileTheDialogIsOpen) {
  std::string path;
  int rc = ChooseWith(path, [](HWND dialog) {
    auto ran = std::make_shared<std::promise<DWORD>>();
    auto result = ran->get_future();
    ASSERT_TRUE(platform::RunOnDesktopThread([ran] { ran->set_value(GetCurrentThreadId()); }));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), GetWindowThreadProcessId(dialog, nullptr));
    EXPECT_TRUE(IsWindowVisible(dialog));
    Press(dialog, IDCANCEL);
  });
  EXPECT_EQ(rc, -1);
}

TEST_F(SaveDialogWin, ShowsTheOneFilterAndAHelpButton) {
  std::string path = "unchanged";
  int rc = ChooseWith(path, [](HWND dialog) {
    HWND filter = GetDlgItem(dialog, cmb1);
    EXPECT_EQ(Text(filter), "Flash files(*.flv)");
    EXPECT_EQ(SendMessageA(filter, CB_GETCOUNT, 0, 0), 1);
    HWND help = GetDlgItem(dialog, pshHelp);
    EXPECT_TRUE(help && IsWindowVisible(help)) << "OFN_SHOWHELP gives a Help button";
    EXPECT_EQ(Text(FileNameBox(dialog)), "") << "the initial name is empty";
    Press(dialog, IDCANCEL);
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(path, "unchanged");
}

TEST_F(SaveDialogWin, AChosenNameComesBackWithTheFiltersExtension) {
  const struct {
    const char* typed;
    const char* chosen;
  } cases[] = {{"clip", "clip.flv"}, {"movie.flv", "movie.flv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string path;
    int rc = ChooseWith(path, [&](HWND dialog) {
      Type(dialog, c.typed);
      Press(dialog, IDOK);
      EXPECT_TRUE(WaitUntilGone(dialog));
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(path, m_sFolder + "\\" + c.chosen);
  }
}

TEST_F(SaveDialogWin, ReplacingAFileIsAskedAboutTheNameWithItsExtension) {
  const std::string existing = m_sFolder + "\\old.flv";
  FILE* f = std::fopen(existing.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  // Typed without its extension, the name is still that of the existing file: the question
  // comes (its wording is the system's, with or without the name). "No" goes back to the
  // dialog, which is then cancelled.
  std::string path = "unchanged";
  int rc = ChooseWith(path, [&](HWND dialog) {
    Type(dialog, "old");
    Press(dialog, IDOK);
    HWND question = WaitForDialog(dialog);
    ASSERT_NE(question, nullptr) << "no question before replacing";
    Press(question, IDNO);
    EXPECT_TRUE(WaitUntilGone(question));
    EXPECT_TRUE(IsWindowVisible(dialog));
    Press(dialog, IDCANCEL);
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(path, "unchanged");

  // "Yes" chooses it.
  rc = ChooseWith(path, [&](HWND dialog) {
    Type(dialog, "old");
    Press(dialog, IDOK);
    HWND question = WaitForDialog(dialog);
    ASSERT_NE(question, nullptr) << "no question before replacing";
    Press(question, IDYES);
    EXPECT_TRUE(WaitUntilGone(dialog));
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(path, existing);
}

}  // namespace
