// Block servers that stand in front of another: a plain forwarder, of no
// local kind, and a stand-in for the write journal's wrapper, whose blocks
// in `journal` are read from there.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "libtarn/blocks/journal_block_server.h"

namespace libtarn::testing {

// Forwards every call of the block server interface to the inner server.
template <typename Interface>
class ForwardingBlockServer : public Interface {
 public:
  // Shares ownership of the inner server, which must not be null since each forwarded call goes
  // through it unchecked. Derived classes can inherit this constructor.
  explicit ForwardingBlockServer(std::shared_ptr<BlockServer> inner) : inner_(std::move(inner)) {}

  base::Error AddBlockReference(const base::Context& c, const tlf::ID& t, const tarnblock::ID& id,
                                const tarnblock::Context& x) override {
    return inner_->AddBlockReference(c, t, id, x);
  }
  base::Error ArchiveBlockReferences(const base::Context& c, const tlf::ID& t,
                                     const tarnblock::ContextMap& m) override {
    return inner_->ArchiveBlockReferences(c, t, m);
  }
  base::Result<StoredBlock> Get(const base::Context& c, const tlf::ID& t, const tarnblock::ID& id,
                                const tarnblock::Context& x) override {
    return inner_->Get(c, t, id, x);
  }
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& c, const oxbeam1::TeamID& t) override {
    return inner_->GetTeamQuotaInfo(c, t);
  }
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& c) override {
    return inner_->GetUserQuotaInfo(c);
  }
  base::Result<bool> IsUnflushed(const base::Context& c, const tlf::ID& t, const tarnblock::ID& id) override {
    return inner_->IsUnflushed(c, t, id);
  }
  // Over the plain BlockServer interface, PutHashed is not overridden and its default lands here,
  // so the inner server sees an ordinary Put. PutHashedBatch likewise keeps its default of
  // nothing, which makes callers put blocks one by one.
  base::Error Put(const base::Context& c, const tlf::ID& t, const tarnblock::ID& id, const tarnblock::Context& x,
                  const base::Bytes& b, const tarncrypto::BlockCryptKeyServerHalf& h) override {
    return inner_->Put(c, t, id, x, b, h);
  }
  base::Error PutAgain(const base::Context& c, const tlf::ID& t, const tarnblock::ID& id, const tarnblock::Context& x,
                       const base::Bytes& b, const tarncrypto::BlockCryptKeyServerHalf& h) override {
    return inner_->PutAgain(c, t, id, x, b, h);
  }
  void RefreshAuthToken(const base::Context& c) override { inner_->RefreshAuthToken(c); }
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context& c, const tlf::ID& t,
                                                                   const tarnblock::ContextMap& m) override {
    return inner_->RemoveBlockReferences(c, t, m);
  }
  // Shuts down the inner server itself, which is felt by everyone else who shares it.
  void Shutdown(const base::Context& c) override { inner_->Shutdown(c); }

 protected:
  // Protected so that a derived wrapper can hand it out, and const so that it stays the same
  // server for the wrapper's lifetime.
  const std::shared_ptr<BlockServer> inner_;
};

using OpaqueBlockServer = ForwardingBlockServer<BlockServer>;

// Only the two journal lookups consult `journal`; the forwarded calls, Get and IsUnflushed among
// them, go to the inner server even for a block listed there.
class FakeJournalBlockServer : public ForwardingBlockServer<journalBlockServer> {
 public:
  using ForwardingBlockServer::ForwardingBlockServer;

  // A block that is not in the journal is a success holding no value, not an error. The folder is
  // ignored: blocks are found by ID alone.
  base::Result<std::optional<StoredBlock>> getBlockFromJournal(const tlf::ID&, const tarnblock::ID& id) override {
    auto it = journal.find(id);
    if (it == journal.end()) return std::optional<StoredBlock>();
    return std::optional<StoredBlock>(it->second);
  }
  // The size is that of the stored buffer: 10 bytes give 10. An entry with an empty buffer gives
  // 0, which differs from the missing value for an unknown ID.
  base::Result<std::optional<uint32_t>> getBlockSizeFromJournal(const tlf::ID&, const tarnblock::ID& id) override {
    auto it = journal.find(id);
    if (it == journal.end()) return std::optional<uint32_t>();
    return std::optional<uint32_t>(static_cast<uint32_t>(it->second.buf.size()));
  }
  // Gives the same server that the forwarded calls reach.
  std::shared_ptr<BlockServer> delegateBlockServer() const override { return inner_; }

  // Filled directly by the test. No lock guards it, so fill it before other tasks use the server.
  std::map<tarnblock::ID, StoredBlock> journal;
};

}  // namespace libtarn::testing
