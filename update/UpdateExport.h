#pragma once
// Marks what the update library shows to the others, as a Windows DLL exports its classes.
#define ZORV_UPDATE_API __attribute__((visibility("default")))
