/*
 * Compiles the patterns of an instruction set and finds the first key that fits a request text.
 * getInstruction takes the set from the request's store, gets it compiled or reused from a
 * one-entry cache, and searches it. The match it returns shares ownership of the set, so the key
 * and instruction it refers to stay valid as long as the match lives. ObjectID works on the
 * matched key and cuts an identifier out of the path.
 */
#include "gateway/instruction_lookup.h"

#include <stdexcept>

#include "common/utf8.h"

namespace veil::gateway {
namespace {

namespace models = backend::models;

std::unique_ptr<const RE2> Compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);  // a bad key is reported through the service logger
  return std::make_unique<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
}

// The key "GET /v1/items/([^/]+)" has its blank at 3, so the path piece starts at 4 and, without a
// second blank, runs to the end. A piece that does not compile is not fatal here: its error text
// is kept, and ObjectID throws it once an identifier is asked for.
CompiledKey CompileKey(const std::string& key, const models::Instruction& instruction) {
  CompiledKey compiled{key, instruction, Compile(key), false, nullptr, {}};
  const std::size_t blank = key.find(' ');
  if (blank != std::string::npos) {
    compiled.hasBlank = true;
    const std::size_t end = key.find(' ', blank + 1);
    const std::string_view piece =
        std::string_view(key).substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1);
    auto pattern = Compile(piece);
    if (pattern->ok()) {
      compiled.pathPiece = std::move(pattern);
    } else {
      compiled.pathPieceError = pattern->error();
    }
  }
  return compiled;
}

// The text patterns are matched against: RE2 reads UTF-8, and a byte that is not would
// match no "." or "[^/]"; as one character U+FFFD it does, as in the keys' own dialect.
std::string_view Matchable(std::string_view text, std::string& storage) {
  // The result may point into `storage`, which must therefore outlive it; valid text is passed
  // through uncopied.
  if (utf8::IsValid(text)) return text;
  storage = utf8::ReplaceInvalid(text);
  return storage;
}

}  // namespace

std::string CompiledKey::ObjectID(std::string_view path) const {
  if (!hasBlank) throw std::logic_error("instruction key without a path pattern: " + key);
  if (!pathPiece) throw std::logic_error("instruction key " + key + " has an invalid path pattern: " + pathPieceError);
  if (pathPiece->NumberOfCapturingGroups() < 1) return {};
  std::string storage;
  path = Matchable(path, storage);
  re2::StringPiece groups[2];
  // groups[0] is the whole match and groups[1] the first capture; the latter is returned as a copy
  // because it may point into the local `storage`.
  if (!pathPiece->Match(re2::StringPiece(path.data(), path.size()), 0, path.size(), RE2::UNANCHORED, groups, 2)) {
    return {};
  }
  return std::string(groups[1].data(), groups[1].size());
}

CompiledInstructions::CompiledInstructions(const models::Instructions& instructions, const logger::Logger& logger) {
  keys_.reserve(instructions.size());
  // std::map orders std::string keys by unsigned byte values.
  for (const auto& [key, instruction] : instructions) {
    CompiledKey compiled = CompileKey(key, instruction);
    if (!compiled.whole->ok()) {
      logger.Errorf("instruction key {} is not a valid pattern and is skipped: {}", key, compiled.whole->error());
      continue;
    }
    keys_.push_back(std::move(compiled));
  }
}

const CompiledKey* CompiledInstructions::Find(std::string_view text) const {
  std::string storage;
  text = Matchable(text, storage);
  const re2::StringPiece subject(text.data(), text.size());
  for (const auto& key : keys_) {
    // The match is unanchored: the key "GET /v1/items" also fits "GET /v1/items/7" unless it
    // carries its own "^" or "$".
    if (RE2::PartialMatch(subject, *key.whole)) return &key;
  }
  return nullptr;
}

const std::string& InstructionMatch::Key() const {
  static const std::string kNone;
  return compiled ? compiled->key : kNone;
}

const models::Instruction& InstructionMatch::Instruction() const {
  static const models::Instruction kNone;
  return compiled ? compiled->instruction : kNone;
}

InstructionLookup::InstructionLookup(logger::Logger logger) : logger_(std::move(logger)) {}

std::shared_ptr<const CompiledInstructions> InstructionLookup::compiledFor(
    const std::shared_ptr<const models::Instructions>& instructions) const {
  {
    std::lock_guard lock(mutex_);
    // `instructions` must not be null: before the first compile lastSource_ is null as well, and
    // the comparison would return a null set.
    if (lastSource_ == instructions) return lastCompiled_;
  }
  // Compiled outside the lock; two requests racing on a new set both compile it once.
  auto compiled = std::make_shared<const CompiledInstructions>(*instructions, logger_);
  std::lock_guard lock(mutex_);
  // Both fields change under one lock, so no reader pairs a source with another set's patterns.
  // After a race the last writer stays cached, yet each caller returns the set it compiled itself.
  lastSource_ = instructions;
  lastCompiled_ = compiled;
  return compiled;
}

InstructionMatch InstructionLookup::getInstruction(const http::Store& requestValues, std::string_view text) const {
  std::shared_ptr<const CompiledInstructions> set;
  if (const auto* shared = requestValues.Get<std::shared_ptr<const models::Instructions>>(kInstructionsKey)) {
    if (*shared) set = compiledFor(*shared);
  } else if (const auto* mutableShared = requestValues.Get<std::shared_ptr<models::Instructions>>(kInstructionsKey)) {
    if (*mutableShared) set = compiledFor(*mutableShared);
  } else if (const auto* value = requestValues.Get<models::Instructions>(kInstructionsKey)) {
    // A plain value has no shared identity to cache by, so each lookup compiles it again and logs
    // its bad keys again.
    set = std::make_shared<const CompiledInstructions>(*value, logger_);
  }
  if (!set) return {};
  const CompiledKey* found = set->Find(text);
  if (!found) return {};
  // Moving the pointer leaves the set itself in place, so `found` stays valid.
  return {std::move(set), found};
}

}  // namespace veil::gateway
