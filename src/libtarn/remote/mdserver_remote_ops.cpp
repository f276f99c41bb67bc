// The metadata and key-server operations of MDServerRemote: each is one call
// of the metadata protocol through the connection's command path.
#include <optional>
#include <typeinfo>

#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/remote/mdserver_remote.h"
#include "protocol/oxbeam1/time_conv.h"

namespace libtarn {
namespace {

// The fire-now mark ends a pending random reconnect wait for a user's call.
base::Context markFireNow(const base::Context& ctx) { return rpc::WithFireNow(ctx); }

// Being generic over the bundle type, this serves the writer and the reader bundle of Put alike.
// The version travels beside the encoded bytes because checkedBundle reads it before it decodes
// anything. An encoding error is returned and no bundle is built.
base::Result<oxbeam1::KeyBundle> encodeBundle(const tarncodec::Codec& codec, MetadataVer ver,
                                              const auto& bundle) {
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec.Encode(bundle));
  oxbeam1::KeyBundle kb;
  kb.Version = static_cast<int32_t>(ver);
  kb.Bundle = std::move(encoded);
  return kb;
}

}  // namespace

// Shared by GetForHandle, GetForTLF and GetRange, which differ in the argument they fill and in
// how much of the list they keep. The folder ID returned is the one in the reply, not the one in
// the argument, because a lookup by handle sends no ID. The blocks keep the order of the reply,
// and an empty list is a success.
base::Result<std::pair<tlf::ID, std::vector<RootMetadataSignedPtr>>> MDServerRemote::get(
    const base::Context& ctx, const oxbeam1::GetMetadataArg& arg) {
  // Declared outside the command because a command can hand back just an error; the reply leaves
  // through this variable and is written only when the call succeeded.
  oxbeam1::MetadataResponse response;
  // The procedure name is passed separately from the client call inside the command, and nothing
  // ties the two together, so both must change together.
  TARN_RETURN_IF_ERROR(doCommand(ctx, "oxbeam.1.metadata.getMetadata", [&](oxbeam1::MetadataClient& client) {
    base::Result<oxbeam1::MetadataResponse> res = client.GetMetadata(ctx, arg);
    if (!res.ok()) return res.error();
    response = std::move(*res);
    return base::Error();
  }));
  // Parsed before the blocks, since decoding each of them needs the ID. A reply whose ID does not
  // parse therefore fails the call even if it carries no blocks.
  TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(response.FolderID));
  std::vector<RootMetadataSignedPtr> mds;
  mds.reserve(response.MdBlocks.size());
  const tarncodec::Codec& codec = *codec_;
  for (const oxbeam1::MDBlock& block : response.MdBlocks) {
    // Each block is decoded by its own version, so one reply may mix versions; the configured
    // metadata version goes in as a separate argument. The timestamp comes from the reply, next to
    // the encoded block. The first block that fails to decode ends the call, and those decoded
    // before it are dropped.
    TARN_ASSIGN_OR_RETURN(RootMetadataSigned rmds,
                          DecodeRootMetadataSigned(codec, id, static_cast<MetadataVer>(block.Version),
                                                   config_->MetadataVersion(), block.Block.span(),
                                                   oxbeam1::ToTime(block.Timestamp)));
    mds.push_back(std::make_shared<const RootMetadataSigned>(std::move(rmds)));
  }
  return std::make_pair(id, std::move(mds));
}

