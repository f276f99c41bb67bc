// PrivateMetadata: the private part of a revision, encoded and then
// encrypted with the folder's crypt key (stored plain for public folders) as
// the bare record's serialized private data. Keys unknown to this version are
// kept. Owned by the revision that holds it.
#pragma once

#include "base/error.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/ops/block_changes.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"

namespace libtarn {

struct PrivateMetadata {
  // The folder's root directory.
  DirEntry Dir;
  // The latest key generation's folder private key.
  tarncrypto::TLFPrivateKey TLFPrivateKey;
  BlockChanges Changes;
  // The last revision whose unreferenced blocks were collected.
  tarnmd::Revision LastGCRevision{};
  codec::UnknownFieldSetHandler unknown;
  // Not written: the full changes while Changes holds only the pointer to
  // the blocks they were moved into, and after a load that pointer.
  BlockChanges cachedChanges;

  TARN_CODEC_RECORD(PrivateMetadata,
      TARN_CODEC_FIELD(Dir, "Dir"),
      TARN_CODEC_FIELD(TLFPrivateKey, "TLFPrivateKey"),
      TARN_CODEC_FIELD(Changes, "Changes"),
      TARN_CODEC_FIELD(LastGCRevision, "lgc"),
      TARN_CODEC_EMBED(unknown));

  // Each op's own check, in order: "op[%d]=%v invalid: %v" for the first to fail.
  base::Error checkValid() const;
  const BlockInfo& ChangesBlockInfo() const { return cachedChanges.Info; }
};

}  // namespace libtarn
