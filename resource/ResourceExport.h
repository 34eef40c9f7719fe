#pragma once
// Marks what the resource library shows to the others, as a Windows DLL exports its classes.
#define ZORV_RESOURCE_API __attribute__((visibility("default")))
