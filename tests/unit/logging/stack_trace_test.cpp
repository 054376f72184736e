#include "logger/stack_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace veil::logger {
namespace {

[[gnu::noinline]] std::string TraceFromHere(std::size_t skip) {
  std::string trace = CurrentStackTrace(skip);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return trace;
}

TEST(StackTrace, NamesFunctionFileAndLineOneFrameALine) {
  const std::string trace = TraceFromHere(0);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.rfind(" 0# ", 0), 0u) << trace;
  EXPECT_EQ(trace.back(), '\n');
  // The innermost frame is the caller, not the trace code itself.
  const std::string first = trace.substr(0, trace.find('\n'));
  EXPECT_NE(first.find("TraceFromHere"), std::string::npos) << trace;
  EXPECT_NE(first.find("stack_trace_test.cpp:"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("CurrentStackTrace"), std::string::npos) << trace;
  // Skipping one frame starts at this test's body.
  EXPECT_EQ(TraceFromHere(1).find("TraceFromHere"), std::string::npos);
}

[[gnu::noinline]] std::string TraceFromOtherPlace() {
  std::string trace = TraceFromHere(0);
  asm volatile("" ::: "memory");
  return trace;
}

TEST(StackTrace, EachCallStackGetsItsOwnTextAlsoWhenTakenAgain) {
  std::vector<std::string> here, there;
  for (int i = 0; i < 3; ++i) {
    here.push_back(TraceFromHere(0));
    there.push_back(TraceFromOtherPlace());
  }
  EXPECT_NE(here[0], there[0]);
  EXPECT_EQ(here[0].find("TraceFromOtherPlace"), std::string::npos) << here[0];
  EXPECT_NE(there[0].find("TraceFromOtherPlace"), std::string::npos) << there[0];
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(here[i], here[0]);
    EXPECT_EQ(there[i], there[0]);
  }
  // Skipping frames is a stack of its own, not the text of the whole one.
  EXPECT_EQ(TraceFromHere(1).find("TraceFromHere"), std::string::npos);
}

TEST(StackTrace, EveryThreadGetsSymbolizedTraces) {
  // One shared symbol table serves all threads at once.
  constexpr int kThreads = 6;
  std::vector<std::string> traces(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&traces, i] {
      for (int n = 0; n < 20; ++n) traces[i] = TraceFromHere(0);
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& trace : traces) EXPECT_NE(trace.find("TraceFromHere"), std::string::npos) << trace;
}

}  // namespace
}  // namespace veil::logger
