// Runs a fuzz target's checks under each step form of the Unicode conversions
// that this processor can run, the conversions forced to that form, so every
// input holds each form to the same references.
#pragma once

#include "../runtime/src/unicode_steps.h"

template <typename Check>
void for_each_unicode_form(Check check) {
  for (const ky::detail::UnicodeForm *const *form = ky::detail::unicode_forms(); *form != nullptr; ++form) {
    ky::detail::unicode_force_form(*form);
    check(**form);
  }
  ky::detail::unicode_force_form(nullptr);
}
