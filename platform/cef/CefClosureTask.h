#pragma once
// A task that runs a function: what most posts to the UI and IO threads need.

#include <functional>

#include "platform/cef/CefApp.h"

CEF_API CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> work);
