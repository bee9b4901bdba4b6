// Exports for the module loader's tests. An ELF export cannot hold '@', so a vendor name
// such as "_connectDevice@0" is built as plain "connectDevice".
extern "C" {
__attribute__((visibility("default"))) int connectDevice() { return 7; }
__attribute__((visibility("default"))) int _underscored() { return 8; }
}
