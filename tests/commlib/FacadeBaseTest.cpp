/*
 * Tests CFacadeBase through FakeRootFacade and small logging subclasses. Module lookup by number
 * returns what SetModule stored, and null for unset or out-of-range numbers. Destruction through
 * either base pointer runs the derived destructor. Copies and assignments of a root keep separate
 * tables.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "commlib/FacadeBase.h"
#include "commlib/ObserverBase.h"
#include "tests/support/FakeRootFacade.h"

namespace {

TEST(FacadeBaseTest, RootAnswersEachModuleNumberAndNullOtherwise) {
    // Each module gets its own int slot, so an answer that points to the wrong slot fails the
    // comparison.
    int modules[FakeRootFacade::kModuleCount] = {};
    FakeRootFacade root;
    for (int id = 0; id < FakeRootFacade::kModuleCount; ++id) {
        root.SetModule(static_cast<ModuleNumber>(id), &modules[id]);
    }
    // Lookups go through the base pointer, so the test exercises the virtual override rather than
    // a derived-only overload.
    CFacadeBase* base = &root;

    for (int id = 0; id < FakeRootFacade::kModuleCount; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(base->GetModule(id), &modules[id]);
    }
    for (int id : {-1, 10, 11, 1000, -1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(base->GetModule(id), nullptr);
    }
}

TEST(FacadeBaseTest, UnsetModuleIsNull) {
    int resource = 0;
    FakeRootFacade root;
    root.SetModule(ModuleNumber::kResourceFacade, &resource);
    EXPECT_EQ(root.GetModule(static_cast<int>(ModuleNumber::kResourceFacade)), &resource);
    EXPECT_EQ(root.GetModule(static_cast<int>(ModuleNumber::kNetWorkManager)), nullptr);
    EXPECT_EQ(root.GetModule(static_cast<int>(ModuleNumber::kSharedSession)), nullptr);
}

// Records, in order, which destructors ran.
class DestructionLog {
public:
    // Only the pointer is stored; callers pass string literals, which outlive the log.
    void Add(const char* name) { m_Entries.push_back(name); }
    const std::vector<const char*>& Entries() const { return m_Entries; }

private:
    std::vector<const char*> m_Entries;
};

class LoggingRoot : public CFacadeBase {
public:
    explicit LoggingRoot(DestructionLog& log) : m_Log(log) {}
    ~LoggingRoot() override { m_Log.Add("root"); }
    void* GetModule(int) override { return nullptr; }

private:
    DestructionLog& m_Log;
};

class LoggingObserver : public CObserverBase {
public:
    explicit LoggingObserver(DestructionLog& log) : m_Log(log) {}
    ~LoggingObserver() override { m_Log.Add("observer"); }
    void Process(CPacket*) override {}

private:
    DestructionLog& m_Log;
};

TEST(FacadeBaseTest, DestroyingThroughEitherBaseRunsTheDerivedDestructor) {
    DestructionLog log;
    // Both pointers hold the base types, so reset reaches the logging destructor only if the base
    // destructor is virtual.
    std::unique_ptr<CFacadeBase> root = std::make_unique<LoggingRoot>(log);
    std::unique_ptr<CObserverBase> observer = std::make_unique<LoggingObserver>(log);

    // Resetting the observer first fixes the log order the assertions below expect.
    observer.reset();
    root.reset();

    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_STREQ(log.Entries()[0], "observer");
    EXPECT_STREQ(log.Entries()[1], "root");
}

TEST(FacadeBaseTest, CopyingARootKeepsItsOwnTable) {
    int login = 0;
    int other = 0;
    FakeRootFacade root;
    root.SetModule(ModuleNumber::kLoginFacade, &login);
    FakeRootFacade copy(root);
    // Rebinding the copy after construction must leave the source root's entry unchanged.
    copy.SetModule(ModuleNumber::kLoginFacade, &other);
    FakeRootFacade assigned;
    assigned = root;

    EXPECT_EQ(root.GetModule(1), &login);
    EXPECT_EQ(copy.GetModule(1), &other);
    EXPECT_EQ(assigned.GetModule(1), &login);
}

}  // namespace
