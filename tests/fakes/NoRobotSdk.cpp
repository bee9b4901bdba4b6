// For test programs that link the service but never drive a pen: no robot pen SDK at all.
#include "robotpen/RobotUsbWrapper.h"

IRobotUsbWrapper* GetInstance() { return nullptr; }
