#pragma once
// A bounded memo of recent stems for one thread. Stemming a word costs a few thousand
// instructions, and the words of titles, descriptions and queries repeat heavily, as do
// the ciphertexts of their stems; so each thread keeps the last results it computed.
//
// Four-way set-associative: a word may sit in any of the kWays slots of its set, and a
// newer word for a full set replaces the one used longest ago. Memory stays bounded by
// kSlots entries of at most kMaxWordBytes each (the table itself is allocated on first
// use, so threads that never stem pay nothing). kSlots trades a couple of MiB per
// stemming thread for the hit rate. On texts drawn from a 20,000-word vocabulary with
// natural (Zipf) word frequencies, 16,384 slots mapped one way per word kept missing one
// word in twenty once every word had been seen: words sharing a slot pushed each other
// out. Four ways miss one in 160; a missed word costs two stemmings and an encryption.
// Not thread-safe: one instance per thread (ForThisThread).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace veil::search {

class StemMemo {
 public:
  static constexpr std::size_t kSlots = 16384;
  static constexpr std::size_t kWays = 4;
  static constexpr std::size_t kMaxWordBytes = 64;

  // The memo of the calling thread, shared by everything that stems on it.
  static StemMemo& ForThisThread();

  // Kinds of result, kept apart in the one table: stemming in one of the four orders of
  // the two languages, and the search lexemes made with one cipher (by its identity).
  static constexpr std::uint64_t StemmingKind(unsigned order) { return order; }
  static constexpr std::uint64_t LexemeKind(std::uint64_t cipherIdentity) {
    return (std::uint64_t{1} << 63) | cipherIdentity;
  }

  // `word` under `kind` (which computation it was: a stemming order, or the search lexeme
  // under one cipher), with the set of slots it may sit in worked out once for every
  // look-up that follows (a look-up, and a remembering after a miss).
  struct Key {
    std::uint64_t kind;
    std::string_view word;
    std::size_t set;  // the first of the kWays slots the word may sit in
  };
  static Key KeyOf(std::uint64_t kind, std::string_view word) { return {kind, word, SetOf(kind, word)}; }

  // The result remembered for the key, or nullptr. Marks it as just used.
  const std::string* Find(const Key& key);
  const std::string* Find(std::uint64_t kind, std::string_view word) { return Find(KeyOf(kind, word)); }

  // Starts bringing the slots the key may sit in into the cache, for a Find soon after.
  void Prefetch(const Key& key) const;

  // The first of the kWays slots `word` under `kind` may sit in: words of one set share them.
  static std::size_t SetOf(std::uint64_t kind, std::string_view word);

  // Remembers `stem` as the result for the key. Longer words and stems are not kept, so
  // that one slot never holds more than its share.
  void Remember(const Key& key, std::string_view stem);
  void Remember(std::uint64_t kind, std::string_view word, std::string_view stem) {
    Remember(KeyOf(kind, word), stem);
  }

 private:
  struct Slot {
    std::uint64_t lastUse = 0;  // tick_ when last found or remembered; 0: never used
    std::uint64_t kind = 0;
    std::string word;
    std::string stem;
  };

  // The slot holding `word` under `kind` among the kWays from `set`, or nullptr.
  static Slot* FindIn(Slot* set, std::uint64_t kind, std::string_view word);

  std::unique_ptr<Slot[]> slots_;
  std::uint64_t tick_ = 0;
};

}  // namespace veil::search
