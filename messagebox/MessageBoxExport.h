#pragma once
// Marks what the library shows to the others, as a Windows DLL exports its classes.
#define ZORV_MESSAGEBOX_API __attribute__((visibility("default")))