// Resolves a handle to a folder ID and its head in one call. When the reply has no blocks the
// result is still a success: the ID is set and the head is null, so callers must test the head
// before using it.
base::Result<MDServerHead> MDServerRemote::GetForHandle(const base::Context& parent, const tlf::Handle& handle,
                                                        MergeStatus mStatus) {
  // The marked context has to be the one given both to the command path and to the client call;
  // passing parent on instead would lose the mark. The other operations follow the same pattern.
  const base::Context ctx = markFireNow(parent);
  log_.LazyTrace(ctx, "MDServer: GetForHandle %+v %s", handle, mStatus);
  // The work sits in a lambda that is called on the spot, because the macros return from the
  // enclosing function on an error. Here they leave just the lambda, so the closing trace below
  // runs on failures too.
  base::Result<MDServerHead> result = [&]() -> base::Result<MDServerHead> {
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec_->Encode(handle));
    oxbeam1::GetMetadataArg arg;
    arg.FolderHandle = std::move(encoded);
    // The caller passes no branch for a lookup by handle, so the null branch is sent. FolderID
    // stays unset; the encoded handle stands in for it.
    arg.BranchID = NullBranchID.String();
    // The status shrinks to one flag: Unmerged sends true, and whatever other status is given
    // sends false.
    arg.Unmerged = mStatus == MergeStatus::Unmerged;
    TARN_ASSIGN_OR_RETURN(auto got, get(ctx, arg));
    return MDServerHead{got.first, got.second.empty() ? nullptr : got.second.front()};
  }();
  log_.LazyTrace(ctx, "MDServer: GetForHandle %+v %s done (err=%v)", handle, mStatus, result.error());
  return result;
}

// Fetches the head of a known folder and branch; no revision range is set in the argument. The
// folder ID in the reply is used for decoding and then dropped.
base::Result<RootMetadataSignedPtr> MDServerRemote::GetForTLF(const base::Context& parent, const tlf::ID& id,
                                                              const BranchID& bid, MergeStatus mStatus) {
  const base::Context ctx = markFireNow(parent);
  log_.LazyTrace(ctx, "MDServer: GetForTLF %s %s %s", id, bid.String(), mStatus);
  oxbeam1::GetMetadataArg arg;
  arg.FolderID = id.String();
  arg.BranchID = bid.String();
  arg.Unmerged = mStatus == MergeStatus::Unmerged;
  base::Result<RootMetadataSignedPtr> result = [&]() -> base::Result<RootMetadataSignedPtr> {
    TARN_ASSIGN_OR_RETURN(auto got, get(ctx, arg));
    // An empty reply becomes a null pointer without an error, so a successful result does not by
    // itself mean that there is a head.
    return got.second.empty() ? nullptr : got.second.front();
  }();
  log_.LazyTrace(ctx, "MDServer: GetForTLF %s %s %s done (err=%v)", id, bid.String(), mStatus, result.error());
  return result;
}

// The bounds go to the server as given, and the list comes back as received, without comparing its
// length or revisions with them. For example, asking for 5 to 9 and receiving two blocks yields a
// vector of two and no error, so callers should go by the vector's size.
base::Result<std::vector<RootMetadataSignedPtr>> MDServerRemote::GetRange(const base::Context& parent,
                                                                          const tlf::ID& id, const BranchID& bid,
                                                                          MergeStatus mStatus,
                                                                          tarnmd::Revision start,
                                                                          tarnmd::Revision stop) {
  const base::Context ctx = markFireNow(parent);
  log_.LazyTrace(ctx, "MDServer: GetRange %s %s %s %d-%d", id, bid.String(), mStatus, start, stop);
  oxbeam1::GetMetadataArg arg;
  arg.FolderID = id.String();
  arg.BranchID = bid.String();
  arg.Unmerged = mStatus == MergeStatus::Unmerged;
  arg.StartRevision = tarnmd::Number(start);
  arg.StopRevision = tarnmd::Number(stop);
  base::Result<std::vector<RootMetadataSignedPtr>> result =
      [&]() -> base::Result<std::vector<RootMetadataSignedPtr>> {
    TARN_ASSIGN_OR_RETURN(auto got, get(ctx, arg));
    return std::move(got.second);
  }();
  log_.LazyTrace(ctx, "MDServer: GetRange %s %s %s %d-%d done (err=%v)", id, bid.String(), mStatus, start, stop,
                 result.error());
  return result;
}

