// Server tests that work in a scratch folder of their own, removed again after each test.
#ifndef TOV_TESTS_TOVSCRATCHSERVERTEST_H
#define TOV_TESTS_TOVSCRATCHSERVERTEST_H

#include <filesystem>
#include <memory>

#include "tovScratchFolder.h"
#include "tovServerTestBase.h"

class tovScratchServerTest : public tovServerTestBase {
protected:
    void SetUp() override
    {
        tovServerTestBase::SetUp();
        m_pScratch = std::make_unique<TOV::Test::tvcScratchFolder>("tov-server");
        ASSERT_FALSE(m_pScratch->Path().empty());
        m_root = m_pScratch->Path();
    }
    void TearDown() override
    {
        tovServerTestBase::TearDown();
        m_pScratch.reset();
    }

    std::unique_ptr<TOV::Test::tvcScratchFolder> m_pScratch;
    std::filesystem::path m_root; // the scratch folder
};

#endif
