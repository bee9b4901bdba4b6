// The one unit that names a path in this build folder: the others compile alike in every
// clone, so that ccache reuses them.
#include "BuiltLibrary.h"

const char* BuiltRobotpenLibrary() { return ROBOTPEN_LIBRARY; }
