#pragma once
// A root facade for tests: the client's module table, with each module set by the test. Numbers
// outside the table, and numbers whose module was not set, give null, as the client's root does.

#include <array>

#include "commlib/FacadeBase.h"

// The client's module numbers.
enum class ModuleNumber : int {
    kNetWorkManager = 0,
    kLoginFacade = 1,
    kMessageBoxFacade = 2,
    kLogHelper = 3,
    kGamesMainFacade = 4,
    kUsersFacade = 5,
    kUpdateFacade = 6,
    kResourceFacade = 7,
    kUserOperateLogFacade = 8,
    kSharedSession = 9,
};

class FakeRootFacade : public CFacadeBase {
public:
    static constexpr int kModuleCount = 10;

    void SetModule(ModuleNumber number, void* module) { m_Modules[static_cast<int>(number)] = module; }

    void* GetModule(int id) override {
        if (id < 0 || id >= kModuleCount) {
            return nullptr;
        }
        return m_Modules[id];
    }

private:
    std::array<void*, kModuleCount> m_Modules{};
};
