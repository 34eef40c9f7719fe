#pragma once
// Unpacking of a downloaded game package (a ZIP archive, possibly in several part files) into the
// game's folder, and the end of its installation.
//
// StartUnzip runs the whole unpacking on the calling thread (a worker of the client) and blocks
// until it is over:
//   - it unpacks only a game whose record (list.data) is in state 2 and whose download file names
//     the package; the record is then in state 4 while the package is unpacked;
//   - the package's parts are read in the order of the download file as one archive and extracted
//     into a hidden folder inside the game folder, then moved into place; the archive kit refuses a
//     package with an item that would land outside the game folder, and nothing is written for it;
//   - only after everything is in place does the install completion run, once, on the same thread
//     (VeskDownConfigUtils::UnzipFinieshUpdateConfig: state 5, program path, download folder
//     deleted), and only after that is the progress callback given 1.0;
//   - what the package holds is held on the game folder's disk before it is extracted
//     (diskspace::DiskReservation, with what the client's downloads and other unpacking still expect to
//     write there); a package that does not fit is not extracted;
//   - any failure (record not in state 2, no download file, a part missing, a damaged or unsafe
//     package, a failed install completion, no room on the disk) posts WM_DOWNLOAD_UNZIP_ERROR (wParam
//     the game id, lParam an UnzipFailure: kUnzipFailedDiskFull when the disk has no room for the game,
//     also when it filled while extracting or a write found no inode or quota left; kUnzipFailedSpaceUnknown
//     when the free space of the game folder's disk cannot be read) to the window and leaves the game not
//     installed: a record that
//     was set to state 4 goes back to state 2, the package is kept, the hidden folder removed. A process that
//     dies while unpacking leaves the record in state 4 and the hidden folder behind; the next unpacking of
//     the game removes that folder first.
//   - a download file of file type 1 (a program, nothing to unpack) is left alone: logged, nothing
//     posted, nothing changed.
// One game is unpacked by one StartUnzip at a time in the process; a second call for a game being
// unpacked is refused like a record that is not in state 2.
//
// The callbacks run on the thread of StartUnzip, which may be destroyed as soon as StartUnzip has
// returned; the caller's callbacks must hand anything for a window to its UI thread themselves. The
// progress callback receives the fraction of the package's bytes written, from 0 to below 1 while
// extracting, then 1.0 once the game is installed; the file callback receives the name of each item
// as it is extracted. Nothing throws.

#include <functional>
#include <string>

#include "platform/winapi/WinTypes.h"
#include "utilitylib/UtilityExport.h"

#ifndef WM_DOWNLOAD_UNZIP_ERROR
#define WM_DOWNLOAD_UNZIP_ERROR (0x0400 + 154)
#endif

// Why an unpacking failed: WM_DOWNLOAD_UNZIP_ERROR's lParam.
enum UnzipFailure : int {
    // The package is missing, damaged or unsafe, or the game's records do not allow it.
    kUnzipFailedPackage = 0,
    // What the package holds does not fit in the free space of the game folder's disk, or the disk has no
    // inode or quota left for it.
    kUnzipFailedDiskFull = 1,
    // The free space of the game folder's disk cannot be read.
    kUnzipFailedSpaceUnknown = 2,
};

class ZORV_UTILITY_API VeskZlibHelper {
public:
    VeskZlibHelper(int gameId, HWND window);

    // Replace the callbacks; an empty callable means none.
    void SetProgressCallback(std::function<void(double)> callback);
    void SetUnzipFileProgressCallback(std::function<void(std::string)> callback);

    // Unpacks and installs the game (see above). Blocks the calling thread.
    void StartUnzip();

private:
    // The archive kit's reports, passed on to the caller's callbacks.
    bool UnzipProgressCallback(double fraction);
    void UnzipFileProgressCallback(std::string name);

    int m_GameId;
    HWND m_Window;
    std::function<void(double)> m_ProgressCallback;
    std::function<void(std::string)> m_FileCallback;
};
