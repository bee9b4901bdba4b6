// Placeholder until the stand-in SDK lands.
extern "C" __attribute__((visibility("default"))) void* GetInstance() { return nullptr; }
