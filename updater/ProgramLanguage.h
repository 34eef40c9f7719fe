#pragma once
// The skin and language of the programs that run beside the client (the updater and the cache cleaner):
// the one the player chose in the client, else the session's, loaded from the program's own resources.

#include <string>

// "Language" of the program folder's "ClientConfig.ini", else the session's interface language, as one of
// the seven codes ("en", "fr", "de", "pt", "cn", "tc", "es"); "en" when it is none of them.
std::string ProgramLanguageCode();

// Makes ProgramLanguageCode()'s language the toolkit's and loads its "lan_<code>.xml".
void LoadProgramLanguage();

// Registers the program's packed skin (a zip) as its resource `resourceId`, makes it the toolkit's skin and
// loads the language; false when the skin cannot be found.
bool LoadProgramSkin(int resourceId, const void* zip, unsigned long size);
