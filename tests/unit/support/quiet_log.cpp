// SPDX-License-Identifier: Apache-2.0
// Every unit-test program starts with its process log on /dev/null: a
// test that logs without a log of its own then neither writes into an
// installation's log nor leaves lines counted as lost for the test that
// runs next. A test that reads the log names its own (FreshState).
#include "base/log.h"

#include <gtest/gtest.h>

namespace {

class QuietLog : public ::testing::Environment {
public:
    void SetUp() override { set_log_path("/dev/null"); }
};

const ::testing::Environment *const quiet_log = ::testing::AddGlobalTestEnvironment(new QuietLog);

} // namespace