// Sends one signed metadata block, with its new key bundles if there are any. Encoding errors and
// a mismatch between version and extra are returned before the command path is entered, so in
// those cases nothing is sent.
base::Error MDServerRemote::Put(const base::Context& parent, const RootMetadataSigned& md,
                                std::shared_ptr<const ExtraMetadata> extra) {
  const base::Context ctx = markFireNow(parent);
  const tlf::ID id = md.bare().TlfID();
  const tarnmd::Revision rev = md.bare().RevisionNumber();
  log_.LazyTrace(ctx, "MDServer: Put %s %d", id, rev);
  base::Error err = [&]() -> base::Error {
    const tarncodec::Codec& codec = *codec_;
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, EncodeRootMetadataSigned(codec, md));
    oxbeam1::PutMetadataArg arg;
    arg.MdBlock.Version = static_cast<int32_t>(md.Version());
    arg.MdBlock.Block = std::move(encoded);
    // Below SegregatedKeyBundles the extra must be null, and even one that marks neither bundle as
    // new is refused. From that version on, null is allowed and means that the block goes out
    // without bundles.
    if (md.Version() < MetadataVer::SegregatedKeyBundles) {
      if (extra != nullptr) return base::NewError(base::Format("Unexpected non-nil extra: %+v", extra.get()));
    } else if (extra != nullptr) {
      // The parameter is the base type, so the concrete type is checked at run time. A wrong type
      // gives an error naming it, where an unchecked cast would read the object as something it is
      // not.
      const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(extra.get());
      if (v3 == nullptr) return base::NewError(base::Format("Extra of unexpected type %s", typeid(*extra).name()));
      // A bundle is attached only if it is marked new. With a new writer bundle and an unchanged
      // reader bundle, WriterKeyBundle is filled and ReaderKeyBundle keeps its default.
      if (v3->wkbNew()) {
        TARN_ASSIGN_OR_RETURN(arg.WriterKeyBundle, encodeBundle(codec, md.Version(), v3->GetWriterKeyBundle()));
      }
      if (v3->rkbNew()) {
        TARN_ASSIGN_OR_RETURN(arg.ReaderKeyBundle, encodeBundle(codec, md.Version(), v3->GetReaderKeyBundle()));
      }
    }
    // The argument is passed without being moved from, so it is still whole if the command is run
    // again.
    return doCommand(ctx, "oxbeam.1.metadata.putMetadata",
                     [&](oxbeam1::MetadataClient& client) { return client.PutMetadata(ctx, arg); });
  }();
  log_.LazyTrace(ctx, "MDServer: Put %s %d done (err=%v)", id, rev, err);
  return err;
}

base::Error MDServerRemote::PruneBranch(const base::Context& parent, const tlf::ID& id, const BranchID& bid) {
  const base::Context ctx = markFireNow(parent);
  log_.LazyTrace(ctx, "MDServer: PruneBranch %s %s", id, bid.String());
  oxbeam1::PruneBranchArg arg;
  arg.FolderID = id.String();
  arg.BranchID = bid.String();
  // The argument needs no encoding and there is no early return to catch, so the error goes
  // straight into a variable and the closing trace is reached without a wrapping lambda.
  base::Error err = doCommand(ctx, "oxbeam.1.metadata.pruneBranch",
                              [&](oxbeam1::MetadataClient& client) { return client.PruneBranch(ctx, arg); });
  log_.LazyTrace(ctx, "MDServer: PruneBranch %s %s (err=%v)", id, bid.String(), err);
  return err;
}

namespace {

// A call with a result through the command path.
template <typename T, typename Call>
base::Result<T> callFor(const std::function<base::Error(const std::function<base::Error(oxbeam1::MetadataClient&)>&)>&
                            run,
                        Call call) {
  // Optional, so that "no value arrived" stays distinct from a value that equals the default, such
  // as false for a truncate lock.
  std::optional<T> value;
  base::Error err = run([&](oxbeam1::MetadataClient& client) {
    base::Result<T> res = call(client);
    // The test is for a value, not for success, because a reply can hold both. Testing ok() here
    // would throw away the value that came with an error.
    if (res.has_value()) value = std::move(*res);
    // The error is passed back even when a value was kept, so the command path still sees the call
    // as failed.
    return res.error();
  });
  // The server may answer a value with its error (a truncate lock held elsewhere).
  if (!value) return err;
  // Joins the kept value with the final error. If TruncateLock is answered with false and an
  // error, value holds false, err holds the error, and the caller receives both; on a plain
  // success err is empty.
  return base::Result<T>(std::move(*value), err);
}

}  // namespace

