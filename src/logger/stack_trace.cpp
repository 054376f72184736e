#include "logger/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

// GCC's libbacktrace (libgcc-dev's libbacktrace.a). Declared here rather than through its
// header, which sits among the compiler's private headers.
extern "C" {
struct backtrace_state;
using backtrace_error_callback = void (*)(void* data, const char* msg, int errnum);
using backtrace_full_callback = int (*)(void* data, std::uintptr_t pc, const char* filename, int lineno,
                                        const char* function);
using backtrace_simple_callback = int (*)(void* data, std::uintptr_t pc);
backtrace_state* backtrace_create_state(const char* filename, int threaded, backtrace_error_callback error_callback,
                                        void* data);
int backtrace_simple(backtrace_state* state, int skip, backtrace_simple_callback callback,
                     backtrace_error_callback error_callback, void* data);
int backtrace_pcinfo(backtrace_state* state, std::uintptr_t pc, backtrace_full_callback callback,
                     backtrace_error_callback error_callback, void* data);
}

namespace veil::logger {
namespace {

constexpr std::size_t kMaxFrames = 64;

void IgnoreError(void*, const char*, int) {}

// One symbol table for the whole process, shared by every thread. Reading the program's
// debugging information costs a noticeable pause and tens of megabytes; a table per
// thread (what a thread-local state gives) would pay both again on every thread that
// ever logs an error. Walks take turns under a lock: the library's own thread-safe mode
// synchronises in ways race detectors cannot see, and a walk takes microseconds once
// the table is read (a thread that comes while it is being read waits for it rather
// than reading its own).
//
// Turning addresses into text (debugging information, demangling) is most of a trace's
// cost, and error entries come from a few places, often many times a second (refused
// tokens, failing upstreams): the texts of recent call stacks are kept by their return
// addresses, which are cheap to collect.
struct SharedTable {
  static constexpr std::size_t kRememberedStacks = 256;
  std::mutex lock;
  backtrace_state* state = backtrace_create_state(nullptr, /*threaded=*/0, IgnoreError, nullptr);
  std::map<std::vector<std::uintptr_t>, std::string> texts;  // by return addresses
};

SharedTable& Table() {
  static SharedTable table;
  return table;
}

std::string Demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

// The frames of a stack, innermost first, as lines without their numbers.
struct Collector {
  std::vector<std::string> lines;
  std::size_t lastLoggerFrame = 0;  // 1 + the index of the innermost frames' last logger frame; 0: none
};

// The logger's own frames, which lead every trace it attaches; how many there are depends
// on what the compiler inlined, so they are known by name.
constexpr std::string_view kLoggerFrames = "veil::logger::Logger::";
// Only this near the top is a logger frame the logger's own.
constexpr std::size_t kLoggerFramesWithin = 8;

// A member of the logger, template members included (their names start with the result
// type): the class's name stands before the parameter list.
bool IsLoggerFrame(std::string_view function) {
  const std::size_t at = function.find(kLoggerFrames);
  return at != std::string_view::npos && at < function.find('(');
}

void AddLine(Collector& collector, std::uintptr_t pc, const char* filename, int lineno, const char* function) {
  std::string line;
  if (function != nullptr) {
    line = Demangled(function);
    if (collector.lines.size() < kLoggerFramesWithin && IsLoggerFrame(line)) {
      collector.lastLoggerFrame = collector.lines.size() + 1;
    }
    if (filename != nullptr) fmt::format_to(std::back_inserter(line), " at {}:{}", filename, lineno);
  } else {
    fmt::format_to(std::back_inserter(line), "0x{:016X}", pc);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fname != nullptr) {
      fmt::format_to(std::back_inserter(line), " in {}", info.dli_fname);
    }
  }
  collector.lines.push_back(std::move(line));
}

// The trace's text: the frames numbered from the first one after the logger's own.
std::string TraceText(const Collector& collector) {
  std::string text;
  const std::size_t end = std::min(collector.lines.size(), collector.lastLoggerFrame + kMaxFrames);
  for (std::size_t i = collector.lastLoggerFrame; i < end; ++i) {
    fmt::format_to(std::back_inserter(text), "{:2}# {}\n", i - collector.lastLoggerFrame, collector.lines[i]);
  }
  return text;
}

// Called by the library for each frame of an address (several where calls were inlined);
// a non-zero result stops it. No exception may leave it, since the library's own C
// frames lie between it and the caller.
int AddFrame(void* data, std::uintptr_t pc, const char* filename, int lineno, const char* function) {
  auto& collector = *static_cast<Collector*>(data);
  if (collector.lines.size() >= kMaxFrames + kLoggerFramesWithin) return 1;
  try {
    AddLine(collector, pc, filename, lineno, function);
  } catch (...) {
    return 1;
  }
  return 0;
}

// Called by the library for each return address of the stack, innermost first.
int AddAddress(void* data, std::uintptr_t pc) {
  auto& addresses = *static_cast<std::vector<std::uintptr_t>*>(data);
  if (pc == 0 || pc == static_cast<std::uintptr_t>(-1)) return 0;
  try {
    addresses.push_back(pc);
  } catch (...) {
    return 1;
  }
  return addresses.size() >= kMaxFrames ? 1 : 0;
}

}  // namespace

std::string CurrentStackTrace(std::size_t skip) {
  try {
    SharedTable& table = Table();
    if (table.state == nullptr) return {};
    std::vector<std::uintptr_t> addresses;
    addresses.reserve(kMaxFrames);
    const std::lock_guard guard(table.lock);
    // One more frame to skip: this function itself.
    backtrace_simple(table.state, static_cast<int>(skip) + 1, AddAddress, IgnoreError, &addresses);
    if (const auto known = table.texts.find(addresses); known != table.texts.end()) return known->second;
    Collector collector;
    for (const std::uintptr_t pc : addresses) {
      if (collector.lines.size() >= kMaxFrames + kLoggerFramesWithin) break;
      backtrace_pcinfo(table.state, pc, AddFrame, IgnoreError, &collector);
    }
    std::string text = TraceText(collector);
    if (table.texts.size() >= SharedTable::kRememberedStacks) table.texts.clear();
    table.texts.emplace(std::move(addresses), text);
    return text;
  } catch (...) {
    return {};
  }
}

}  // namespace veil::logger
