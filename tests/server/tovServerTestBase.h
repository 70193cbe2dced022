// Shared set-up of the server tests: a clean journal and the current directory restored.
#ifndef TOV_TESTS_TOVSERVERTESTBASE_H
#define TOV_TESTS_TOVSERVERTESTBASE_H

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tovTestJournal.h"

class tovServerTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        tovTestJournal::Reset();
        m_startDir = std::filesystem::current_path();
    }
    void TearDown() override { std::filesystem::current_path(m_startDir); }

    // True while the module at strPath is mapped into the process.
    static bool IsMapped(const std::string& strPath)
    {
        void* h = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h == nullptr)
            return false;
        dlclose(h);
        return true;
    }

    std::filesystem::path m_startDir;
};

#endif
