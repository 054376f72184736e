#include "search/stem_memo.h"

#include <functional>

namespace veil::search {

StemMemo& StemMemo::ForThisThread() {
  thread_local StemMemo memo;
  return memo;
}

std::size_t StemMemo::SlotOf(std::uint64_t kind, std::string_view word) {
  const std::size_t hash = std::hash<std::string_view>{}(word) ^ (kind * 0x9E3779B97F4A7C15ULL);
  return hash % kSlots;
}

const std::string* StemMemo::Find(std::uint64_t kind, std::string_view word) const {
  if (!slots_ || word.size() > kMaxWordBytes) return nullptr;
  const Slot& slot = slots_[SlotOf(kind, word)];
  if (!slot.used || slot.kind != kind || slot.word != word) return nullptr;
  return &slot.stem;
}

void StemMemo::Remember(std::uint64_t kind, std::string_view word, std::string_view stem) {
  if (word.size() > kMaxWordBytes || stem.size() > kMaxWordBytes) return;
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
  Slot& slot = slots_[SlotOf(kind, word)];
  slot.used = true;
  slot.kind = kind;
  slot.word.assign(word);
  slot.stem.assign(stem);
}

}  // namespace veil::search
