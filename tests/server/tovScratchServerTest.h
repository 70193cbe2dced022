// Server tests that work in a scratch folder of their own, removed again after each test.
#ifndef TOV_TESTS_TOVSCRATCHSERVERTEST_H
#define TOV_TESTS_TOVSCRATCHSERVERTEST_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tovServerTestBase.h"

class tovScratchServerTest : public tovServerTestBase {
protected:
    void SetUp() override
    {
        tovServerTestBase::SetUp();
        std::string strTemplate = (std::filesystem::temp_directory_path() / "tov-server-XXXXXX").string();
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_root = strTemplate;
    }
    void TearDown() override
    {
        tovServerTestBase::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    std::filesystem::path m_root;
};

#endif
