#pragma once

#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

#include <memory>

namespace tl::test {

// A library in a temporary folder, with a shared store as the library operations take it (on the same
// database and clock as the fixture's own store).
class LibraryOpsTest : public StoreTest {
protected:
    std::shared_ptr<LibraryStore> shared = std::make_shared<LibraryStore>(root(), database, time);

    // The data of the one record of that message; fails the test when there is not exactly one.
    static LogFields onlyRecord(const LogCapture& log, const QString& message, LogLevel level = LogLevel::info);
};

}  // namespace tl::test
