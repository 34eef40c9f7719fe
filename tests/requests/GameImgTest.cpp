// The games' pictures against the platform service: four per game under "Games/<id>/" with the MD5 of their
// address in the name, nothing fetched twice, a changed address replacing its picture, and nothing written
// for a game id that is no folder name or an address that is not http or https. Also the request's message
// and its silence once given up on.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/requests/GetGameImgThread.h"
#include "client/requests/RequestMessages.h"
#include "platform/winapi/Paths.h"
#include "tests/requests/RequestTestSupport.h"
#include "tests/support/RecordingWindow.h"

namespace {

namespace fs = std::filesystem;

// The route key under which the service logs and misbehaves for every picture address;
// PictureRequests counts its logged entries, and m_Service->Reset() starts that count again at
// zero.
constexpr char kPictureRoute[] = "/img/games/*";
// The order matters: the first test pairs kKinds[i] with the i-th picture field, and each kind is
// also the prefix of its file name.
const char* const kKinds[] = {"icon_s", "icon_b", "back_pic", "long_back_pic"};

// Hashes with OpenSSL's one-shot EVP_Digest and writes each byte as two lowercase hex digits, high
// nibble first; byte 0xa7 becomes "a7", so an MD5 gives 32 characters.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

fs::path ProgramFolder() {
    return fs::path(winapi::ToNativePath(winapi::ProgramFolder()));
}

fs::path PictureFolder() {
    return ProgramFolder() / "Games";
}

// Every file below `folder`, the log folder's aside.
std::set<fs::path> FilesBelow(const fs::path& folder) {
    // An error opening `folder` is ignored, so a folder that does not exist yields an empty set.
    std::set<fs::path> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); ++it) {
        // Files the logger writes while a test runs would otherwise change the sets that tests
        // compare before and after.
        if (it->is_directory() && it->path().filename() == "log") {
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            files.insert(it->path());
        }
    }
    return files;
}

class GameImgTest : public requests_test::ServiceFixture {
protected:
    // Removing "Games" makes every test start without pictures; "x" is where the game id "../x"
    // would land, which a later test checks is never created.
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(PictureFolder(), ignored);
        fs::remove_all(ProgramFolder() / "x", ignored);
        StartService();
    }

    // A game whose four picture addresses are the service's (or `address` for every kind when given).
    GameDetail Game(const std::string& id, const std::string& address = "") {
        GameDetail detail;
        detail.gameId = id;
        detail.status = 2;
        for (const char* kind : kKinds) {
            // Picks the field by comparing the kind's text; whatever is not one of the first three
            // kinds falls through to long_back_pic.
            std::string& field = kind == std::string("icon_s")     ? detail.icon_s
                                 : kind == std::string("icon_b")   ? detail.icon_b
                                 : kind == std::string("back_pic") ? detail.back_pic
                                                                   : detail.long_back_pic;
            // By default an address is the service's /img/games/<id>/<kind>.png; a given `address`
            // is used for all four kinds.
            field =
                address.empty() ? m_Service->BaseUrl() + "/img/games/" + id + "/" + kind + ".png" : address;
        }
        return detail;
    }

    size_t PictureRequests() { return RequestsOf(kPictureRoute).size(); }

    // The service's own bytes of a picture.
    std::string ServiceBytes(const std::string& address) {
        // Strips the base address to get the path and fetches it directly; an empty string when
        // there is no reply or the status is not 200.
        httplib::Client http = m_Service->MakeClient();
        const auto reply = http.Get(address.substr(m_Service->BaseUrl().size()));
        return reply && reply->status == 200 ? reply->body : std::string();
    }
};

TEST_F(GameImgTest, FourPicturesPerGameWithTheirMd5NamesAndASecondRunFetchesNothing) {
    m_Games.InitGameImgByGameDetail({Game("1001"), Game("1004")}, false);
    // Two games with four kinds each: 8 picture requests.
    EXPECT_EQ(PictureRequests(), 8u);
    for (const char* id : {"1001", "1004"}) {
        const GameImgInfo* info = m_Games.GetGameImgInfo(id);
        ASSERT_NE(info, nullptr) << id;
        EXPECT_EQ(info->gameId, id);
        const GameDetail game = Game(id);
        const std::pair<const std::wstring*, const std::string*> pictures[] = {
            {&info->icon_s, &game.icon_s},
            {&info->icon_b, &game.icon_b},
            {&info->back_pic, &game.back_pic},
            {&info->long_back_pic, &game.long_back_pic}};
        for (size_t i = 0; i < std::size(pictures); ++i) {
            const auto& [path, address] = pictures[i];
            // For game 1004's icon_s this is Games/1004/icon_s_<MD5 of BaseUrl +
            // "/img/games/1004/icon_s.png">.png.
            const fs::path expected =
                PictureFolder() / id / (std::string(kKinds[i]) + "_" + Md5Hex(*address) + ".png");
            EXPECT_EQ(fs::path(winapi::ToNativePath(*path)), expected);
            EXPECT_EQ(testsupport::ReadBytes(expected), ServiceBytes(*address)) << expected;
        }
        // Exactly four files: nothing temporary is left beside the pictures.
        EXPECT_EQ(FilesBelow(PictureFolder() / id).size(), 4u);
    }
    // 1002 was never given, so it has no entry.
    EXPECT_EQ(m_Games.GetGameImgInfo("1002"), nullptr);

    const std::wstring before = m_Games.GetGameImgInfo("1001")->back_pic;
    // Reset clears the request log, so the count below is the second run's alone; zero means the
    // files already named by each address's MD5 are reused.
    ASSERT_TRUE(m_Service->Reset());
    m_Games.InitGameImgByGameDetail({Game("1001"), Game("1004")}, false);
    EXPECT_EQ(PictureRequests(), 0u);
    EXPECT_EQ(m_Games.GetGameImgInfo("1001")->back_pic, before);
}

