// The per-game download files: preparing a game's download (its record and the list of parts), reading
// and writing the download file, measuring and digesting part files, and the start-up check.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/httpkit/HttpClient.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MD5.h"
#include "utilitylib/VeskDownConfigUtils.h"

namespace {

constexpr char kTag[] = "Vesk_Download";
// The parts list is a short reply; a service that has not answered within this time is taken as down.
constexpr std::chrono::seconds kPartsRequestLimit{3};
constexpr DWORD kReadChunk = 64 * 1024;
constexpr int kStateStopped = 1;
constexpr int kStateUpdateRequested = 3;
constexpr int kStateInstalled = 5;
constexpr char kDownloadFolder[] = "veskdownload";

using NameCheck = std::function<bool(const std::string&)>;

// Exported members never let an exception out; what the work below can still meet is a failed
// allocation or a thread that cannot be started.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        VESK_LOG(err, kTag, "download files: {}", error.what());
    } catch (...) {
        VESK_LOG(err, kTag, "download files: unknown exception");
    }
    return failure;
}

enum class NodeKind { Missing, File, Folder, Other };

// What the client path names, through links.
NodeKind Examine(const std::string& path) {
    struct stat status {};
    if (path.empty() || ::stat(winapi::ToNativePathA(path).c_str(), &status) != 0) {
        return NodeKind::Missing;
    }
    if (S_ISREG(status.st_mode)) {
        return NodeKind::File;
    }
    return S_ISDIR(status.st_mode) ? NodeKind::Folder : NodeKind::Other;
}

// The whole file, or nothing when it cannot be opened as a file.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    if (Examine(path) != NodeKind::File) {
        return std::nullopt;
    }
    std::ifstream in(winapi::ToNativePathA(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Cancels an HTTP client when the deadline passes before Finish(); Finish() (or the destructor) ends
// the watch at once.
class DeadlineCancel {
public:
    DeadlineCancel(CHttpClientA& client, std::chrono::milliseconds limit)
        : m_thread([this, &client, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_wake.wait_for(lock, limit, [this] { return m_finished; })) {
                  m_expired = true;
                  client.Cancel();
              }
          }) {}
    ~DeadlineCancel() { Finish(); }
    DeadlineCancel(const DeadlineCancel&) = delete;
    DeadlineCancel& operator=(const DeadlineCancel&) = delete;

    // True when the deadline passed (the client was cancelled). Blocks until the watch has ended.
    bool Finish() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_expired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_finished = false;
    bool m_expired = false;
    std::thread m_thread;  // last: it starts once the members above exist
};

// GET of the address through the HTTP kit: the body of a successful (2xx) reply, or nothing when the
// request failed, was refused, answered with an error status or took longer than kPartsRequestLimit.
// Certificates are checked by the kit. Blocks the calling thread for at most about that limit.
std::optional<std::string> PerformGetRequest(const std::string& url) {
    VESK_LOG(debug, kTag, "端游下载地址url在={}", LoggableAddress(url));
    CHttpClientA client;
    DeadlineCancel deadline(client, kPartsRequestLimit);
    try {
        std::unique_ptr<CHttpResponseA> response(client.RequestGet(url));
        const DWORD status = response->GetStatus();
        std::string body;
        std::vector<char> buffer(kReadChunk);
        for (;;) {
            const DWORD got = response->ReadContent(buffer.data(), kReadChunk);
            if (got == 0) {
                break;
            }
            body.append(buffer.data(), got);
        }
        if (deadline.Finish()) {
            VESK_LOG(debug, kTag, "Curl request failed: no reply within {} s", kPartsRequestLimit.count());
            return std::nullopt;
        }
        if (status < 200 || status > 299) {
            VESK_LOG(debug, kTag, "Curl request failed: HTTP status {}", status);
            return std::nullopt;
        }
        return body;
    } catch (const httpclientexceptionA& error) {
        const bool expired = deadline.Finish();
        VESK_LOG(debug, kTag, "Curl request failed {}", expired ? "(no reply in time)" : error.what());
        return std::nullopt;
    }
}

bool IsMd5Text(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// base\Tolvane\name, the game's own folder under its install base, in this system's form.
std::string GameFolderOf(const std::string& base, const std::string& name) {
    return FileOps::JoinPath(FileOps::JoinPath(base, "Tolvane"), name);
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A JSON number as an integer of the target type: a floating value is truncated toward zero; a value
// that does not fit, or that is not a number, gives nothing.
template <typename Integer>
std::optional<Integer> NumberAs(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<Integer>::max())) {
            return std::nullopt;
        }
        return static_cast<Integer>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<int64_t>();
        if (number < static_cast<int64_t>(std::numeric_limits<Integer>::min()) ||
            number > static_cast<int64_t>(std::numeric_limits<Integer>::max())) {
            return std::nullopt;
        }
        return static_cast<Integer>(number);
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // The bounds are powers of two (or zero), exactly representable as doubles.
        const double low = static_cast<double>(std::numeric_limits<Integer>::min());
        const double high = static_cast<double>(std::numeric_limits<Integer>::max()) + 1.0;
        if (!std::isfinite(number) || number < low || number >= high) {
            return std::nullopt;
        }
        return static_cast<Integer>(number);
    }
    return std::nullopt;
}

