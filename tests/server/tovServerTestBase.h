// Shared set-up of the server tests: a clean journal and the current directory restored.
#ifndef TOV_TESTS_TOVSERVERTESTBASE_H
#define TOV_TESTS_TOVSERVERTESTBASE_H

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tovTestJournal.h"
#include "tovTestSupport.h"

class tovServerTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        tovTestJournal::Reset();
        m_startDir = std::filesystem::current_path();
    }
    void TearDown() override { std::filesystem::current_path(m_startDir); }

    // True while the module at strPath is mapped into the process.
    static bool IsMapped(const std::string& strPath) { return TOV::Test::IsModuleLoaded(strPath); }

    std::filesystem::path m_startDir;
};

#endif
