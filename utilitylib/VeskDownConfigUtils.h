#pragma once
// The games on disk: the game records file list.data and its lock, the per-game download files, a
// game's manifest and key, the end of an installation, and the file operations they share.
// A class of static members only.
//
// Paths and texts are std::string in the ANSI code page unless said otherwise; they are the
// client's Windows-form paths ("\" and "/" both separate, "C:\..." lies under the home folder) and
// are mapped to native paths only at the file-system boundary. Log lines go to CLogger::get() with
// the tag "Vesk_Download"; no secret is ever logged.
//
// list.data (Users\shared\list.data in the program folder) is one JSON array of records, written
// compactly with sorted keys, in the ANSI code page; an empty list is written as "{}". Every change
// is a read-modify-write that runs wholly under one process-wide mutex and, against other
// processes, an flock on list.data.lock (the lock file stays; a lock dies with its holder, so no
// lock is ever stale). The file is replaced atomically: written to a temporary file beside it,
// flushed to disk and renamed over list.data, so a reader sees the old list or the new one, never a
// part. A list.data that is not JSON (or neither an array nor an object) is never overwritten: the
// next change moves it aside to "list.data.broken-<seconds since 1970>" (logged) and starts from an
// empty list; when it cannot be moved aside, the change fails. In a list that parses, an element that
// is not a complete record (a key missing, a value of the wrong type or range, not an object) is
// damaged: readers log and skip it, the complete records are used, and every rewrite keeps the
// damaged element's text as it stands, after the records, so nothing the user had is lost. Every list written
// is handed to VeskGameManager::getInstance().UpdateAllGameConfigModel; when a write fails the manager is
// handed what the file still holds, so its in-memory list always follows the file.
//
// Names from the web service (game names, part file names) and a manifest's program path never
// leave their folder: a separator, "..", a drive or an absolute path is refused. Recursive deletes
// only touch a record's own game folder (user_select_path + "Tolvane\" + game_name) and never follow
// symbolic links.
//
// Threads: every member may be called from any thread. Members that touch files block for that
// work; a change of list.data also waits for the list's lock (at most kRecordsLockWaitMs, then it
// fails). Nothing throws.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilitylib/GameModels.h"
#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API VeskDownConfigUtils {
public:
    // How long a change of list.data waits for another process's writer before it gives up.
    static constexpr int kRecordsLockWaitMs = 30000;

    // ---- Game file and folder operations ----

    // Creates the folder and every missing parent (wide client path). True when the folder exists
    // afterwards (also when it existed before); false when a part cannot be created or a part that
    // exists is not a folder.
    static bool CreateDirectoryRecursive(const std::wstring& path);
    // Parses JSON text held in the ANSI code page (converted to UTF-8 first) as exactly one value: no
    // comments, nothing but white space after it. A text that does not parse gives a discarded value
    // (is_discarded() true), never an exception.
    static nlohmann::json GetJsonFromAnsi(std::string ansiText);
    // The file's text, every line followed by "\n" (a "\r" before a line's end is dropped, a last line
    // without one gets one); empty when the file cannot be opened.
    static std::string readFile(const std::string& path);
    // Replaces the file's content by the text; false when it cannot be opened or written.
    static bool writeFile(const std::string& path, const std::string& text);

    // ---- Game records file (list.data) ----

    // The program folder followed by "Users\shared\list.data".
    static std::string GetAllGamesListConfigPath();
    // Every record of the file, in file order. A missing file is created empty with its folders; an
    // empty file or "{}" gives no records. A text that is not JSON (or not a list) is logged
    // ("json exception=..." and its content) and gives no records; a damaged element is logged and
    // skipped, the other records are given. The file is left as it is.
    static std::vector<AllGameConfigInfoModel> GetAllGameConfigArray();
    // A copy of the first record with that id; a default record (game_id -1) when there is none.
    // Adds nothing anywhere.
    static AllGameConfigInfoModel GetGameConfigInfoModelFromGameid(int gameId);
    // Writes the whole list (replacing the file) and hands it to the game manager. False when it
    // could not be written (lock not taken within kRecordsLockWaitMs, a text field that is not valid
    // UTF-8, a broken file that could not be moved aside, a failed write): the file keeps its old
    // content and the manager receives that content.
    static bool UpdateAllGameConfigModel(const std::vector<AllGameConfigInfoModel>& list);
    // Replaces the first stored record with the record's game_id by the record and rewrites the list.
    // False, with nothing written, when no record has that id ("Element with game_id <id> not found"
    // on standard output) or when the write failed.
    static bool UpdateAllGameConfigWithSimpleModel(const AllGameConfigInfoModel& record);
    // Removes every record of the id from the list, rewrites it, then deletes the game's folder when
    // it is the record's own game folder (see above; otherwise the folder is kept and an error line
    // logged). False when the id has no record (nothing changes) or the list could not be written
    // (nothing is deleted); true otherwise, also when the folder was already gone.
    static bool DelegeAllGameConfigFromGameid(int gameId);
    // Kept for the start-up of the game manager. An flock dies with the process holding it, so a lock
    // left by an earlier run holds nothing and nothing needs removing: the lock file is left in place
    // (deleting it under a live writer would let two writers in). Does not block.
    static void RemoveConfigLockFile();

    // ---- Game manifest, game key, install completion ----

    // The manifest (game_folder\veskmanifest.data) of the game's record. A default model (both texts
    // empty) when the id has no record, the file is missing, empty or not one JSON object with the
    // two string members, or when "ExeRelativePath" is absolute, holds ".." or a drive, or leads out
    // of the game folder through a link (an empty "ExeRelativePath" is returned as read).
    static VeskmanifestModel GetGameMainifestModel(int gameId);
    // The game key: the Base64 text deciphered with AES-128-CBC under the deployment's ManifestKey
    // (key and initialisation vector), cut at its first NUL. Empty for an empty text, malformed Base64,
    // a failed padding check or missing deployment settings (logged, without the key).
    static std::string AesDecrptyKey(const std::string& secretKey);
    // Marks the game installed: local_path = game_folder + "\" + the manifest's program path, state 5,
    // stored in list.data; then deletes game_folder\veskdownload (the download file and the parts).
    // False, with nothing changed or deleted, when the id has no record, the record's game_folder is
    // not its own game folder, the manifest gives no valid program path, or the record could not be
    // stored.
    static bool UnzipFinieshUpdateConfig(int gameId);

    // ---- Download state files (VeskDownloadFiles.cpp) ----
    // Implemented in utilitylib/VeskDownloadFiles.cpp; only this block is edited there.

    // A game's download file (base + "Tolvane\" + game name + "\veskdownload\" + game id + ".json")
    // lists the parts of its package: each part's address, its file (in the same veskdownload folder),
    // size, MD5 (32 lower-case hexadecimal digits; empty for a one-file package, whose address gives
    // no digest) and the bytes saved, with the downloader's progress. A listed game's download file is
    // found through its record (the record's base and name). It is replaced as a whole on every write
    // (temporary file, flushed, renamed), so a reader never sees half a file.

    // The download file's state once a part failed its check against the parts list (its MD5, or more
    // bytes than its size): the parts list itself may have been wrong, so the next preparation of the
    // download takes it anew.
    static constexpr int kDownStateCheckFailed = 6;

    // Prepares the game's download before the downloader starts. file_type 1: one part, the package
    // file at down_url. file_type 0: the parts the web service lists at down_url, fetched with one GET
    // through the HTTP kit (certificates checked) that must answer within 3 s with a 2xx status and a
    // JSON object whose "data" is a non-empty array of parts, each with a string "md5" of 32 hexadecimal
    // digits, a number "file_size" of 0 or more, a number "index" and a string "file_name" that is a
    // single file name. Only once the parts are known is the record added (state -1) or marked for an
    // update (update_flag 1 and a higher version_code: state 3 and the new version) and the download
    // file written. A download file that already names its game is a download under way: it is kept
    // as it is and nothing is fetched; for an update (update_flag 1) only when it downloads the
    // update's version_code: otherwise, once the new parts are known and the record is marked, the
    // game's veskdownload folder (the old parts and download file) is deleted before the new download
    // file is written (false when it cannot be deleted). A file_type 0 download under way whose state is
    // kDownStateCheckFailed takes its parts list anew: the parts whose files are whole and match the new
    // list are kept (one that passed its check against the same digest is not read again), a partial file
    // of a part the new list leaves as it was is resumed, the other parts' files are deleted, and the
    // download continues at the first part not kept. An installed game without update_flag, or an update
    // to a version that is not higher, changes nothing ("不需要更新"). True when the game's record and
    // download file are ready (or nothing was to be done; for a file_type other than 0 and 1 only the record
    // is made). False, with nothing changed, for a game id of 0 or below, a game name that is empty or not a
    // single folder name, a request that failed, timed out or was answered otherwise than described above, or
    // a refused part or package file name; false also when the record could not be stored, or the download
    // file could not be written after it (the record then stays added or marked). Any thread; blocks for the
    // files and for the request (about 3 s at most).
    static bool CheckExisDownConfigFile(const GameInfo& info);
    // For a new download that stopped before its records could be prepared (its parts list did not come,
    // its download file could not be written): adds the game's record as CheckExisDownConfigFile would,
    // in state 1, so that the download can be continued or the game uninstalled. A game that has a
    // record keeps it unchanged (true). False when the game id, name or folder is refused or the list
    // could not be written. Any thread; blocks for the files.
    static bool AddStoppedRecord(const GameInfo& info);
    // base + "Tolvane\" + gameName + "\veskdownload\" + gameId + ".json"; empty when gameName is not a
    // single folder name. Does not touch the disk.
    static std::string GetGameDownConfigPath(const std::string& basePath, const std::string& gameName,
                                             int gameId);
    // Writes the model to its download file (path from its user_select_path, game_name and game_id),
    // creating the folders; the file is replaced atomically. version, down_folder and url_base are not
    // stored, nor "data" when there are no parts. False, logged ("UpdateGameDownInfo fail: "), when
    // the game name is refused, a text is not valid UTF-8 or the file cannot be written (it then keeps
    // its content). Any thread; blocks for the write.
    static bool UpdateGameDownInfo(const GameDownInfoModel& model);
    // The game's download file, found through the game's record. A default model (game_id -1) when the
    // game has no record or the file is missing, empty (logged), not JSON or not a complete download
    // file (logged). Any thread; blocks for the reads.
    static GameDownInfoModel GetGameDownInfoModel(int gameId);
    // 32 lower-case hexadecimal digits of the MD5 of the file's bytes; the digest of empty input when
    // the file cannot be read. Any thread; blocks while it reads the file.
    static std::string md5(const std::string& filePath);
    // Size in bytes of the part file at currentDownIndex: the offset the downloader resumes from. 0 for
    // an index outside the parts and for a part that has no file yet, and 0 (logged, "Error opening
    // file :{} ") when the file cannot be opened otherwise or is not a file. Any thread; does not block
    // beyond opening the file.
    static int64_t getFileSize(const GameDownInfoModel& model);
    // Start-up check of one record's unfinished download: when the record's download file and its
    // game_folder\veskdownload folder exist and one of the parts before currentDownIndex (all parts for
    // a negative index) has no file, the game is removed (DelegeAllGameConfigFromGameid: its record,
    // and its folder only when it is the record's own game folder). False only when the download file
    // holds no game id above 0 (nothing is removed then). Any thread; blocks for the files.
    static bool CheckDownloadFile(const AllGameConfigInfoModel& record);
    // Deletes the game's veskdownload folder (without following links) when the record's game_folder
    // is its own game folder; nothing for a game without a record. Any thread; blocks for the deletes.
    static void DeleteVeskdownload(int gameId);

    // ---- end of the download state files block ----

