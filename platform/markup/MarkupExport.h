#pragma once
// Marks what the markup library shows to the others, as a Windows DLL exports its classes.
#define MARKUP_API __attribute__((visibility("default")))
