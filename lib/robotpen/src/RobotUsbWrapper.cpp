// The export of our stand-in robot pen SDK: GetInstance() yields one object, built on the
// first call from "robotpen.scenario" in the library's own folder (no file: no devices).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "StandInSdk.h"
#include "ThisLibrary.h"

namespace {

constexpr const char* kScenarioName = "robotpen.scenario";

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
// player thread is stopped, at the program's end, before the service's own objects go away
// (the handler is registered after they were built).
robotpen::CStandInSdk* g_pSdk = nullptr;

void StopAtExit() { g_pSdk->Shutdown(); }

}  // namespace

ROBOTPEN_API IRobotUsbWrapper* GetInstance() {
  static robotpen::CStandInSdk* const sdk = [] {
    const std::string folder = robotpen::ThisLibraryFolder();
    g_pSdk = new robotpen::CStandInSdk(LoadScenario(folder), folder);
    robotpen::AtProgramEnd(StopAtExit);
    return g_pSdk;
  }();
  return sdk;
}
