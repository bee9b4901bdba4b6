// The one unit that names a path in this build folder: the others compile alike in every
// clone, so that ccache reuses them.
#include "BuiltModule.h"

const char* BuiltLookupModule() { return LOOKUP_MODULE_PATH; }