// The string member `key` of an object, or nothing.
std::optional<std::string> StringMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The parts of a package description: {"data": [{"md5", "file_size", "index", "file_name"}, ...]} (other
// members are not read). Each part's file lies in the model's download folder under its "file_name" and
// is fetched from the model's url_base followed by that name. Nothing when the reply is not JSON, has no
// non-empty "data" array, or an entry lacks a member, holds a value of the wrong type, a size below 0, an
// MD5 that is not 32 hexadecimal digits, or a file name that would leave the download folder.
std::optional<std::vector<GameDownDataModel>> ReadPartsList(const std::string& reply,
                                                            const GameDownInfoModel& model,
                                                            const NameCheck& isSafeName) {
    const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        VESK_LOG(err, kTag, "the package description is not a JSON object");
        return std::nullopt;
    }
    const auto data = parsed.find("data");
    if (data == parsed.end() || !data->is_array() || data->empty()) {
        VESK_LOG(err, kTag, "the package description lists no parts");
        return std::nullopt;
    }
    std::vector<GameDownDataModel> parts;
    for (const nlohmann::json& entry : *data) {
        if (!entry.is_object()) {
            VESK_LOG(err, kTag, "a part of the package description is not an object");
            return std::nullopt;
        }
        const std::optional<std::string> md5 = StringMember(entry, "md5");
        const std::optional<std::string> fileName = StringMember(entry, "file_name");
        const auto size = entry.find("file_size");
        const auto index = entry.find("index");
        if (!md5 || !fileName || size == entry.end() || index == entry.end()) {
            VESK_LOG(err, kTag, "a part of the package description lacks md5, file_size, index or file_name");
            return std::nullopt;
        }
        const std::optional<int64_t> bytes = NumberAs<int64_t>(*size);
        const std::optional<int> number = NumberAs<int>(*index);
        if (!bytes || *bytes < 0 || !number || !IsMd5Text(*md5)) {
            VESK_LOG(err, kTag, "a part of the package description has a malformed md5, file_size or index");
            return std::nullopt;
        }
        const std::string localName = CCharacterConversion::GetAnsiFromeUtf8(*fileName);
        if (!isSafeName(*fileName) || !isSafeName(localName)) {
            VESK_LOG(err, kTag, "refused part file name={}", *fileName);
            return std::nullopt;
        }
        GameDownDataModel part;
        part.index = *number;
        part.totlebytes = *bytes;
        // The downloader compares the digest it computes (lower-case) with this text.
        part.md5 = LowerAscii(*md5);
        part.savepath = FileOps::JoinPath(model.down_folder, localName);
        part.url = model.url_base + *fileName;
        part.savebytes = 0;
        parts.push_back(std::move(part));
    }
    return parts;
}

