#pragma once
// Marks what the operation log library shows to the others, as a Windows DLL exports its classes.
#define ZORV_OPERATELOG_API __attribute__((visibility("default")))
