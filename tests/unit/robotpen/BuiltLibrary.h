#pragma once

// The stand-in SDK library as this build folder holds it.
const char* BuiltRobotpenLibrary();
