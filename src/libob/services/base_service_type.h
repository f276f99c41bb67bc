// The defaults every proof service inherits. They ask the service for its
// type name, so a service that answers another name changes them all.
#pragma once

#include "libob/services/service_type.h"

namespace libob {

class BaseServiceType : public ServiceType {
 public:
  // [type name].
  std::vector<std::string> AllStringKeys() const override { return {GetTypeName()}; }
  // The server's text as it stands.
  base::Result<std::string> FormatProofText(const ProofContext& ctx, const PostProofRes& res) const override {
    return res.Text;
  }
  std::string GetAPIArgKey() const override { return "remote_username"; }
  // "web_service_binding." and the type name.
  std::string GetProofType() const override { return "web_service_binding." + GetTypeName(); }
  bool IsDevelOnly() const override { return false; }
  bool LastWriterWins() const override { return true; }
  MarkupResult PreProofCheck(const ProofContext& ctx, std::string_view username) const override { return {}; }
  std::optional<Markup> PreProofWarning(std::string_view username) const override { return std::nullopt; }
  // "Couldn't find posted proof.", with no error.
  MarkupResult RecheckProofPosting(int try_number, oxbeam1::ProofStatus status,
                                   std::string_view display_name) const override;
  // {"name": type name, "username": name}.
  jsonw::Wrapper ToServiceJSON(std::string_view username) const override;
};

// The posted text's first base-64 snippet at least as long as the signature
// ID's medium (or short) form must be that form.
base::Error BaseCheckProofTextShort(std::string_view text, const oxbeam1::SigID& id, bool medium);
// Every base-64 block of 80 characters or more in the text must be the
// signature's first block, and there must be one.
base::Error BaseCheckProofTextFull(std::string_view text, const oxbeam1::SigID& id, std::string_view sig);
// Some https:// URL in the text must end with the signature ID's medium form.
base::Error BaseCheckProofForURL(std::string_view text, const oxbeam1::SigID& id);

}  // namespace libob
