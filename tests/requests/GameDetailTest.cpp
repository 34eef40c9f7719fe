// The game detail request against the platform service and its merge into the games main facade's list:
// one entry per game, taken-down games and ids that are not numbers left out, replies beyond 2047 bytes; and
// the one failure a caller hears of when no details come.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/requests/GetGameDetailThread.h"
#include "tests/requests/RequestTestSupport.h"

namespace {

using requests_test::kDemo;

constexpr char kDetailRoute[] = "exeGame.getGameDetail";

GameDetail Detail(const std::string& id, int status = 2, const std::string& name = "") {
    GameDetail detail;
    detail.gameId = id;
    detail.status = status;
    detail.gameName = name;
    return detail;
}

std::vector<std::string> Ids(const GameDetailList& list) {
    std::vector<std::string> ids;
    for (const GameDetail& detail : list) {
        ids.push_back(detail.gameId);
    }
    return ids;
}

TEST(MergeGameDetailTest, KeepsOneEntryPerGameNumberAndLeavesOutWhatCannotBeOne) {
    GameDetailList list;
    EXPECT_TRUE(MergeGameDetail(list, Detail("7", 2, "first")));
    EXPECT_TRUE(MergeGameDetail(list, Detail("12")));
    // The same number written otherwise overwrites the entry in place.
    EXPECT_TRUE(MergeGameDetail(list, Detail("007", 1, "second")));
    // Taken down, empty, not a number, out of the int range: nothing changes.
    EXPECT_FALSE(MergeGameDetail(list, Detail("12", GameDetail::kTakenDown, "gone")));
    EXPECT_FALSE(MergeGameDetail(list, Detail("")));
    EXPECT_FALSE(MergeGameDetail(list, Detail("abc")));
    EXPECT_FALSE(MergeGameDetail(list, Detail("99999999999")));
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"007", "12"}));
    EXPECT_EQ(list.front().gameName, "second");
    EXPECT_EQ(list.back().status, 2);

    // An entry that is no number (put there by someone else) is never matched, and breaks nothing.
    list.push_front(Detail("x"));
    EXPECT_TRUE(MergeGameDetail(list, Detail("13")));
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"x", "007", "12", "13"}));
}

class GameDetailTest : public requests_test::ServiceFixture {
protected:
    void SetUp() override {
        StartService();
        LogIn(kDemo);
    }

    // Runs one detail request to its end; true when its callback ran (on this thread).
    bool RunDetails(const std::wstring& ids) {
        bool called = false;
        auto* request = new CGetGameDetailThread(&m_Root, nullptr, ids);
        request->SetFinishedCallback([&called] { called = true; });
        EXPECT_TRUE(request->Start(false));
        // The callback's task was posted before the request ended: one pass over this thread's messages runs
        // it.
        requests_test::PumpUntil([&] { return called; }, std::chrono::milliseconds(200));
        return called;
    }

    GameDetailList List() { return m_Games.CopyGameDetailList(); }

    // The service's reply replaced with `body`.
    void Reply(const std::string& body) {
        ASSERT_TRUE(m_Service->SetMisbehaviour({kDetailRoute, 0, 0, body, {}, false}));
    }
};

TEST_F(GameDetailTest, TheDemoGamesArriveOncePerGameWithoutTheTakenDownOne) {
    ASSERT_TRUE(RunDetails(L"1001,1002,1003,1004"));
    const GameDetailList list = List();
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"1001", "1002", "1004"}));
    const GameDetail& sample = list.back();
    EXPECT_EQ(sample.gameName, "Sample Game");
    EXPECT_EQ(sample.status, 2);
    EXPECT_EQ(sample.versionCode, 100);
    EXPECT_EQ(sample.icon_s, m_Service->BaseUrl() + "/img/games/1004/icon_s.png");
    EXPECT_EQ(sample.long_back_pic, m_Service->BaseUrl() + "/img/games/1004/long_back_pic.png");

    // The parameter is "gameIds", signed as "gameId".
    const Json::Value requests = RequestsOf(kDetailRoute);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["signature_ok"].asBool());
    EXPECT_EQ(requests[0]["params"]["gameIds"].asString(), "1001,1002,1003,1004");
    EXPECT_FALSE(requests[0]["params"].isMember("gameId"));
    EXPECT_FALSE(requests[0]["headers"]["cookie"].asString().empty());

    // Asked again: the entries are updated, not added.
    ASSERT_TRUE(RunDetails(L"1004,1001"));
    EXPECT_EQ(Ids(List()), (std::vector<std::string>{"1001", "1002", "1004"}));
}

TEST_F(GameDetailTest, WithoutALiveLoginNothingChangesAndNoCallbackRuns) {
    _RESULTDATA stranger;
    stranger.uid = L"100001";
    stranger.cookies = LR"({"vesk_uid":"100001","vesk_auth":"made-up"})";
    m_Login.SetLoginSuccessResult(true, &stranger);
    EXPECT_FALSE(RunDetails(L"1001"));
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(RequestsOf(kDetailRoute).size(), 1u);
}

