#pragma once
// The login result of a user, filled from a login reply (CResponseParams::GetUserSuccessData) or
// from stored login data, and kept by the login facade for sub-accounts. A plain record: copies
// copy every field and the whole list. The field order is relied on by readers of the record.

#include <list>
#include <string>

struct _RESULTDATA {
    std::wstring uid;
    std::wstring nid;       // the reply's user number; carried into the stored login data only
    std::wstring loginId;   // account name; for a sub-account the remembered user name
    std::wstring name;      // display name
    std::wstring userImg;   // head image address
    std::wstring auth;      // auth token
    std::wstring cookies;   // login cookie: JSON object text
    std::wstring password;  // a remembered sub-account's password; empty in records built from a reply
    std::wstring loginUrl;  // login address remembered with a sub-account; empty otherwise
    std::list<std::wstring> gameUrls;  // game page addresses currently open with this account
};
