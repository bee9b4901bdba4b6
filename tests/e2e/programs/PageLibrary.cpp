// page-library.dll: what a hostile page would store as a file and get loaded in place of
// quillet.dll (it exports the same log_write). When it is loaded it leaves the file
// page-code-ran.txt beside itself, so a test sees whether a program ran it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

void LeaveMark() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&LeaveMark), &self))
    return;
  char path[MAX_PATH + 32];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
  lstrcpyA(path + n, "page-code-ran.txt");
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" __declspec(dllexport) void log_write(int, const char*, ...) { LeaveMark(); }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMark();
  return TRUE;
}
