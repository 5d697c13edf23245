#include "platform/thread_end.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The calls a thread registers run when it ends, last registered first,
// with the memory its thread_local objects owned still to be given back by
// them (what the Oodle decoder's kept scratch relies on).
TEST(ThreadEnd, CallsRunWhenTheThreadEndsLastFirst) {
  std::string order;
  std::thread([&order] {
    platform::at_thread_end([](void* text) { *static_cast<std::string*>(text) += 'a'; }, &order);
    platform::at_thread_end([](void* text) { *static_cast<std::string*>(text) += 'b'; }, &order);
    thread_local std::string kept(1000, 'x');  // owns heap memory until the thread ends
    platform::at_thread_end([](void* text) { *static_cast<std::string*>(text) += 'c'; }, &order);
    EXPECT_EQ(order, "");
  }).join();
  EXPECT_EQ(order, "cba");
}

}  // namespace
