// A recording fake of the block server: answers are scripted through
// `calls`; unscripted calls succeed with empty answers.
#pragma once

#include <map>
#include <string>

#include "libtarn/bserver/block_server.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Stores no blocks and keeps no references: a call writes its name and a text of its arguments to
// `calls` and returns what that gives back. A Get after a Put therefore finds the block only if
// the test scripted the answer.
class FakeBlockServer : public blockServerLocal {
 public:
  base::Error AddBlockReference(const base::Context&, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    // The argument text is folder, block ID and context separated by single spaces. Tests that
    // compare it depend on this order.
    return calls.Record("AddBlockReference", tlf.String() + " " + id.String() + " " + context.String());
  }
  base::Error ArchiveBlockReferences(const base::Context&, const tlf::ID& tlf,
                                     const tarnblock::ContextMap& contexts) override {
    // The number is that of blocks in the batch, not of references: two blocks with three
    // references each are recorded as 2.
    return calls.Record("ArchiveBlockReferences", tlf.String() + " " + std::to_string(contexts.size()));
  }
  base::Result<StoredBlock> Get(const base::Context&, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    return calls.Answer<StoredBlock>("Get", tlf.String() + " " + id.String() + " " + context.String());
  }
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context&, const oxbeam1::TeamID& tid) override {
    return calls.Answer<tarnblock::QuotaInfo>("GetTeamQuotaInfo", tid.String());
  }
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context&) override {
    return calls.Answer<tarnblock::QuotaInfo>("GetUserQuotaInfo");
  }
  base::Result<bool> IsUnflushed(const base::Context&, const tlf::ID& tlf, const tarnblock::ID& id) override {
    return calls.Answer<bool>("IsUnflushed", tlf.String() + " " + id.String());
  }
  // Neither the bytes nor the server half are recorded or validated, so two puts that differ only
  // in these look the same to a test.
  base::Error Put(const base::Context&, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes&,
                  const tarncrypto::BlockCryptKeyServerHalf&) override {
    return calls.Record("Put", tlf.String() + " " + id.String() + " " + context.String());
  }
  base::Error PutAgain(const base::Context&, const tlf::ID& tlf, const tarnblock::ID& id,
                       const tarnblock::Context& context, const base::Bytes&,
                       const tarncrypto::BlockCryptKeyServerHalf&) override {
    return calls.Record("PutAgain", tlf.String() + " " + id.String() + " " + context.String());
  }
  // Returns nothing, so an error scripted for this call is dropped; only the record of the call
  // remains. The same holds for Shutdown.
  void RefreshAuthToken(const base::Context&) override { (void)calls.Record("RefreshAuthToken"); }
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context&, const tlf::ID& tlf,
                                                                   const tarnblock::ContextMap& contexts) override {
    return calls.Answer<std::map<tarnblock::ID, int>>("RemoveBlockReferences",
                                                      tlf.String() + " " + std::to_string(contexts.size()));
  }
  // Recorded only. Later calls are answered as before, unlike those of a real server that has shut
  // down.
  void Shutdown(const base::Context&) override { (void)calls.Record("Shutdown"); }
  base::Result<std::map<tarnblock::ID, blockRefMap>> getAllRefsForTest(const base::Context&,
                                                                       const tlf::ID& tlf) override {
    return calls.Answer<std::map<tarnblock::ID, blockRefMap>>("getAllRefsForTest", tlf.String());
  }

  // Public so that a test can script answers before the calls and read the records after them.
  CallRecorder calls;
};

}  // namespace libtarn::testing