TEST_F(GameImgTest, AChangedAddressReplacesItsPictureAndAFailedOneKeepsTheOldPicture) {
    m_Games.InitGameImgByGameDetail({Game("1001")}, false);
    const GameImgInfo first = *m_Games.GetGameImgInfo("1001");

    GameDetail changed = Game("1001");
    // A query appended to the address changes its MD5 and so the file name it is stored under.
    changed.icon_b += "?v=2";
    // The service has no such picture: the old one stays in use.
    changed.back_pic = m_Service->BaseUrl() + "/img/games/1001/missing.png";
    m_Games.InitGameImgByGameDetail({changed}, false);
    const GameImgInfo* second = m_Games.GetGameImgInfo("1001");
    ASSERT_NE(second, nullptr);
    const fs::path newIcon = PictureFolder() / "1001" / ("icon_b_" + Md5Hex(changed.icon_b) + ".png");
    EXPECT_EQ(fs::path(winapi::ToNativePath(second->icon_b)), newIcon);
    EXPECT_TRUE(fs::exists(newIcon));
    EXPECT_FALSE(fs::exists(winapi::ToNativePath(first.icon_b))) << "the old picture of that kind is deleted";
    EXPECT_EQ(second->back_pic, first.back_pic);
    EXPECT_TRUE(fs::exists(winapi::ToNativePath(first.back_pic)));
    EXPECT_EQ(second->icon_s, first.icon_s);
    // Nothing else is left in the game's folder: no part of the failed fetch.
    EXPECT_EQ(FilesBelow(PictureFolder() / "1001").size(), 4u);
}

TEST_F(GameImgTest, APictureCutShortIsNotKeptAndIsFetchedAgainNextTime) {
    // Every picture reply is cut short, so no fetch completes: the game gets an entry with empty
    // paths and no partial file stays on disk.
    ASSERT_TRUE(m_Service->SetMisbehaviour({kPictureRoute, 0, 0, {}, 1000, false}));
    m_Games.InitGameImgByGameDetail({Game("1001")}, false);
    const GameImgInfo* cut = m_Games.GetGameImgInfo("1001");
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->icon_s.empty());
    EXPECT_TRUE(FilesBelow(PictureFolder()).empty());

    ASSERT_TRUE(m_Service->Reset());
    m_Games.InitGameImgByGameDetail({Game("1001")}, false);
    // Nothing was kept by the cut run, so all four pictures are fetched again.
    EXPECT_EQ(PictureRequests(), 4u);
    const GameImgInfo* whole = m_Games.GetGameImgInfo("1001");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(testsupport::ReadBytes(winapi::ToNativePath(whole->icon_s)), ServiceBytes(Game("1001").icon_s));
}

TEST_F(GameImgTest, GameIdsThatAreNoFolderNamesAndAddressesThatAreNotWebAddressesWriteNothing) {
    const std::set<fs::path> before = FilesBelow(ProgramFolder());
    const std::string picture = m_Service->BaseUrl() + "/img/games/1001/icon_s.png";
    // The path-like ids carry a valid picture address, so any request that went out would come
    // from the id check failing, not the address; 1002 to 1004 have good ids but a file, ftp or
    // relative address.
    m_Games.InitGameImgByGameDetail(
        {Game("../x", picture), Game("..", picture), Game("a/b", picture), Game("a\\b", picture),
         Game("1002", "file:///etc/hostname"), Game("1003", "ftp://127.0.0.1/x.png"),
         Game("1004", "/img/games/1004/x.png")},
        false);
    // Zero requests: each of the seven is refused before anything is fetched.
    EXPECT_EQ(PictureRequests(), 0u);
    for (const char* id : {"../x", "..", "a/b", "a\\b"}) {
        EXPECT_EQ(m_Games.GetGameImgInfo(id), nullptr) << id;
    }
    const GameImgInfo* notWeb = m_Games.GetGameImgInfo("1002");
    ASSERT_NE(notWeb, nullptr);
    // A bad address still leaves the game an entry with empty paths, whereas a bad id leaves no
    // entry at all.
    EXPECT_TRUE(notWeb->icon_s.empty());
    // Compares the whole program folder, log folder aside, against its state before the run.
    EXPECT_EQ(FilesBelow(ProgramFolder()), before);
    EXPECT_FALSE(fs::exists(ProgramFolder() / "x"));
}

