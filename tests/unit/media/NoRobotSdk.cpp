// The media commands never touch the pens: this program has no robot pen SDK at all.
#include "robotpen/RobotUsbWrapper.h"

IRobotUsbWrapper* GetInstance() { return nullptr; }
