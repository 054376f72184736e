#include "search/stem_memo.h"

#include <functional>

namespace veil::search {

StemMemo& StemMemo::ForThisThread() {
  thread_local StemMemo memo;
  return memo;
}

std::size_t StemMemo::SetOf(std::uint64_t kind, std::string_view word) {
  static_assert(kSlots % kWays == 0);
  const std::size_t hash = std::hash<std::string_view>{}(word) ^ (kind * 0x9E3779B97F4A7C15ULL);
  return hash % (kSlots / kWays) * kWays;
}

StemMemo::Slot* StemMemo::Lookup(std::uint64_t kind, std::string_view word) {
  if (!slots_ || word.size() > kMaxWordBytes) return nullptr;
  Slot* set = &slots_[SetOf(kind, word)];
  for (std::size_t way = 0; way < kWays; ++way) {
    Slot& slot = set[way];
    if (slot.used && slot.kind == kind && slot.word == word) return &slot;
  }
  return nullptr;
}

const std::string* StemMemo::Find(std::uint64_t kind, std::string_view word) {
  Slot* slot = Lookup(kind, word);
  if (slot == nullptr) return nullptr;
  slot->lastUse = ++tick_;
  return &slot->stem;
}

void StemMemo::Remember(std::uint64_t kind, std::string_view word, std::string_view stem) {
  if (word.size() > kMaxWordBytes || stem.size() > kMaxWordBytes) return;
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
  Slot* slot = Lookup(kind, word);
  if (slot == nullptr) {
    // An empty slot of the set, or else the one used longest ago.
    Slot* set = &slots_[SetOf(kind, word)];
    slot = set;
    for (std::size_t way = 0; way < kWays; ++way) {
      if (!set[way].used) {
        slot = &set[way];
        break;
      }
      if (set[way].lastUse < slot->lastUse) slot = &set[way];
    }
  }
  slot->used = true;
  slot->lastUse = ++tick_;
  slot->kind = kind;
  slot->word.assign(word);
  slot->stem.assign(stem);
}

}  // namespace veil::search
