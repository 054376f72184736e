#include "search/stem_memo.h"

#include <cstring>

namespace veil::search {

StemMemo& StemMemo::ForThisThread() {
  thread_local StemMemo memo;
  return memo;
}

namespace {

std::uint64_t Load(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * 0xFF51AFD7ED558CCDULL;
  return h ^ (h >> 32);
}

// A hash of a short word and its kind, eight bytes at a time: words are a few bytes, and
// the library's general string hash cost more than finding the word's slot.
std::uint64_t HashOf(std::uint64_t kind, std::string_view word) {
  std::uint64_t h = Mix(kind * 0x9E3779B97F4A7C15ULL, word.size());
  const char* p = word.data();
  std::size_t n = word.size();
  for (; n >= 8; n -= 8, p += 8) h = Mix(h, Load(p, 8));
  // The last bytes through fixed-size loads, which compile to plain moves.
  if (n >= 4) {
    h = Mix(h, Load(p, 4) | Load(p + n - 4, 4) << 32);
  } else if (n > 0) {
    h = Mix(h, static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                   static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
  }
  return Mix(h, 0);
}

}  // namespace

std::size_t StemMemo::SetOf(std::uint64_t kind, std::string_view word) {
  static_assert(kSlots % kWays == 0);
  return HashOf(kind, word) % (kSlots / kWays) * kWays;
}

StemMemo::Slot* StemMemo::FindIn(Slot* set, std::uint64_t kind, std::string_view word) {
  for (std::size_t way = 0; way < kWays; ++way) {
    Slot& slot = set[way];
    if (slot.lastUse != 0 && slot.kind == kind && slot.word == word) return &slot;
  }
  return nullptr;
}

void StemMemo::Prefetch(const Key& key) const {
  if (!slots_ || key.word.size() > kMaxWordBytes) return;
  const char* set = reinterpret_cast<const char*>(&slots_[key.set]);
  for (std::size_t offset = 0; offset < sizeof(Slot) * kWays; offset += 64) __builtin_prefetch(set + offset);
}

const std::string* StemMemo::Find(const Key& key) {
  if (!slots_ || key.word.size() > kMaxWordBytes) return nullptr;
  Slot* slot = FindIn(&slots_[key.set], key.kind, key.word);
  if (slot == nullptr) return nullptr;
  slot->lastUse = ++tick_;
  return &slot->stem;
}

void StemMemo::Remember(const Key& key, std::string_view stem) {
  if (key.word.size() > kMaxWordBytes || stem.size() > kMaxWordBytes) return;
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
  Slot* set = &slots_[key.set];
  Slot* slot = FindIn(set, key.kind, key.word);
  if (slot == nullptr) {
    // The slot of the set used longest ago; one never used counts as the oldest.
    slot = set;
    for (std::size_t way = 1; way < kWays; ++way) {
      if (set[way].lastUse < slot->lastUse) slot = &set[way];
    }
  }
  slot->lastUse = ++tick_;
  slot->kind = key.kind;
  slot->word.assign(key.word);
  slot->stem.assign(stem);
}

}  // namespace veil::search
