// Unit-test programs that link the service object but not a robot pen SDK get this one:
// no SDK object at all. A program that defines its own GetInstance (a recording SDK)
// keeps it, since this archive member is then never pulled in.
#include "robotpen/RobotUsbWrapper.h"

IRobotUsbWrapper* GetInstance() { return nullptr; }
