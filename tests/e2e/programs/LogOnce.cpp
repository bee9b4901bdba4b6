// log-once.exe: a program that imports log_write from quillet.dll, as quintar.exe does, but
// carries no manifest of its own. It shows that the Wine running the tests lets a
// NAME.exe.manifest beside such a program redirect its DLLs, so that quintar.exe ignoring
// the same file means something.
#include "quillet/quillet.h"

int main() {
  log_write(kLogInfo, "log-once, started");
  return 0;
}
