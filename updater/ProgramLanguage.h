#pragma once
// The interface language of the programs that run beside the client (the updater and the cache cleaner):
// the one the player chose in the client, else the session's, loaded from the program's own resources.

#include <string>

// "Language" of the program folder's "ClientConfig.ini", else the session's interface language, as one of
// the seven codes ("en", "fr", "de", "pt", "cn", "tc", "es"); "en" when it is none of them.
std::string ProgramLanguageCode();

// Makes ProgramLanguageCode()'s language the toolkit's and loads its "lan_<code>.xml".
void LoadProgramLanguage();
