// Exports for the module loader's tests. An ELF export cannot hold '@', so a vendor name
// such as "_connectDevice@0" is built as plain "connectDevice".
#ifdef _WIN32
#define LOOKUP_EXPORT __declspec(dllexport)
#else
#define LOOKUP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
LOOKUP_EXPORT int connectDevice() { return 7; }
LOOKUP_EXPORT int _underscored() { return 8; }
#if defined(_WIN32) && defined(__i386__)
// A stdcall export named as the vendors' 32-bit DLLs name theirs, "_decorated@4", which
// MinGW's own export would call "decorated@4".
int __stdcall decorated(int value) { return value + 9; }
__asm__(".section .drectve\n.ascii \" -export:_decorated@4=decorated@4\"\n.text");
#endif
}
