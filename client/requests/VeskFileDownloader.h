#pragma once
// VeskFileDownloader: downloads one game's package, part by part, over http or https with libcurl, and
// keeps the game's records (its entry in list.data and its download file, VeskDownConfigUtils) in step:
// the list record goes to state 0 while it downloads (an update in state 3 keeps 3), to 2 only once the
// last part's MD5 has passed, and to 1 when a download fails or cannot go on (time-out, exhausted host
// look-ups, a write error, a part that failed its MD5, a download file without the current part).
//
// Every part's file is checked against the MD5 its download file lists as soon as its transfer ends (an
// empty or missing digest fails). A part is never written past the size its download file announces: a
// server that sends more fails the part at once. Before anything is written, what the package still has to
// write (what the parts list's sizes lack on disk, each part file in whole blocks, their sum checked for
// overflow; for a one-file package the length its reply announces) is held on the install folder's disk
// (diskspace::DiskReservation: the free space less a margin and less what other downloads and unpacking of
// the client still expect to write there); a package that does not fit is refused (the player is told the
// disk is full, or that its free space cannot be read; what was on disk stays). A continued package whose
// parts are all on disk asks for no room. A part file is made with the first byte accepted for it: a
// transfer that fails before that leaves no new file, and an empty part file is removed after any transfer
// that does not complete it. A part
// that failed its check, grew past its size or could not be written (a full disk, a folder without write
// access) has its file deleted and its savebytes set to 0; after a failed check the download file is marked
// so that Continue takes the parts list anew (VeskDownConfigUtils::kDownStateCheckFailed). A part resumes
// where its file on disk ends. A connection that breaks (libcurl's results 18 and 56, also after a pause the
// server did not wait for) is made again from the bytes on disk after a delay that grows with each break
// without new data, up to a bound; a host that cannot be looked up is tried again after 5, 10 and 15 s
// (counted across all downloaders since data last arrived).
//
// Every way a download ends without finishing, other than a cancel, sets the record to state 1 and posts
// WM_DOWNLOAD_ERROR (wParam the game id, lParam a DownloadFailure saying why) to the window, so that the
// player sees why it stopped and can continue it.
// Peer and host certificates are checked, only http and https are spoken and redirects are not followed.
//
// Threads and ownership. The owner (the main window) makes the downloader with new, keeps it and deletes
// it once the task that ran StartDownload has returned. StartDownload runs on a worker and blocks it
// until the download ends, fails or is cancelled. PauseDownload, ResumeDownload, CancelDownload,
// GetProgress and IsPaused may be called from any thread at any time while it runs: they only set or read
// flags, which the worker applies at its next progress report (several times a second, also while
// paused). CancelDownload is final: a running transfer ends at its next report, a wait for a restart or a
// look-up ends at once, and a StartDownload that begins afterwards (a task still queued) transfers
// nothing.
//
// The progress callback is called on the worker, with a copy of the game's list record (game_name the
// GameInfo's, state 0, or 2 once the progress reached 1) and the whole game's progress from 0 to 1; at
// most a few times a second while data arrives, and once with 1.0 when the package is complete and
// checked. It must hand anything meant for a window to that window's thread. The download file's saved
// bytes are rewritten at the same bounded rate: a resume reads the part file's size, not that record.
//
// Log lines go to CLogger::get() with the tag "Vesk_Download".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/winapi/Messages.h"
#include "utilitylib/DiskSpace.h"
#include "utilitylib/GameModels.h"

#ifndef WM_DOWNLOAD_ERROR
#define WM_DOWNLOAD_ERROR (WM_USER + 153)
#endif

// Why a download stopped: WM_DOWNLOAD_ERROR's lParam.
enum DownloadFailure : int {
    // What arrived does not match what the web service announced (MD5, size), or the game's records are
    // gone: the package has to be fetched again from the start.
    kDownloadFailedCheck = 0,
    // The server could not be reached, refused the package, or the transfer broke off or stalled.
    kDownloadFailedNetwork = 1,
    // The install folder cannot be written.
    kDownloadFailedFolder = 2,
    // The disk holding the install folder is full.
    kDownloadFailedDiskFull = 3,
    // The free space of the install folder's disk cannot be read.
    kDownloadFailedSpaceUnknown = 4,
};

class VeskFileDownloader {
public:
    using ProgressCallback = std::function<void(AllGameConfigInfoModel, double)>;

    // How long the downloader waits. The defaults are the client's; tests and benchmarks shorten them.
    struct Timing {
        // A transfer slower than 2 bytes per second for this long ends as a time-out (state 1).
        std::chrono::seconds lowSpeedTime{120};
        // The wait before the first reconnection after a broken connection; it doubles with each break
        // that brought no new data, up to longestReconnectDelay.
        std::chrono::milliseconds firstReconnectDelay{500};
        std::chrono::milliseconds longestReconnectDelay{30000};
        // The n-th look-up retry waits n times this (n = 1, 2, 3).
        std::chrono::milliseconds lookupRetryStep{5000};
        // Least time between two progress reports (callback and download file rewrite).
        std::chrono::milliseconds progressInterval{200};
    };