// The download file's model, or the default model (game_id -1) when the file is missing, empty, not
// JSON or not a download file.
GameDownInfoModel ReadDownInfoFile(const std::string& path) {
    const std::optional<std::string> content = ReadWholeFile(path);
    if (!content) {
        return GameDownInfoModel();
    }
    if (content->empty()) {
        VESK_LOG(err, kTag, "文件为空 :{} ", path);
        return GameDownInfoModel();
    }
    const nlohmann::json parsed = VeskDownConfigUtils::GetJsonFromAnsi(*content);
    GameDownInfoModel model;
    if (parsed.is_discarded() || !from_json(parsed, model)) {
        VESK_LOG(err, kTag, "json exception=the download file {} is not a download file", path);
        return GameDownInfoModel();
    }
    return model;
}

enum class Preparation { NewRecord, Update, Continue, NothingToDo };

// What preparing a download means for a game with this record (null: no record).
Preparation PreparationFor(const AllGameConfigInfoModel* record, const GameInfo& info) {
    if (record == nullptr) {
        return Preparation::NewRecord;
    }
    if (info.update_flag == 1 && record->version_code < info.version_code) {
        return Preparation::Update;
    }
    if (info.update_flag == 0 && record->state != kStateInstalled) {
        return Preparation::Continue;
    }
    return Preparation::NothingToDo;
}

AllGameConfigInfoModel NewRecordFrom(const GameInfo& info) {
    AllGameConfigInfoModel record;
    record.game_id = info.game_id;
    record.game_name = info.game_name;
    record.version = info.version;
    record.version_code = info.version_code;
    record.user_select_path = info.user_select_path;
    record.game_folder = GameFolderOf(info.user_select_path, info.game_name);
    record.state = -1;
    return record;
}

// The model of a new download of the game into base\Tolvane\name: for file_type 1 the one package file
// at down_url, for file_type 0 the parts listed by the web service at down_url. Nothing when the package
// name or the parts list is refused, or the request failed.
std::optional<GameDownInfoModel> MakeDownloadModel(const GameInfo& info, const std::string& base,
                                                   const std::string& name, const NameCheck& isSafeName) {
    GameDownInfoModel model;
    model.down_folder = FileOps::JoinPath(GameFolderOf(base, name), "veskdownload");
    std::string fileName = name;
    const size_t slash = info.down_url.rfind('/');
    if (slash != std::string::npos) {
        fileName = info.down_url.substr(slash + 1);
        model.url_base = info.down_url.substr(0, slash + 1);
    }
    VESK_LOG(debug, kTag, "提取的文件名是：{}", fileName);
    model.game_id = info.game_id;
    model.game_name = name;
    model.version = info.version;
    model.version_code = info.version_code;
    model.user_select_path = base;

    if (info.file_type == 1) {
        const std::string localName = CCharacterConversion::GetAnsiFromeUtf8(fileName);
        if (!isSafeName(fileName) || !isSafeName(localName)) {
            VESK_LOG(err, kTag, "refused package file name={}", fileName);
            return std::nullopt;
        }
        GameDownDataModel part;
        part.savepath = FileOps::JoinPath(model.down_folder, localName);
        part.url = info.down_url;
        model.data.push_back(std::move(part));
        return model;
    }

    const std::optional<std::string> reply = PerformGetRequest(info.down_url);
    if (!reply) {
        return std::nullopt;
    }
    if (reply->empty()) {
        VESK_LOG(debug, kTag, "No response data received");
        return std::nullopt;
    }
    VESK_LOG(debug, kTag, "Response data:={}", *reply);
    std::optional<std::vector<GameDownDataModel>> parts = ReadPartsList(*reply, model, isSafeName);
    if (!parts) {
        return std::nullopt;
    }
    model.data = std::move(*parts);
    return model;
}

