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

StemMemo::Slot* StemMemo::FindIn(Slot* set, std::uint64_t kind, std::string_view word) {
  for (std::size_t way = 0; way < kWays; ++way) {
    Slot& slot = set[way];
    if (slot.lastUse != 0 && slot.kind == kind && slot.word == word) return &slot;
  }
  return nullptr;
}

const std::string* StemMemo::Find(std::uint64_t kind, std::string_view word) {
  if (!slots_ || word.size() > kMaxWordBytes) return nullptr;
  Slot* slot = FindIn(&slots_[SetOf(kind, word)], kind, word);
  if (slot == nullptr) return nullptr;
  slot->lastUse = ++tick_;
  return &slot->stem;
}

void StemMemo::Remember(std::uint64_t kind, std::string_view word, std::string_view stem) {
  if (word.size() > kMaxWordBytes || stem.size() > kMaxWordBytes) return;
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
  Slot* set = &slots_[SetOf(kind, word)];
  Slot* slot = FindIn(set, kind, word);
  if (slot == nullptr) {
    // The slot of the set used longest ago; one never used counts as the oldest.
    slot = set;
    for (std::size_t way = 1; way < kWays; ++way) {
      if (set[way].lastUse < slot->lastUse) slot = &set[way];
    }
  }
  slot->lastUse = ++tick_;
  slot->kind = kind;
  slot->word.assign(word);
  slot->stem.assign(stem);
}

}  // namespace veil::search