    // Prepares the game's records (VeskDownConfigUtils::CheckExisDownConfigFile, which may ask the web
    // service for the parts list: up to about 3 s) and reads them. `window` receives WM_DOWNLOAD_ERROR.
    // Blocks; call it off the UI thread.
    VeskFileDownloader(const GameInfo& info, HWND window);
    // Call only once StartDownload has returned (or was never called).
    ~VeskFileDownloader();
    VeskFileDownloader(const VeskFileDownloader&) = delete;
    VeskFileDownloader& operator=(const VeskFileDownloader&) = delete;

    // Runs the download to its end on the calling thread (see above). Clears the paused flag first. True
    // when the package is downloaded and checked, was so already (record state 4 or 5: the callback gets
    // 1.0), or when a download of this object is already running (it then only clears the pause); false
    // when it failed, was cancelled, or an update is asked while the record says a download runs (state
    // 0). Blocks.
    bool StartDownload();
    // Sets the paused flag: the transfer stops receiving at its next report and keeps its connection.
    // True when it was not paused before. Any thread; does not block.
    bool PauseDownload();
    // Clears the paused flag; true when it was set. Any thread; does not block.
    bool ResumeDownload();
    // Ends the download for good (see above). Any thread; does not block.
    void CancelDownload();
    // The whole game's share downloaded, 0 to 1. Any thread.
    double GetProgress() const;
    // Any thread.
    bool IsPaused() const;
    // The share of the game's package on disk (parts before the current one, and the current part's file),
    // from its download file: what a download of the game continues from. 0 without a download file. Any
    // thread; blocks for the reads.
    static double ProgressOnDisk(int gameId);
    // The request this downloader was made with (game id, name, version code, ...).
    const GameInfo& GetGameInfo() const { return m_Info; }

    // Set by the owner before StartDownload runs; not changed while it runs.
    ProgressCallback m_ProgressCallback;
    // Set before StartDownload runs; not changed while it runs.
    void SetTiming(const Timing& timing) { m_Timing = timing; }

private:
    enum class PartEnd;

    // The worker's steps (all on the StartDownload thread).
    bool RunDownload();
    PartEnd TransferPart(GameDownDataModel& part, int index, int partCount);
    // How the transfer of the part ended, from libcurl's result and what the data handler saw.
    PartEnd EndOfTransfer(const GameDownDataModel& part, int curlResult);
    bool FinishPart(int index);
    void FailDownload(const char* why, DownloadFailure failure);
    // Deletes the part's file and records it as empty, after a part that cannot be kept.
    void DiscardPart(GameDownDataModel& part);
    void SetListState(int state);
    // Updates the progress; at most once per progressInterval (or when forced) also rewrites the download
    // file and calls the callback.
    void ReportProgress(bool force);
    // Waits up to `delay` for a cancel; false when cancelled. Also waits while paused.
    bool WaitUnlessCancelled(std::chrono::milliseconds delay);
    static int OnTransferInfo(void* self, int64_t total, int64_t now, int64_t, int64_t);
    // Holds what the package still has to write (what its parts' listed sizes lack on disk) on the install
    // folder's disk; nothing is asked when every part is on disk already.
    diskspace::HoldResult HoldPackage();
    // Whether the reply fits on the part file's disk: a part of a listed size was held with the package; a
    // one-file package is held here to the length its reply announces.
    diskspace::HoldResult ReplyFits();
    // Makes the part file for the first byte accepted; false (m_WriteError set) when it cannot be made.
    bool CreatePartFile();
    static size_t OnData(char* data, size_t size, size_t count, void* self);

    const GameInfo m_Info;
    const HWND m_Window;
    Timing m_Timing;

    std::atomic<bool> m_Paused{false};
    std::atomic<bool> m_Cancelled{false};
    std::atomic<bool> m_Running{false};
    std::atomic<double> m_Progress{0.0};

    // The worker's own state.
    void* m_Curl = nullptr;
    // The current part's file, open for appending while its transfer runs; -1 before its first byte when it
    // did not exist (a part file comes into being with its first byte).
    int m_PartFile = -1;
    bool m_TransferPaused = false;
    bool m_WriteFailed = false;
    int m_WriteError = 0;     // errno of the failed write
    bool m_TooLarge = false;  // the server sent more than the part's size
    bool m_NoLength = false;  // a part of no announced size came without a length
    bool m_RoomChecked = false;  // the reply's length was held to the free space before the first write
    bool m_NoRoom = false;       // the reply's length does not fit in the free space
    bool m_SpaceUnknown = false;  // the free space for the reply's length cannot be read
    // Room held on the install folder's disk for what the download still writes, while it runs.
    diskspace::DiskReservation m_Room;
    std::string m_PartPath;   // the current part's file, native
    int64_t m_PartStart = 0;  // bytes of the current part on disk when its transfer began
    int64_t m_PartBytes = 0;  // bytes of the current part on disk now
    int64_t m_PartTotal = 0;  // the current part's size; -1 when none is announced (a one-file package)
    int m_PartIndex = 0;
    int m_PartCount = 0;
    std::chrono::steady_clock::time_point m_LastReport;
    GameDownInfoModel m_DownInfo;
    AllGameConfigInfoModel m_ListRecord;

    // Wakes waits for a restart or a look-up retry when the download is cancelled or resumed.
    std::mutex m_WaitLock;
    std::condition_variable m_Wake;
};