// The flag picks three things that must agree: the name in the traces, the procedure name and the
// client method. The result may carry a value together with an error, so callers need to look at
// the error as well as at the bool.
base::Result<bool> MDServerRemote::truncate(const base::Context& parent, const tlf::ID& id, bool lock) {
  const base::Context ctx = markFireNow(parent);
  const std::string_view op = lock ? "TruncateLock" : "TruncateUnlock";
  log_.LazyTrace(ctx, "MDServer: %s %s", op, id);
  // The result type is spelled out because it appears in no parameter of callFor and so cannot be
  // deduced.
  base::Result<bool> result = callFor<bool>(
      [&](const auto& command) {
        return doCommand(ctx, lock ? "oxbeam.1.metadata.truncateLock" : "oxbeam.1.metadata.truncateUnlock", command);
      },
      [&](oxbeam1::MetadataClient& client) {
        return lock ? client.TruncateLock(ctx, id.String()) : client.TruncateUnlock(ctx, id.String());
      });
  log_.LazyTrace(ctx, "MDServer: %s %s (err=%v)", op, id, result.error());
  return result;
}

base::Result<bool> MDServerRemote::TruncateLock(const base::Context& ctx, const tlf::ID& id) {
  return truncate(ctx, id, true);
}

base::Result<bool> MDServerRemote::TruncateUnlock(const base::Context& ctx, const tlf::ID& id) {
  return truncate(ctx, id, false);
}

// The server answers with the handle in encoded form, which is decoded here with the same codec
// that GetForHandle uses to encode one. A reply that does not decode is reported as an error like
// a failed call.
base::Result<tlf::Handle> MDServerRemote::GetLatestHandleForTLF(const base::Context& parent, const tlf::ID& id) {
  const base::Context ctx = markFireNow(parent);
  log_.LazyTrace(ctx, "MDServer: GetLatestHandle %s", id);
  base::Result<tlf::Handle> result = [&]() -> base::Result<tlf::Handle> {
    TARN_ASSIGN_OR_RETURN(
        base::Bytes encoded,
        callFor<base::Bytes>(
            [&](const auto& command) { return doCommand(ctx, "oxbeam.1.metadata.getLatestFolderHandle", command); },
            [&](oxbeam1::MetadataClient& client) { return client.GetLatestFolderHandle(ctx, id.String()); }));
    tlf::Handle handle;
    TARN_RETURN_IF_ERROR(codec_->Decode(encoded.span(), &handle));
    return handle;
  }();
  log_.LazyTrace(ctx, "MDServer: GetLatestHandle %s (err=%v)", id, result.error());
  // On failure the result is rebuilt to hold an empty handle next to the error, so that handle
  // must not be taken for an answer.
  if (!result.ok()) return base::Result<tlf::Handle>(tlf::Handle(), result.error());
  return result;
}

namespace {

// The bundle of a reply, checked against the ID that was asked for; null when
// the reply carries none.
template <typename Bundle, typename ID, typename MakeID>
base::Result<std::shared_ptr<const Bundle>> checkedBundle(const tarncodec::Codec& codec,
                                                          const oxbeam1::KeyBundle& kb, const ID& want,
                                                          std::string_view kind, MakeID makeID) {
  // Absence is judged by null bytes, before the version is looked at, so a missing bundle gives a
  // null pointer and no error whatever its version field says.
  if (kb.Bundle.is_null()) return std::shared_ptr<const Bundle>();
  // Must come before decoding: the callers pass V3 bundle types, and bytes of another version
  // would be read with the wrong layout.
  if (kb.Version != static_cast<int32_t>(MetadataVer::SegregatedKeyBundles)) {
    return base::NewError(base::Format("Unsupported %s bundle version: %d", kind, kb.Version));
  }
  auto bundle = std::make_shared<Bundle>();
  TARN_RETURN_IF_ERROR(codec.Decode(kb.Bundle.span(), bundle.get()));
  // The reply names no bundle ID, so the ID is computed from the decoded contents and compared
  // with the requested one. A bundle that differs from the one asked for is thus refused, not
  // handed to the caller under the wrong ID.
  TARN_ASSIGN_OR_RETURN(ID got, makeID(*bundle));
  if (got != want) {
    return base::NewError(base::Format("Expected %s bundle ID %s, got: %s", kind, want.String(), got.String()));
  }
  return std::shared_ptr<const Bundle>(std::move(bundle));
}

}  // namespace

