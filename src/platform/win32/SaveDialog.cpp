// The recording save dialog: the common save dialog (GetSaveFileNameA) on the desktop thread.
// The dialog's own modal loop runs there, so the desktop thread's other jobs still run while
// it is open; the caller waits for the user for as long as it is. Without a desktop it is
// refused at once. It opens in the user's Videos folder (else Documents): without an initial
// folder it would open in the process's current one, which for a service started with the
// session is the system's folder.
#include "platform/SaveDialog.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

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

// A known folder of the user, as the ANSI dialog takes it; "" when there is none or its path
// has a character the ANSI code page cannot spell.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR wide = nullptr;
  std::string path;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &wide))) {
    BOOL lossy = FALSE;
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &lossy);
    if (size > 1 && !lossy) {
      path.resize(static_cast<size_t>(size));
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, path.data(), size, nullptr, nullptr);
      path.resize(static_cast<size_t>(size) - 1);
    }
  }
  ::CoTaskMemFree(wide);
  if (!path.empty() && ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) path.clear();
  return path;
}

// Runs on the desktop thread. "" when the user cancelled or the dialog failed.
std::string ShowDialog() {
  // The dialog's folder views are COM objects; they want a single-threaded apartment.
  win32::CComScope com;
  std::string folder = KnownFolder(FOLDERID_Videos);
  if (folder.empty()) folder = KnownFolder(FOLDERID_Documents);
  char file[kFileNameChars] = "";
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = nullptr;
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = kFileNameChars;
  dialog.lpstrDefExt = kDefaultExtension;
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_SHOWHELP;
  if (!::GetSaveFileNameA(&dialog)) return {};
  return file;
}

}  // namespace

Result<std::string> ChooseSaveFile() {
  auto choice = std::make_shared<std::promise<std::string>>();
  auto result = choice->get_future();
  const Result<> posted = RunOnDesktopThread([choice] {
    try {
      choice->set_value(ShowDialog());
    } catch (const std::bad_alloc&) {
      choice->set_value({});
    }
  });
  if (!posted) return posted.Why();
  std::string chosen = result.get();
  if (chosen.empty()) return Error{Error::Kind::Failed, 0, "no file was chosen"};
  return chosen;
}

}  // namespace platform
