// A proof service (a social site, web sites, DNS) and the registry of them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/services/proof_checker.h"
#include "libob/services/proof_context.h"
#include "libob/text/markup.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

// The server's answer when a proof is started.
struct PostProofRes {
  std::string Text;
  std::string ID;
  jsonw::Wrapper Metadata;
};

// Markup to show, or none, with an error when the account cannot hold a
// proof (PreProofCheck) or the user is to wait (RecheckProofPosting).
struct MarkupResult {
  std::optional<Markup> markup;
  base::Error err;
};

class ServiceType {
 public:
  virtual ~ServiceType() = default;

  // The registry keys that name this service.
  virtual std::vector<std::string> AllStringKeys() const = 0;
  // Whether the posted text carries this signature.
  virtual base::Error CheckProofText(std::string_view text, const oxbeam1::SigID& id,
                                     std::string_view sig) const = 0;
  virtual std::string DisplayName(std::string_view username) const = 0;
  // What the user is to post: the server's text, or a link built from it.
  virtual base::Result<std::string> FormatProofText(const ProofContext& ctx, const PostProofRes& res) const = 0;
  // The argument under which the remote name goes to the server.
  virtual std::string GetAPIArgKey() const = 0;
  virtual std::string GetPrompt() const = 0;
  // The proof type written into the sig-chain link.
  virtual std::string GetProofType() const = 0;
  virtual std::string GetTypeName() const = 0;
  virtual bool IsDevelOnly() const = 0;
  // Whether a newer proof of this service replaces an older one.
  virtual bool LastWriterWins() const = 0;
  // A remote name as the user typed it when starting a proof.
  virtual base::Result<std::string> NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const = 0;
  // A user name as found in an assertion or a proof.
  virtual base::Result<std::string> NormalizeUsername(std::string_view name) const = 0;
  virtual Markup PostInstructions(std::string_view username) const = 0;
  virtual MarkupResult PreProofCheck(const ProofContext& ctx, std::string_view username) const = 0;
  virtual std::optional<Markup> PreProofWarning(std::string_view username) const = 0;
  virtual MarkupResult RecheckProofPosting(int try_number, oxbeam1::ProofStatus status,
                                           std::string_view display_name) const = 0;
  // What names the proof's service in a sig-chain link body.
  virtual jsonw::Wrapper ToServiceJSON(std::string_view username) const = 0;
  // The checker of a proof link of this service; null for a service that has
  // none.
  virtual std::shared_ptr<ProofChecker> MakeProofChecker(std::shared_ptr<const ProofLink> link) const {
    return nullptr;
  }
};

// The registry of proof services, filled once and then only read.
class ExternalServicesCollector {
 public:
  virtual ~ExternalServicesCollector() = default;
  // Looked up by the lower-cased key; null when none.
  virtual std::shared_ptr<const ServiceType> GetServiceType(std::string_view key) const = 0;
  // Every key whose service is not for development only; the run mode does
  // not matter.
  virtual std::vector<std::string> ListProofCheckers(std::string_view run_mode) const = 0;
};

// The checker of the link's service; UNKNOWN_TYPE when there is no registry,
// no service under the link's table key, or no checker for it.
base::Result<std::shared_ptr<ProofChecker>> MakeProofChecker(const ExternalServicesCollector* esc,
                                                             std::shared_ptr<const ProofLink> link);

}  // namespace libob
