#pragma once
// Marks what the user settings library shows to the others, as a Windows DLL exports its classes.
#define ZORV_USERSSETTING_API __attribute__((visibility("default")))