private:
    // Shared with the download files' source (VeskDownloadFiles.cpp); not part of the interface.

    // What an edit of the list asks for, and what came of it.
    enum class RecordsEdit { Write, Keep };
    enum class RecordsResult { Written, Kept, Failed };
    // One read-modify-write of list.data under the process mutex and the list's lock: reads the list
    // (moving a broken file aside), lets edit change it, and writes it when edit returns Write
    // (handing it to the game manager); returning Keep, it leaves the list as it found it. edit runs
    // under the locks: it must not call the list's public members. Failed when the lock was not taken, the
    // list could not be read or moved aside, or the write failed; then edit's changes are dropped and the
    // manager receives the file's list. With a replacement, edit is not called: the list written is the
    // replacement, whole.
    static RecordsResult EditAllGameConfig(
        const std::function<RecordsEdit(std::vector<AllGameConfigInfoModel>&)>& edit,
        const std::vector<AllGameConfigInfoModel>* replacement = nullptr);

    // True for a single folder or file name that stays in its folder: not empty, not "." or "..",
    // without "\", "/", ":" or NUL.
    static bool IsSafeName(const std::string& name);
    // True when the record's game_folder is user_select_path + "Tolvane\" + game_name with a safe
    // game_name and a non-empty base (compared after mapping both to native paths).
    static bool HasOwnGameFolder(const AllGameConfigInfoModel& record);
    // Replaces the file's content atomically (temporary file beside it, flushed, renamed over it);
    // creates missing folders. False when any step failed (the old content stays).
    static bool WriteFileAtomically(const std::string& path, const std::string& content);
    // Creates an empty file with its folders when the path names none; an existing file is kept as it
    // is. Reports failures on the standard streams.
    static void CreateFileWithDirectories(const std::string& path);
    // Deletes the folder with everything in it; a link, at the top or inside, is removed as itself,
    // never followed. A missing folder is nothing to do. False when anything could not be deleted.
    static bool DeleteDirectoryTree(const std::string& path);
};
