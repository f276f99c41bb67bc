// MerkleTriple: a chain tail as the merkle tree advertises it.
#pragma once

#include "libob/sigchain/link_id.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

struct MerkleTriple {
  oxbeam1::Seqno Seqno = 0;
  libob::LinkID LinkID;
  oxbeam1::SigID SigID;
};

}  // namespace libob
