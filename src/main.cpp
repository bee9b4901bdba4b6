// Process entry: start-up, the main loop and shutdown (core/Live.cpp).
#include <cstdio>
#include <cstring>

#ifndef QUINTAR_VERSION
#error "QUINTAR_VERSION is set by the build"
#endif

int QuintarMain();
int OpenConsolePage();

// `quintar --version` lets installers and users ask which version a folder holds without
// starting it, and `quintar --console` opens the served console page in the default browser
// (core/ConsolePage.cpp); any other command line, or none, starts the service.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("quintar %s\n", QUINTAR_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--console") == 0) return OpenConsolePage();
  return QuintarMain();
}
