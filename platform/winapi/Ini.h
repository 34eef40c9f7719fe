#pragma once
#include "platform/winapi/WinTypes.h"
