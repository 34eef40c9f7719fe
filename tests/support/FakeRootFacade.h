#pragma once
// A root facade for tests: the client's module table, with each module set by the test. Numbers
// outside the table, and numbers whose module was not set, give null, as the client's root does.

#include <array>

#include "commlib/FacadeBase.h"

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