// Fetches both bundles in one call and checks each against its own ID. An error in either fails
// the whole call, even if the other was good. On success either pointer may still be null, when
// the reply lacked that bundle.
base::Result<KeyBundles> MDServerRemote::GetKeyBundles(const base::Context& parent, const tlf::ID& id,
                                                       const TLFWriterKeyBundleID& wkbID,
                                                       const TLFReaderKeyBundleID& rkbID) {
  const base::Context ctx = markFireNow(parent);
  // Traced under the KeyServer prefix although the declaration stands among the metadata
  // operations; keep this in mind when searching logs.
  log_.LazyTrace(ctx, "KeyServer: GetKeyBundles %s %s %s", id, wkbID.String(), rkbID.String());
  base::Result<KeyBundles> result = [&]() -> base::Result<KeyBundles> {
    oxbeam1::GetKeyBundlesArg arg;
    arg.FolderID = id.String();
    arg.WriterBundleID = wkbID.String();
    arg.ReaderBundleID = rkbID.String();
    TARN_ASSIGN_OR_RETURN(
        oxbeam1::KeyBundleResponse response,
        callFor<oxbeam1::KeyBundleResponse>(
            [&](const auto& command) { return doCommand(ctx, "oxbeam.1.metadata.getKeyBundles", command); },
            [&](oxbeam1::MetadataClient& client) { return client.GetKeyBundles(ctx, arg); }));
    const tarncodec::Codec& codec = *codec_;
    const CryptoCommon& crypto = *config_->cryptoPure();
    KeyBundles bundles;
    TARN_ASSIGN_OR_RETURN(bundles.wkb,
                          checkedBundle<TLFWriterKeyBundleV3>(codec, response.WriterBundle, wkbID, "writer",
                                                              [&](const TLFWriterKeyBundleV3& wkb) {
                                                                return MakeTLFWriterKeyBundleID(crypto, wkb);
                                                              }));
    TARN_ASSIGN_OR_RETURN(bundles.rkb,
                          checkedBundle<TLFReaderKeyBundleV3>(codec, response.ReaderBundle, rkbID, "reader",
                                                              [&](const TLFReaderKeyBundleV3& rkb) {
                                                                return MakeTLFReaderKeyBundleID(crypto, rkb);
                                                              }));
    return bundles;
  }();
  log_.LazyTrace(ctx, "KeyServer: GetKeyBundles %s %s %s done (err=%v)", id, wkbID.String(), rkbID.String(),
                 result.error());
  return result;
}

