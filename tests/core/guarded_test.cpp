#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace glimmets {
namespace {

constexpr const char* kNotice = "[glimmets] sessions lock was poisoned; continuing\n";

TEST(Guarded, ExceptionThroughAHeldGuardPoisonsItForGood) {
  Guarded<std::vector<int>> sessions("sessions", {1});

  testing::internal::CaptureStderr();
  sessions.lock()->push_back(2);  // released normally: no poisoning
  std::thread([&] {
    try {
      auto guard = sessions.lock();
      guard->push_back(3);
      throw std::runtime_error("failed halfway");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(sessions.poisoned());

  testing::internal::CaptureStderr();
  {
    auto guard = sessions.lock();
    EXPECT_EQ(*guard, (std::vector<int>{1, 2, 3}));
    guard->push_back(4);
  }
  EXPECT_EQ(sessions.lock()->size(), 4u);
  EXPECT_EQ(sessions.lock_quietly()->size(), 4u);
  // Appended rather than added: GCC 12 under ThreadSanitizer warns, wrongly, that the sum
  // copies out of bounds.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kNotice).append(kNotice));
}

TEST(Guarded, GuardTakenWhileAnotherExceptionIsInFlightStaysClean) {
  Guarded<int> prefs("prefs", 0);
  struct LocksOnUnwind {
    Guarded<int>& prefs;
    ~LocksOnUnwind() { *prefs.lock() += 1; }
  };
  try {
    LocksOnUnwind locker{prefs};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  // The guard lived entirely inside the unwinding; nothing unwound through it.
  EXPECT_FALSE(prefs.poisoned());
  EXPECT_EQ(*prefs.lock(), 1);
}

}  // namespace
}  // namespace glimmets
