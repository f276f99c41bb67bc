/*
 * Turns errors into thrown Failures and holds the shared error for input that ends inside a value.
 */
#include "codec/failure.h"

namespace codec {

void Raise(base::Error error) { throw Failure{std::move(error)}; }

void RaiseText(std::string text) { Raise(base::NewError(std::move(text))); }

const base::Error& UnexpectedEndOfStream() {
  // Never freed, so the reference stays valid through static destruction.
  static const base::Error* error = new base::Error(base::TextError("unexpected EOF"));
  return *error;
}

}  // namespace codec