// Looks up one server half by its ID and the device's public key. The traces name the ID and the
// error, but not the half that was fetched.
base::Result<tarncrypto::TLFCryptKeyServerHalf> MDServerRemote::GetTLFCryptKeyServerHalf(
    const base::Context& parent, const TLFCryptKeyServerHalfID& serverHalfID,
    const tarncrypto::CryptPublicKey& cryptPublicKey) {
  const base::Context ctx = markFireNow(parent);
  log_.LazyTrace(ctx, "KeyServer: GetTLFCryptKeyServerHalf %s", serverHalfID.String());
  base::Result<tarncrypto::TLFCryptKeyServerHalf> result = [&]() -> base::Result<tarncrypto::TLFCryptKeyServerHalf> {
    const tarncodec::Codec& codec = *codec_;
    oxbeam1::GetKeyArg arg;
    TARN_ASSIGN_OR_RETURN(arg.KeyHalfID, codec.Encode(serverHalfID));
    // This argument takes the key ID as text, while the put and delete arguments take the KID
    // itself.
    arg.DeviceKID = cryptPublicKey.KID().String();
    TARN_ASSIGN_OR_RETURN(
        base::Bytes encoded,
        callFor<base::Bytes>([&](const auto& command) { return doCommand(ctx, "oxbeam.1.metadata.getKey", command); },
                             [&](oxbeam1::MetadataClient& client) { return client.GetKey(ctx, arg); }));
    tarncrypto::TLFCryptKeyServerHalf half;
    TARN_RETURN_IF_ERROR(codec.Decode(encoded.span(), &half));
    return half;
  }();
  log_.LazyTrace(ctx, "KeyServer: GetTLFCryptKeyServerHalf %s (err=%v)", serverHalfID.String(), result.error());
  return result;
}

// Flattens the map of users and devices into one list and sends it in a single call. An empty map
// still makes the call, with an empty list.
base::Error MDServerRemote::PutTLFCryptKeyServerHalves(const base::Context& parent,
                                                       const UserDeviceKeyServerHalves& keyServerHalves) {
  const base::Context ctx = markFireNow(parent);
  // Only the users and devices: the halves themselves stay out of traces.
  std::vector<std::string> where;
  for (const auto& [uid, devices] : keyServerHalves) {
    for (const auto& [key, half] : devices) where.push_back(uid.String() + "/" + key.KID().String());
  }
  log_.LazyTrace(ctx, "KeyServer: PutTLFCryptKeyServerHalves %v", where);
  base::Error err = [&]() -> base::Error {
    const tarncodec::Codec& codec = *codec_;
    oxbeam1::PutKeysArg arg;
    // One entry is made per device: a user with two devices and another with one give three
    // entries. All are encoded before the call, so a failure on the last one means that none is
    // sent.
    for (const auto& [uid, devices] : keyServerHalves) {
      for (const auto& [key, half] : devices) {
        oxbeam1::KeyHalf kh;
        kh.User = uid;
        kh.DeviceKID = key.KID();
        TARN_ASSIGN_OR_RETURN(kh.Key, codec.Encode(half));
        arg.KeyHalves.push_back(std::move(kh));
      }
    }
    return doCommand(ctx, "oxbeam.1.metadata.putKeys",
                     [&](oxbeam1::MetadataClient& client) { return client.PutKeys(ctx, arg); });
  }();
  log_.LazyTrace(ctx, "KeyServer: PutTLFCryptKeyServerHalves %v (err=%v)", where, err);
  return err;
}

// Names the half by user, device key and half ID together. The half ID is encoded with the codec,
// as in the lookup; if that fails, the error is returned without a call to the server.
base::Error MDServerRemote::DeleteTLFCryptKeyServerHalf(const base::Context& parent, const oxbeam1::UID& uid,
                                                        const tarncrypto::CryptPublicKey& key,
                                                        const TLFCryptKeyServerHalfID& serverHalfID) {
  const base::Context ctx = markFireNow(parent);
  log_.LazyTrace(ctx, "KeyServer: DeleteTLFCryptKeyServerHalf %s %s", uid.String(), serverHalfID.String());
  base::Error err = [&]() -> base::Error {
    oxbeam1::DeleteKeyArg arg;
    arg.Uid = uid;
    arg.DeviceKID = key.KID();
    TARN_ASSIGN_OR_RETURN(arg.KeyHalfID, codec_->Encode(serverHalfID));
    return doCommand(ctx, "oxbeam.1.metadata.deleteKey",
                     [&](oxbeam1::MetadataClient& client) { return client.DeleteKey(ctx, arg); });
  }();
  log_.LazyTrace(ctx, "KeyServer: DeleteTLFCryptKeyServerHalf %s %s done (err=%v)", uid.String(),
                 serverHalfID.String(), err);
  return err;
}

}  // namespace libtarn