TEST_F(GameDetailTest, IdsThatAreNoNumbersAreSkippedAndLaterRepliesStillMerge) {
    Reply(R"({"state":true,"data":{"gameInfoList":[{"gameId":"abc","status":2},{"gameId":"","status":2},)"
          R"({"gameId":"7","status":2,"gameName":"Seven"}]}})");
    ASSERT_TRUE(RunDetails(L"7"));
    EXPECT_EQ(Ids(List()), (std::vector<std::string>{"7"}));

    Reply(R"({"state":true,"data":{"gameInfoList":[{"gameId":"007","status":1,"gameName":"Seven again"},)"
          R"({"gameId":"8","status":3}]}})");
    ASSERT_TRUE(RunDetails(L"7,8"));
    const GameDetailList list = List();
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"007"}));
    EXPECT_EQ(list.front().gameName, "Seven again");
}

TEST_F(GameDetailTest, RepliesThatCarryNoListChangeNothing) {
    const char* const replies[] = {
        "not json",
        R"({"state":false,"data":{"gameInfoList":[{"gameId":"7"}]}})",
        R"({"data":{"gameInfoList":[{"gameId":"7"}]}})",
        R"({"state":true,"data":{"games":[]}})",
        R"({"state":true,"data":"none"})",
    };
    for (const char* reply : replies) {
        Reply(reply);
        EXPECT_FALSE(RunDetails(L"7")) << reply;
    }
    EXPECT_TRUE(List().empty());
}

TEST_F(GameDetailTest, AnElementThatCannotBeReadEndsTheMergeThereWithoutTheCallback) {
    Reply(R"({"state":true,"data":{"gameInfoList":[{"gameId":"5","status":2},{"gameId":6,"status":2},)"
          R"({"gameId":"7","status":2}]}})");
    EXPECT_FALSE(RunDetails(L"5,6,7"));
    EXPECT_EQ(Ids(List()), (std::vector<std::string>{"5"}));
}

TEST_F(GameDetailTest, AListGivenAsAnObjectIsTakenInNameOrder) {
    Reply(
        R"({"state":true,"data":{"gameInfoList":{"b":{"gameId":"2","status":2},"a":{"gameId":"1","status":2}}}})");
    ASSERT_TRUE(RunDetails(L"1,2"));
    EXPECT_EQ(Ids(List()), (std::vector<std::string>{"1", "2"}));
}

TEST_F(GameDetailTest, AReplyBeyond2047BytesIsMergedWhole) {
    const std::string name(5000, 'n');
    Reply(R"({"state":true,"data":{"gameInfoList":[{"gameId":"1","status":2,"gameName":")" + name +
          R"("},{"gameId":"2","status":2}]}})");
    ASSERT_TRUE(RunDetails(L"1,2"));
    const GameDetailList list = List();
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(list.front().gameName, name);
}

// Whoever waits for the details (the pre-registration's success, My Games for a game) hears once that none
// came, however the request ended, and never also of a success.
TEST_F(GameDetailTest, ARequestThatBringsNoDetailsRunsItsFailureOnceInsteadOfItsCompletion) {
    struct Case {
        const char* name;
        int delayMs;
        std::optional<std::string> body;
        bool cut;
        bool unreachable;
    };
    const Case cases[] = {
        {"refused connection", 0, std::nullopt, false, true},
        {"empty reply", 0, std::string(), false, false},
        {"not JSON", 0, std::string("not json"), false, false},
        {"refused", 0, std::string(R"({"state":false,"msg":"no"})"), false, false},
        {"broken connection", 0, std::nullopt, true, false},
        {"too late", 8000, std::nullopt, false, false},
    };
    requests_test::ClosedPort closed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseMainSite(c.unreachable ? closed.Url() : m_Service->BaseUrl());
        Misbehave(kDetailRoute, c.delayMs, c.body, c.cut);
        int finished = 0;
        int failed = 0;
        auto* request = new CGetGameDetailThread(&m_Root, nullptr, L"1001");
        request->SetFinishedCallback([&finished] { ++finished; });
        request->SetFailedCallback([&failed] { ++failed; });
        ASSERT_TRUE(request->Start(true));
        EXPECT_TRUE(requests_test::PumpUntil([&] { return finished + failed > 0; })) << "nobody heard of it";
        // Every worker has left its Run; what they posted is handled before this marker.
        ASSERT_TRUE(CThreadBase::StopDetachedWorkers(30000));
        bool marker = false;
        m_Games.PostUiTask(nullptr, [&marker] { marker = true; });
        ASSERT_TRUE(requests_test::PumpUntil([&] { return marker; }));
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(failed, 1);
    }
}

}  // namespace
