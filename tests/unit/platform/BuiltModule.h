#pragma once

// The module of the loader's lookups as this build folder holds it.
const char* BuiltLookupModule();
