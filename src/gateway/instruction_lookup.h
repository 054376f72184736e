#pragma once
// Finding the instruction that applies to a request. The keys of an instruction set are
// RE2 patterns over "METHOD /path"; their second blank-separated piece is a pattern over
// the path whose first capture group names the stored object.
//
// Lookup is deterministic: keys are tried in ascending byte order and the first match
// wins. A key that is not a valid pattern is skipped (and logged once per set). The
// patterns of a set are compiled once: sets handed over as shared pointers are cached by
// the identity of the pointed-to object.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "backend/models/models.h"
#include "http/store.h"
#include "logger/logger.h"

namespace veil::gateway {

// The request-context key under which the current instruction set is kept. The set may
// be stored as std::shared_ptr<const models::Instructions> (preferred: compiled once),
// std::shared_ptr<models::Instructions> or models::Instructions (compiled per lookup).
inline constexpr std::string_view kInstructionsKey = "instructions";

// One key of a set with its compiled patterns.
struct CompiledKey {
  std::string key;
  backend::models::Instruction instruction;
  std::unique_ptr<const RE2> whole;      // over "METHOD /path"; null when invalid
  bool hasBlank = false;                 // whether the key has a path piece
  std::unique_ptr<const RE2> pathPiece;  // the second piece; null without a blank or when invalid
  std::string pathPieceError;            // why the second piece does not compile

  // The object identifier the path piece captures from `path`: the first capture
  // group's text, empty when the piece does not match or has no group. Throws
  // std::logic_error for a key without a blank or a path piece that is not a pattern
  // (both are faults of the published instruction set, not of the request).
  std::string ObjectID(std::string_view path) const;
};

// A compiled instruction set: valid keys in ascending byte order.
class CompiledInstructions {
 public:
  CompiledInstructions(const backend::models::Instructions& instructions, const logger::Logger& logger);
  // The first key (ascending byte order) matching `text` anywhere; nullptr when none.
  const CompiledKey* Find(std::string_view text) const;

 private:
  std::vector<CompiledKey> keys_;
};

// The outcome of one lookup. When `compiled` is null no instruction applies: the key is
// empty and the instruction empty.
struct InstructionMatch {
  std::shared_ptr<const CompiledInstructions> set;  // keeps `compiled` alive
  const CompiledKey* compiled = nullptr;

  const std::string& Key() const;
  const backend::models::Instruction& Instruction() const;
};

// Thread-safe; shared by all requests.
class InstructionLookup {
 public:
  explicit InstructionLookup(logger::Logger logger);

  // getInstruction: the instruction set stored under "instructions" in `requestValues`
  // (none, or a value of another type: no instruction applies) searched for `text`.
  InstructionMatch getInstruction(const http::Store& requestValues, std::string_view text) const;

 private:
  std::shared_ptr<const CompiledInstructions> compiledFor(
      const std::shared_ptr<const backend::models::Instructions>& instructions) const;

  logger::Logger logger_;
  mutable std::mutex mutex_;
  // The last set compiled and its source; holding the source keeps its address from
  // being reused by another set while the cache refers to it.
  mutable std::shared_ptr<const backend::models::Instructions> lastSource_;
  mutable std::shared_ptr<const CompiledInstructions> lastCompiled_;
};

}  // namespace veil::gateway
