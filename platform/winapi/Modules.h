#pragma once
// Modules, libraries loaded by name, resources, and the environment of the Win32 subset.
//
// The program's module is the executable (GetModuleHandleW(NULL)). The only library a program loads by
// name is the system's rich edit library ("Riched20.dll", any case), which the window toolkit's edits do
// not need here: loading it gives a handle that stands for it and does nothing. Other names are not found.
//
// Resources: the program's skin archive, resource 135 of type "ZIPRES" of the program's module, is the file
// Skin.zip of the program folder, read once when it is first loaded and kept until the process ends. A
// program that carries resources of its own (bytes linked into it) registers them at start with
// winapi::RegisterProgramResource; they are found before the skin archive. No other resource exists.
//
// The environment variables are the process's own (setenv/getenv), inherited by the processes it starts.
//
// Any thread; the functions block only for reading the archive.

#include "platform/winapi/WinTypes.h"

#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#endif
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif
#define ERROR_MOD_NOT_FOUND 126L

DECLARE_HANDLE(HRSRC);
typedef HANDLE HGLOBAL;

namespace winapi {
// Makes `size` bytes at `data` (which live as long as the process) the program module's resource `id` of
// `type`. At most 64 resources; more are ignored. Any thread.
WINAPI_API void RegisterProgramResource(LPCWSTR type, WORD id, const void* data, DWORD size);
}  // namespace winapi

// NULL: the program's module, which is never freed. Any other name: NULL with ERROR_MOD_NOT_FOUND.
WINAPI_API HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The rich edit library's handle; NULL with ERROR_MOD_NOT_FOUND for any other name.
WINAPI_API HMODULE LoadLibraryW(LPCWSTR fileName);
// TRUE for a handle LoadLibraryW gave; FALSE with ERROR_INVALID_HANDLE otherwise.
WINAPI_API BOOL FreeLibrary(HMODULE module);

// A resource of the module (NULL: the program's): NULL with ERROR_RESOURCE_TYPE_NOT_FOUND or
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has none of that type and name (and for the skin archive
// when Skin.zip is missing).
WINAPI_API HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// The resource's bytes; NULL (ERROR_FILE_NOT_FOUND) when the file cannot be read any more.
WINAPI_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The first byte of a loaded resource, valid until the process ends; NULL for NULL.
WINAPI_API LPVOID LockResource(HGLOBAL data);
// The resource's size in bytes as it was when found; 0 for NULL.
WINAPI_API DWORD SizeofResource(HMODULE module, HRSRC resource);

// Sets the variable (a NULL value removes it). FALSE with ERROR_INVALID_PARAMETER for an empty name or one
// with "=" in it.
WINAPI_API BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// The variable's value into buffer (size characters): its length without the terminating zero; when it
// does not fit, the size needed including the zero. 0 with ERROR_ENVVAR_NOT_FOUND when it is not set.
WINAPI_API DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
