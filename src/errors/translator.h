#pragma once
// Russian messages for the failures of the standard rules ("required", "min", "max").
// A failure that the translator cannot translate (a custom rule, or a failure of a
// validator that has not registered this translator) keeps its English default text.

#include <cstdint>
#include <string>

#include "errors/validator.h"

namespace veil::errors {

class Translator {
 public:
  Translator();

  // The Russian message for `failure`, or failure.Error().
  std::string Translate(const FieldError& failure) const;

  std::string Locale() const { return "ru"; }
  std::uint64_t Id() const noexcept { return id_; }

 private:
  std::uint64_t id_;
};

}  // namespace veil::errors
