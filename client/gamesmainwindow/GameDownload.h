#pragma once
// What the main window needs of one game's package download: the downloader of the game library (its
// progress on the panel, its end when the window closes). The downloader itself comes with the game
// download work; the main window owns one per game item in its downloaders map.
//
// Threads: the main window calls these on the UI thread while the download runs on a pool worker; an
// implementation makes them safe against that.

#include <string>

namespace Browser {

class GameDownload {
public:
    virtual ~GameDownload() = default;
    virtual void PauseDownload() = 0;
    // Asks the running download to end; the worker's task then returns.
    virtual void CancelDownload() = 0;
    virtual bool IsPaused() const = 0;
    // 0 to 1.
    virtual double GetProgress() const = 0;
    virtual int GetGameId() const = 0;
    // The game's folder name in the ANSI code page.
    virtual std::string GetFolderName() const = 0;
};

}  // namespace Browser
