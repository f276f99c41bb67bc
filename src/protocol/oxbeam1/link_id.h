// Sig-chain link IDs: text, compared as text only.
#pragma once

#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class LinkID : public TextId<LinkID> {
 public:
  using TextId::TextId;
  using TextId::Eq;
};

}  // namespace oxbeam1
