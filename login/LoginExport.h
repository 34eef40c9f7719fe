#pragma once
// Marks what the login library shows to the others, as a Windows DLL exports its classes.
#define ZORV_LOGIN_API __attribute__((visibility("default")))
