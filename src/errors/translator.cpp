/*
 * Words a failed field check in Russian. Each default-constructed Translator draws its own id, and
 * Translate uses its wording only for failures whose TranslatedBy holds that id; the others, and
 * tags it has no sentence for, fall back to the failure's own Error text.
 */
#include "errors/translator.h"

#include <atomic>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace veil::errors {

namespace {

// Only uniqueness matters and no other data is published through the counter, so relaxed ordering
// is enough.
std::uint64_t NextId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// "N символ", "N символа", "N символов" by the Russian plural rules of whole numbers;
// a fractional count takes the "other" form.
std::string Characters(std::string_view param) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), n);
  // The whole parameter must parse: for "2.5" parsing stops at the point, so the text is kept as
  // given.
  if (ec != std::errc() || end != param.data() + param.size()) return fmt::format("{} символы", param);
  const std::int64_t mod10 = std::llabs(n) % 10;
  // The last two digits single out the teens: 21 takes the form for one and 22 the form for a few,
  // but 11 and 112 take the last form.
  const std::int64_t mod100 = std::llabs(n) % 100;
  if (mod10 == 1 && mod100 != 11) return fmt::format("{} символ", n);
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return fmt::format("{} символа", n);
  return fmt::format("{} символов", n);
}

}  // namespace

Translator::Translator() : id_(NextId()) {}

std::string Translator::Translate(const FieldError& failure) const {
  if (!failure.TranslatedBy || !failure.TranslatedBy->contains(id_)) return failure.Error();
  const bool text = std::holds_alternative<std::string>(failure.Value);
  if (failure.Tag == "required") return fmt::format("{} обязательное поле", failure.Field);
  if (failure.Tag == "min") {
    return text ? fmt::format("{} должен содержать минимум {}", failure.Field, Characters(failure.Param))
                : fmt::format("{} должен быть больше или равно {}", failure.Field, failure.Param);
  }
  if (failure.Tag == "max") {
    return text ? fmt::format("{} должен содержать максимум {}", failure.Field, Characters(failure.Param))
                : fmt::format("{} должен быть меньше или равно {}", failure.Field, failure.Param);
  }
  return failure.Error();
}

}  // namespace veil::errors
