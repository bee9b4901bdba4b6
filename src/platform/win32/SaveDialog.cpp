// The recording save dialog: the common save dialog (GetSaveFileNameA) on the desktop thread.
// The dialog's own modal loop runs there, so the desktop thread's other jobs still run while
// it is open; the caller waits for the user for as long as it is. Without a desktop it gets
// -1 at once.
#include "platform/SaveDialog.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>

#include <future>
#include <memory>

#include "platform/DesktopThread.h"
#include "platform/win32/ComApartment.h"

namespace platform {
namespace {

// One filter, selected: its description, then its pattern; the list ends with an empty entry.
constexpr char kFilter[] = "Flash files(*.flv)\0*.flv\0";
// An empty default extension, not none: a name typed without an extension then gets the
// selected filter's (".flv"), and the overwrite question is asked about that name.
constexpr char kDefaultExtension[] = "";
constexpr DWORD kFileNameChars = MAX_PATH;  // 260, the terminating zero included

// Runs on the desktop thread. "" when the user cancelled or the dialog failed.
std::string ShowDialog() {
  // The dialog's folder views are COM objects; they want a single-threaded apartment.
  win32::CComScope com;
  char file[kFileNameChars] = "";
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = nullptr;
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = kFileNameChars;
  dialog.lpstrDefExt = kDefaultExtension;
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_SHOWHELP;
  if (!::GetSaveFileNameA(&dialog)) return {};
  return file;
}

}  // namespace

int ChooseSaveFile(std::string& path) {
  auto choice = std::make_shared<std::promise<std::string>>();
  auto result = choice->get_future();
  bool posted = RunOnDesktopThread([choice] {
    try {
      choice->set_value(ShowDialog());
    } catch (const std::bad_alloc&) {
      choice->set_value({});
    }
  });
  if (!posted) return -1;
  std::string chosen = result.get();
  if (chosen.empty()) return -1;
  path = chosen;
  return 0;
}

}  // namespace platform
