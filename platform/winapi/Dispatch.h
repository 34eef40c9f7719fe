#pragma once
// The script bridge a web page reaches as window.external. A page's call names a method; the bridge turns
// the name into an id (GetIDsOfNames) and then runs the call with that id (Invoke). A call carries the
// texts the page passed and the address of the frame that made it: the web engine reports that address
// from its own side, so a page cannot claim another frame's origin by what it writes.
//
// Thread: the web engine's thread (the display's thread) only.

#include <string>
#include <vector>

#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/WinTypes.h"

typedef LONG DISPID;

#ifndef E_NOTIMPL
#define E_NOTIMPL ((HRESULT)0x80004001L)
#endif
#ifndef DISP_E_UNKNOWNNAME
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L)
#endif
#ifndef DISP_E_MEMBERNOTFOUND
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#endif

struct IDispatch {
    virtual ~IDispatch() = default;
    // One id per name, in the names' order; DISP_E_UNKNOWNNAME when a name is not known.
    virtual HRESULT GetIDsOfNames(const std::vector<std::wstring>& names, std::vector<DISPID>& ids) = 0;
    // Runs method `id` with the page's arguments; `frameAddress` is the calling frame's address, `result`
    // the text the page's call resolves with. A failed result rejects the page's call.
    virtual HRESULT Invoke(DISPID id, const std::vector<std::wstring>& arguments, const std::wstring& frameAddress,
                           std::wstring& result) = 0;
};