TEST(MergeGameImgInfosTest, AddsNewGamesAndUpdatesTheKindsAFinishedRunFound) {
    // The aggregate's order is gameId, icon_b, icon_s, back_pic, long_back_pic.
    GameImgInfoMap map = {{"1", {"1", L"b-old", L"s-old", L"back-old", L""}}};
    MergeGameImgInfos(map,
                      {{"1", {"1", L"b-new", L"", L"back-old", L""}}, {"2", {"2", L"b2", L"", L"", L""}}});
    // A non-empty new path replaces the old; an empty one keeps it, which is why icon_s stays
    // "s-old", and game "2" is added whole.
    EXPECT_EQ(map["1"].icon_b, L"b-new");
    EXPECT_EQ(map["1"].icon_s, L"s-old");
    EXPECT_EQ(map["1"].back_pic, L"back-old");
    EXPECT_EQ(map["2"].icon_b, L"b2");
}

// The request itself, with its own notify window and, for the give-up, a short time-out.
class ShortGameImgThread : public GetGameImgThread {
public:
    ShortGameImgThread(GameDetailList list, std::shared_ptr<Outcome> outcome, HWND notify, bool singleGame,
                       DWORD timeOut)
        : GetGameImgThread(CGamesMainFacade::PictureFolder(), std::move(list), std::move(outcome), notify,
                           singleGame) {
        // Set after the base constructor has run; the subclass exists only to shorten the
        // time-out.
        m_TimeOut = timeOut;
    }
};

class GameImgThreadTest : public GameImgTest {
protected:
    // Runs one request to its end (or its give-up); the outcome it left.
    std::shared_ptr<GetGameImgThread::Outcome> Run(GameDetailList list, bool singleGame,
                                                   DWORD timeOut = GetGameImgThread::kTimeOutMs) {
        // Shared with the worker, which fills `images` and `done` under `lock`.
        auto outcome = std::make_shared<GetGameImgThread::Outcome>();
        // Returns once the request ended or was given up on.
        EXPECT_TRUE((new ShortGameImgThread(std::move(list), outcome, m_Window.Handle(), singleGame, timeOut))
                        ->Start(false));
        return outcome;
    }

    // Records what is posted to it; Flush returns once every message posted so far has been
    // handled.
    RecordingWindow m_Window;
};

TEST_F(GameImgThreadTest, TellsTheWindowWhichGameItsPicturesAreFor) {
    // One game with singleGame posts its id as the lParam (1004); several games without it post 0;
    // singleGame with two games posts nothing.
    const struct {
        std::vector<std::string> ids;
        bool singleGame;
        std::vector<LPARAM> posted;
    } cases[] = {
        {{"1004"}, true, {1004}},
        {{"1001", "1004"}, false, {0}},
        // One game's refresh for two games: nothing.
        {{"1001", "1004"}, true, {}},
    };
    for (const auto& test : cases) {
        GameDetailList list;
        for (const std::string& id : test.ids) {
            list.push_back(Game(id));
        }
        // The window is shared by every case, so only the messages after this count belong to this
        // case.
        const size_t before = m_Window.Messages().size();
        const auto outcome = Run(list, test.singleGame);
        ASSERT_TRUE(m_Window.Flush());
        std::vector<LPARAM> posted;
        for (size_t i = before; i < m_Window.Messages().size(); ++i) {
            EXPECT_EQ(m_Window.Messages()[i].message, static_cast<UINT>(WM_GAME_TITLE_REFRESH));
            posted.push_back(m_Window.Messages()[i].lParam);
        }
        EXPECT_EQ(posted, test.posted) << test.ids.size() << test.singleGame;
        // The pictures are handed over whether or not the window hears of them.
        std::lock_guard<std::mutex> guard(outcome->lock);
        EXPECT_TRUE(outcome->done);
        EXPECT_EQ(outcome->images.size(), test.ids.size());
    }
}

TEST_F(GameImgThreadTest, ARequestGivenUpOnHandsOverNothingAndPostsNothing) {
    // Each picture reply waits 3000 ms against a 300 ms time-out, so the request is given up on.
    ASSERT_TRUE(m_Service->SetMisbehaviour({kPictureRoute, 3000, 0, {}, {}, false}));
    const auto outcome = Run({Game("1001")}, false, 300);
    // The worker was cancelled; it lets go of the outcome when it ends.
    ASSERT_TRUE(requests_test::PumpUntil([&] { return outcome.use_count() == 1; }));
    ASSERT_TRUE(m_Window.Flush());
    EXPECT_TRUE(m_Window.Messages().empty());
    std::lock_guard<std::mutex> guard(outcome->lock);
    EXPECT_FALSE(outcome->done);
    EXPECT_TRUE(outcome->images.empty());
    EXPECT_TRUE(FilesBelow(PictureFolder()).empty());
}

}  // namespace
