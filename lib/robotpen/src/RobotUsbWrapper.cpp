// The export of our stand-in robot pen SDK: GetInstance() yields one object, built on the
// first call from "robotpen.scenario" in the library's own folder (no file: no devices).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "StandInSdk.h"

namespace {

constexpr const char* kScenarioName = "robotpen.scenario";

std::string LibraryFolder() {
  // An address inside this library that nothing outside can interpose.
  static const char kHere = 0;
  Dl_info info{};
  if (dladdr(&kHere, &info) == 0 || !info.dli_fname) return "./";
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::unique_ptr<robotpen::Scenario> LoadScenario(const std::string& folder) {
  std::ifstream file(folder + kScenarioName, std::ios::binary);
  if (!file) return nullptr;
  std::ostringstream text;
  text << file.rdbuf();
  std::string error;
  auto scenario = robotpen::ParseScenario(text.str(), error);
  if (!scenario) std::fprintf(stderr, "%s%s:%s\n", folder.c_str(), kScenarioName, error.c_str());
  return scenario;
}

// Never destroyed: the service may still call the SDK while the process ends. Only the
// player thread is stopped, at exit, before the service's own objects go away (the
// handler is registered after they were built).
robotpen::CStandInSdk* g_pSdk = nullptr;

void StopAtExit() { g_pSdk->Shutdown(); }

}  // namespace

ROBOTPEN_API IRobotUsbWrapper* GetInstance() {
  static robotpen::CStandInSdk* const sdk = [] {
    const std::string folder = LibraryFolder();
    g_pSdk = new robotpen::CStandInSdk(LoadScenario(folder), folder);
    std::atexit(StopAtExit);
    return g_pSdk;
  }();
  return sdk;
}
