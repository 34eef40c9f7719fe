#pragma once
// The updater program's start and end (CProcessApp::RunApp): its resources, its language, the log helper,
// the command line (or a journal to finish), the progress window and the message loop. Exit code 0.

#include <string>

class CProcessApp {
public:
    // Resources compiled into the program: its skin, pictures and language files as one zip.
    CProcessApp(const void* resourceZip, unsigned resourceSize);
    int RunApp(const std::wstring& commandLine);

private:
    const void* m_ResourceZip;
    unsigned m_ResourceSize;
};
