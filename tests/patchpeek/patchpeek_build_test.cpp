// What the patchpeek build links.
#include "run_program.h"

#include <gtest/gtest.h>

namespace {

TEST(PatchpeekBuild, LinksOnlyLibc)
{
    if (PEEKTOOLS_SANITIZED)
        GTEST_SKIP() << "sanitizer builds link their runtimes too";
    EXPECT_EQ(needed_libraries(PATCHPEEK_PATH), "libc.so.6 ");
}

} // namespace