// Size of the regular file at the client path, through links; nothing when there is none.
std::optional<int64_t> RegularFileSize(const std::string& path) {
    struct stat status {};
    if (::stat(winapi::ToNativePathA(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(status.st_size);
}

// The download `fresh` (its parts list taken anew) goes on from what the download `before` left on disk: a
// part whose file is whole and matches the new list is kept, a partial file of a part the new list leaves
// as it was is resumed, and every other file of a part is deleted, to be fetched again. The download
// continues at the first part not kept.
void KeepMatchingParts(const GameDownInfoModel& before, GameDownInfoModel& fresh) {
    int current = -1;
    for (size_t i = 0; i < fresh.data.size(); ++i) {
        GameDownDataModel& part = fresh.data[i];
        part.savebytes = 0;
        const auto old =
            std::find_if(before.data.begin(), before.data.end(),
                         [&](const GameDownDataModel& entry) { return entry.savepath == part.savepath; });
        const bool unchanged = old != before.data.end() && LowerAscii(old->md5) == part.md5 &&
                               old->totlebytes == part.totlebytes;
        // The parts before the current one passed their check when they came in.
        const bool checked = unchanged && old - before.data.begin() < before.currentDownIndex;
        const std::optional<int64_t> onDisk = RegularFileSize(part.savepath);
        if (onDisk && *onDisk == part.totlebytes &&
            (checked || VeskDownConfigUtils::md5(part.savepath) == part.md5)) {
            part.savebytes = part.totlebytes;
            continue;
        }
        if (current < 0) {
            current = static_cast<int>(i);
        }
        if (onDisk && unchanged && *onDisk < part.totlebytes) {
            part.savebytes = *onDisk;
            continue;
        }
        if (onDisk) {
            VESK_LOG(info, kTag, "part {} does not match the new parts list: fetched again", part.savepath);
            if (::unlink(winapi::ToNativePathA(part.savepath).c_str()) != 0 && errno != ENOENT) {
                VESK_LOG(err, kTag, "the part file {} could not be deleted", part.savepath);
            }
        }
    }
    const int count = static_cast<int>(fresh.data.size());
    fresh.currentDownIndex = current < 0 ? std::max(0, count - 1) : current;
    fresh.percent = count > 0 ? static_cast<double>(fresh.currentDownIndex) / count : 0;
}

}  // namespace

// Preparing a download never holds the records' lock during the request: the parts list is fetched
// first, and the record is added or marked only once a download file can follow it, so a failed
// request leaves the game as it was (an update can be asked for again).
bool VeskDownConfigUtils::CheckExisDownConfigFile(const GameInfo& info) {
    if (info.game_name.empty() || info.game_id == 0) {
        return false;
    }
    return Guarded(false, [&] {
        if (info.game_id < 0 || !IsSafeName(info.game_name)) {
            VESK_LOG(err, kTag, "refused game id={} name={}", info.game_id, info.game_name);
            return false;
        }
        const AllGameConfigInfoModel stored = GetGameConfigInfoModelFromGameid(info.game_id);
        const bool known = stored.game_id == info.game_id;
        if (PreparationFor(known ? &stored : nullptr, info) == Preparation::NothingToDo) {
            VESK_LOG(debug, kTag, "不需要更新");
            return true;
        }
        // A listed game's download file is found through its record, so it goes where the record says.
        const std::string base = known ? stored.user_select_path : info.user_select_path;
        const std::string name = known ? stored.game_name : info.game_name;
        if (!IsSafeName(name)) {
            VESK_LOG(err, kTag, "refused stored game name={} of game id={}", name, info.game_id);
            return false;
        }
        const NameCheck isSafeName = [](const std::string& text) { return IsSafeName(text); };

        // A download file that names its game describes a download under way: it is continued, not
        // replaced, unless an update asks for another version than the one it downloads: its parts would
        // be resumed as parts of the new version.
        std::optional<GameDownInfoModel> fresh;
        const GameDownInfoModel existing = ReadDownInfoFile(GetGameDownConfigPath(base, name, info.game_id));
        const bool named = !existing.game_name.empty();
        const bool underWay = named && (info.update_flag != 1 || existing.version_code == info.version_code);
        const bool staleParts = named && !underWay;
        const bool recheck = underWay && info.file_type == 0 && existing.state == kDownStateCheckFailed;
        if ((!underWay || recheck) && (info.file_type == 0 || info.file_type == 1)) {
            fresh = MakeDownloadModel(info, base, name, isSafeName);
            if (!fresh) {
                return false;
            }
        }
        if (recheck) {
            VESK_LOG(info, kTag, "game id={}: a part failed its check, the parts list is taken anew",
                     info.game_id);
            KeepMatchingParts(existing, *fresh);
        }

        Preparation applied = Preparation::NothingToDo;
        const RecordsResult result = EditAllGameConfig([&](std::vector<AllGameConfigInfoModel>& list) {
            auto record = std::find_if(list.begin(), list.end(), [&](const AllGameConfigInfoModel& entry) {
                return entry.game_id == info.game_id;
            });
            applied = PreparationFor(record == list.end() ? nullptr : &*record, info);
            switch (applied) {
                case Preparation::NewRecord:
                    list.push_back(NewRecordFrom(info));
                    return RecordsEdit::Write;
                case Preparation::Update:
                    record->version_code = info.version_code;
                    record->version = info.version;
                    record->state = kStateUpdateRequested;
                    return RecordsEdit::Write;
                case Preparation::Continue:
                case Preparation::NothingToDo:
                    break;
            }
            return RecordsEdit::Keep;
        });
        if (result == RecordsResult::Failed) {
            VESK_LOG(err, kTag, "the record of game id={} could not be stored", info.game_id);
            return false;
        }
        if (applied == Preparation::NothingToDo) {
            VESK_LOG(debug, kTag, "不需要更新");
            return true;
        }
        if (staleParts && fresh) {
            VESK_LOG(info, kTag, "game id={}: the download of version {} gives way to version {}",
                     info.game_id, existing.version_code, info.version_code);
            if (!DeleteDirectoryTree(FileOps::JoinPath(GameFolderOf(base, name), kDownloadFolder))) {
                VESK_LOG(err, kTag, "the old parts of game id={} could not be deleted", info.game_id);
                return false;
            }
        }
        return !fresh || UpdateGameDownInfo(*fresh);
    });
}

bool VeskDownConfigUtils::AddStoppedRecord(const GameInfo& info) {
    if (info.game_id < 1 || info.user_select_path.empty() || !IsSafeName(info.game_name)) {
        VESK_LOG(err, kTag, "refused game id={} name={}", info.game_id, info.game_name);
        return false;
    }
    return Guarded(false, [&] {
        const RecordsResult result = EditAllGameConfig([&](std::vector<AllGameConfigInfoModel>& list) {
            for (const AllGameConfigInfoModel& record : list) {
                if (record.game_id == info.game_id) {
                    return RecordsEdit::Keep;
                }
            }
            AllGameConfigInfoModel record = NewRecordFrom(info);
            record.state = kStateStopped;
            list.push_back(std::move(record));
            return RecordsEdit::Write;
        });
        return result != RecordsResult::Failed;
    });
}

std::string VeskDownConfigUtils::GetGameDownConfigPath(const std::string& basePath,
                                                       const std::string& gameName, int gameId) {
    return Guarded(std::string(), [&] {
        if (!IsSafeName(gameName)) {
            return std::string();
        }
        return FileOps::JoinPath(FileOps::JoinPath(GameFolderOf(basePath, gameName), "veskdownload"),
                                 std::to_string(gameId) + ".json");
    });
}

bool VeskDownConfigUtils::UpdateGameDownInfo(const GameDownInfoModel& model) {
    return Guarded(false, [&] {
        const std::string path =
            GetGameDownConfigPath(model.user_select_path, model.game_name, model.game_id);
        if (path.empty()) {
            VESK_LOG(debug, kTag, "UpdateGameDownInfo fail: refused game name={}", model.game_name);
            return false;
        }
        if (Examine(path) != NodeKind::File) {
            VESK_LOG(debug, kTag, "不存在创建文件存在:{} ", path);
        }
        std::string text;
        try {
            nlohmann::json object;
            to_json(object, model);
            text = object.dump();
        } catch (const nlohmann::json::exception& error) {
            VESK_LOG(err, kTag, "JSON serialization error: fail={}", error.what());
            return false;
        }
        const std::string ansiText = CCharacterConversion::GetAnsiFromeUtf8(text);
        if (ansiText.empty() || !WriteFileAtomically(path, ansiText)) {
            VESK_LOG(debug, kTag, "UpdateGameDownInfo fail: {}", path);
            return false;
        }
        return true;
    });
}

GameDownInfoModel VeskDownConfigUtils::GetGameDownInfoModel(int gameId) {
    return Guarded(GameDownInfoModel(), [&] {
        const AllGameConfigInfoModel record = GetGameConfigInfoModelFromGameid(gameId);
        if (gameId <= 0 || record.game_id != gameId) {
            return GameDownInfoModel();
        }
        const std::string path = GetGameDownConfigPath(record.user_select_path, record.game_name, gameId);
        if (path.empty()) {
            return GameDownInfoModel();
        }
        return ReadDownInfoFile(path);
    });
}

std::string VeskDownConfigUtils::md5(const std::string& filePath) {
    return Guarded(std::string(), [&] {
        // An unreadable file digests as empty input, which no part of a package is expected to be.
        std::ifstream in(winapi::ToNativePathA(filePath), std::ios::binary);
        MD5 digest(in);
        return digest.toString();
    });
}

int64_t VeskDownConfigUtils::getFileSize(const GameDownInfoModel& model) {
    return Guarded(int64_t{0}, [&]() -> int64_t {
        if (model.currentDownIndex < 0 || static_cast<size_t>(model.currentDownIndex) >= model.data.size()) {
            return 0;
        }
        const std::string& path = model.data[static_cast<size_t>(model.currentDownIndex)].savepath;
        const int fd = ::open(winapi::ToNativePathA(path).c_str(), O_RDONLY | O_CLOEXEC);
        const bool missing = fd < 0 && errno == ENOENT;
        struct stat status {};
        const bool measured = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        if (fd >= 0) {
            ::close(fd);
        }
        if (!measured) {
            // The downloader resumes at this offset: a part it cannot open has nothing saved. A part that
            // has not been fetched yet has no file, which is no error.
            if (!missing) {
                VESK_LOG(err, kTag, "Error opening file :{} ", winapi::ToNativePathA(path));
            }
            return 0;
        }
        return static_cast<int64_t>(status.st_size);
    });
}

bool VeskDownConfigUtils::CheckDownloadFile(const AllGameConfigInfoModel& record) {
    return Guarded(true, [&] {
        if (record.game_id < 0) {
            return true;
        }
        const std::string path =
            GetGameDownConfigPath(record.user_select_path, record.game_name, record.game_id);
        if (Examine(path) != NodeKind::File) {
            return true;
        }
        if (Examine(FileOps::JoinPath(record.game_folder, "veskdownload")) != NodeKind::Folder) {
            return true;
        }
        const GameDownInfoModel model = GetGameDownInfoModel(record.game_id);
        if (model.game_id <= 0) {
            return false;
        }
        // A negative index counts as "every part finished", as an unsigned comparison makes it.
        const size_t finished = std::min(
            static_cast<size_t>(static_cast<unsigned int>(model.currentDownIndex)), model.data.size());
        for (size_t i = 0; i < finished; ++i) {
            if (Examine(model.data[i].savepath) != NodeKind::File) {
                VESK_LOG(err, kTag, "finished part {} of game id={} is missing: the game is removed",
                         model.data[i].savepath, record.game_id);
                if (!DelegeAllGameConfigFromGameid(record.game_id)) {
                    VESK_LOG(err, kTag, "game id={} could not be removed", record.game_id);
                }
                break;
            }
        }
        return true;
    });
}

void VeskDownConfigUtils::DeleteVeskdownload(int gameId) {
    Guarded(0, [&] {
        const AllGameConfigInfoModel record = GetGameConfigInfoModelFromGameid(gameId);
        if (gameId <= 0 || record.game_id != gameId) {
            return 0;
        }
        if (!HasOwnGameFolder(record)) {
            VESK_LOG(err, kTag, "game id={}: {} is not its own game folder, nothing deleted", gameId,
                     record.game_folder);
            return 0;
        }
        if (!DeleteDirectoryTree(FileOps::JoinPath(record.game_folder, "veskdownload"))) {
            VESK_LOG(err, kTag, "the download folder of game id={} could not be deleted wholly", gameId);
        }
        return 0;
    });
}
