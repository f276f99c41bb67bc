// Errors of remote proof checks (a social or web proof that a user posted),
// with the rules that grade them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/identify.h"

namespace libob {

// The error of a proof check; a check that passes gives none.
class ProofError : public base::ErrorBase {
 public:
  virtual std::string GetDesc() const = 0;
  virtual oxbeam1::ProofStatus GetProofStatus() const = 0;
};

class ProofErrorImpl : public ProofError {
 public:
  ProofErrorImpl() = default;
  ProofErrorImpl(oxbeam1::ProofStatus status, std::string desc)
      : Status(status), Desc(std::move(desc)) {}
  std::string Message() const override;
  std::string GetDesc() const override { return Desc; }
  oxbeam1::ProofStatus GetProofStatus() const override { return Status; }

  oxbeam1::ProofStatus Status{};
  std::string Desc;
};

// A proof check whose fetch of `url` failed; `url` is not part of the message.
class ProofAPIError : public ProofErrorImpl {
 public:
  ProofAPIError() = default;
  ProofAPIError(oxbeam1::ProofStatus status, std::string desc, std::string url)
      : ProofErrorImpl(status, std::move(desc)), url(std::move(url)) {}

  std::string url;
};

// With no arguments the format is the description as it stands, percent signs
// and all.
template <typename... Args>
ProofErrorImpl NewProofError(oxbeam1::ProofStatus status, std::string_view format,
                             const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return ProofErrorImpl(status, std::string(format));
  } else {
    return ProofErrorImpl(status, base::Format(format, args...));
  }
}

template <typename... Args>
ProofAPIError NewProofAPIError(oxbeam1::ProofStatus status, std::string url,
                               std::string_view format, const Args&... args) {
  ProofErrorImpl impl = NewProofError(status, format, args...);
  return ProofAPIError(impl.Status, std::move(impl.Desc), std::move(url));
}

// The proof error for a failed fetch of `url`: an API error graded by its HTTP
// code, anything else an internal error.
ProofAPIError XapiError(const base::Error& err, std::string url);

// A soft failure (status 100 to 199) may pass on a later check.
bool ProofErrorIsSoft(const ProofError& err);
// The proof-verification program was missing or invalid.
bool ProofErrorIsPvlBad(const ProofError& err);
// The state a proof is shown with; `err` may be null.
oxbeam1::ProofState ProofErrorToState(const ProofError* err);
// The protocol's record of a proof check; `err` may be null (the check passed).
oxbeam1::ProofResult ExportProofError(const ProofError* err);

}  // namespace libob
