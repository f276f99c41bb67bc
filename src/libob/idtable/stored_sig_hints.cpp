/*
 * Adapts a user's stored sig hints to the interface that the user record and its loader use. The
 * loader fetches the hints and wraps them; each wrapper call then goes straight to the shared
 * object, which does the work and keeps the state.
 */
#include "libob/idtable/stored_sig_hints.h"

#include "libob/globals/global_context.h"

namespace libob {

namespace {

class StoredSigHints : public UserSigHints {
 public:
  explicit StoredSigHints(std::shared_ptr<SigHints> hints) : hints_(std::move(hints)) {}

  int Version() const override { return hints_->Version(); }
  base::Error RefreshWith(const base::Context& ctx, const jsonw::Wrapper& update) override {
    return hints_->RefreshWith(ctx, update);
  }
  base::Error Store(const base::Context& ctx) override { return hints_->Store(ctx); }
  bool IsDirty() const override { return hints_->Dirty(); }
  std::optional<SigHint> Lookup(const oxbeam1::SigID& id) const override { return hints_->Lookup(id); }

 private:
  std::shared_ptr<SigHints> hints_;
};

}  // namespace

std::shared_ptr<UserSigHints> UserSigHintsOf(std::shared_ptr<SigHints> hints) {
  return std::make_shared<StoredSigHints>(std::move(hints));
}

base::Result<std::shared_ptr<UserSigHints>> LoadUserSigHints(GlobalContext& g, const base::Context& ctx,
                                                             const oxbeam1::UID& uid) {
  // Without a local database the result is a null pointer and no error, so callers must test the
  // pointer as well as the result.
  if (g.GetLocalDb() == nullptr) return std::shared_ptr<UserSigHints>();
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<SigHints> hints, LoadSigHints(ctx, uid, g));
  return UserSigHintsOf(std::move(hints));
}

}  // namespace libob
