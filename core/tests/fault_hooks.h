// The cases that drive the platform seam's fault-injection hooks compile only into builds that
// have them. A build without (every Release build) still lists each one, as a skip that says why,
// so none disappears unnoticed.
#pragma once

#include <gtest/gtest.h>

// Stands in for TEST(suite, name) in the `#else` branch of `#ifdef ORVEL_FAULT_INJECTION`.
#define ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(suite, name)                                   \
  TEST(suite, name) {                                                                    \
    GTEST_SKIP() << "needs the platform seam's fault-injection hooks, which this build " \
                    "leaves out (CMake option ORVEL_FAULT_INJECTION)";                   \
  }
