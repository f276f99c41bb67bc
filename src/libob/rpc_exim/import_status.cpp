/*
 * Rebuilds a typed error from a status received over RPC. `ImportStatusAsError` switches on the
 * numeric code; simple kinds are built in place from the description, while those with structured
 * data go through an `Import...` helper that reads the key-value fields through `Fields`.
 * Malformed field data does not make the import fail: the affected member falls back to an empty
 * or zero value, in some cases with a warning to the status log. Codes without a case become an
 * `AppStatusError` that keeps the code, name, description and fields.
 */
#include "libob/rpc_exim/import_status.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/format.h"
#include "libob/errors/chat_errors.h"
#include "libob/errors/decrypt_errors.h"
#include "libob/errors/device_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/errors/rekey_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/errors/stream_errors.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/rpc_exim/app_status_error.h"
#include "libob/rpc_exim/status_log.h"
#include "protocol/chat1/rate_limit.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;

// The fields of a received status, read the way the import rows read them.
class Fields {
 public:
  // Keeps a reference to the status's list, not a copy, so the status must outlive this object.
  explicit Fields(const oxbeam1::Status& status) : fields_(status.Fields) {}

  // The value of the last field under `key`, or the empty text.
  std::string Last(std::string_view key) const {
    // Each match overwrites the one before. A missing key and an empty value look the same here;
    // `Has` tells them apart.
    std::string value;
    ForEach(key, [&](const std::string& v) { value = v; });
    return value;
  }

  bool Has(std::string_view key) const {
    for (const oxbeam1::StringKVPair& field : fields_) {
      if (field.Key == key) return true;
    }
    return false;
  }

  // The value of the first field when that field's key is `key`; no other
  // field is looked at.
  std::string FirstIf(std::string_view key) const {
    // Position matters: with fields ("a", "1"), ("input", "x"), asking for "input" gives the empty
    // text. The emptiness test must come first, as `front()` on an empty list is not allowed.
    if (fields_.empty() || fields_.front().Key != key) return {};
    return fields_.front().Value;
  }

  // Calls `f` with the value of every field under `key`, in order.
  void ForEach(std::string_view key, const std::function<void(const std::string&)>& f) const {
    for (const oxbeam1::StringKVPair& field : fields_) {
      if (field.Key == key) f(field.Value);
    }
  }

 private:
  const base::List<oxbeam1::StringKVPair>& fields_;
};

void Warn(const std::string& line) { GetStatusLog()->Warning(line); }

// A decimal integer with an optional sign that fits T.
template <typename T>
base::Result<T> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  // `std::from_chars` takes a leading minus but no plus, so one plus is removed by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  T value{};
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // The end-pointer test rejects trailing text such as "12x", and `ec` covers overflow. The last
  // condition catches "+-5": with the plus removed, "-5" would parse, but `text` being longer than
  // `digits` shows that a plus was there. `digits.empty()` is tested first, which keeps `front()`
  // valid.
  if (digits.empty() || ec != std::errc() || ptr != end ||
      (text.size() > digits.size() && digits.front() == '-')) {
    return base::Errorf("not a decimal number: %q", text);
  }
  return value;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b".
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    parts.push_back(text.substr(start, comma - start));
  }
  // The rest after the last comma is added even when empty, so the result has at least one element
  // and an empty text gives one empty string.
  parts.push_back(text.substr(start));
  return parts;
}

// The last field under `key` decoded from hex; a field that does not decode
// leaves an empty value and calls `on_error` with the decoder's error.
base::Bytes LastHex(const Fields& fields, std::string_view key,
                    const std::function<void(const base::Error&)>& on_error) {
  base::Bytes bytes;
  // Every field under the key is decoded in turn, not just the last. A good value followed by a
  // bad one ends empty; a bad one followed by a good one ends with the good value, though
  // `on_error` has run. A missing key gives empty bytes without calling `on_error`.
  fields.ForEach(key, [&](const std::string& value) {
    base::Result<base::Bytes> decoded = oxbeam1::HexDecode(value);
    if (decoded.ok()) {
      bytes = std::move(decoded).value();
    } else {
      bytes = base::Bytes();
      on_error(decoded.error());
    }
  });
  return bytes;
}

std::function<void(const base::Error&)> WarnWith(std::string line) {
  // The closure owns its copy of the line, so it may outlive the caller's text. The decoder's
  // error is dropped.
  return [line = std::move(line)](const base::Error&) { Warn(line); };
}

base::Error ImportAPIError(const oxbeam1::Status& s) {
  APIError err(s.Desc, 0);
  Fields(s).ForEach("code", [&](const std::string& value) {
    base::Result<int> code = ParseDecimal<int>(value);
    if (!code.ok()) Warn(base::Format("error parsing generic API error code: %s", code.error()));
    // A bad value resets the code to 0 instead of keeping an earlier one: "12" followed by "x"
    // ends as 0, with one warning. Without any "code" field it stays at the initial 0.
    err.Code = code.value_or(0);
  });
  return err;
}

base::Error ImportLoginStateTimeout(const oxbeam1::Status& s) {
  const Fields fields(s);
  base::Result<base::Duration> duration = base::ParseDuration(fields.Last("Duration"));
  // A duration that does not parse becomes the default one, with no warning.
  return LoginStateTimeoutError(fields.Last("ActiveRequest"), fields.Last("AttemptedRequest"),
                                duration.value_or(base::Duration()));
}

base::Error ImportChatRateLimit(const oxbeam1::Status& s) {
  ChatRateLimitError err(s.Desc, {});
  Fields(s).ForEach("RateLimit", [&](const std::string& value) {
    // Starts each field from a blank limit, so nothing from an earlier "RateLimit" field mixes
    // with this one.
    err.RateLimit = chat1::RateLimit();
    if (base::Error bad = chat1::UnmarshalJSON(value, err.RateLimit)) {
      Warn(base::Format("error parsing chat rate limit: %s", bad));
    }
  });
  // Testing the name covers both a missing field and one that parsed without a name. The error is
  // returned in either case.
  if (err.RateLimit.Name.empty()) Warn("error rate limit information not found");
  return err;
}

base::Error ImportIdentifySummary(const oxbeam1::Status& s) {
  IdentifySummaryError err;
  // Any key other than "username" counts as a problem; its value is kept in order and the key is
  // dropped. With several usernames the last one wins.
  for (const oxbeam1::StringKVPair& field : s.Fields) {
    if (field.Key == "username") {
      err.username = NewNormalizedUsername(field.Value);
    } else {
      err.problems.push_back(field.Value);
    }
  }
  return err;
}

base::Error ImportKeyExists(const oxbeam1::Status& s) {
  KeyExistsError err;
  // The fingerprint travels in the description rather than in a field. If it is empty or does not
  // parse, `Key` keeps its default and the text is not passed on.
  if (!s.Desc.empty()) {
    base::Result<PGPFingerprint> fp = PGPFingerprintFromHex(s.Desc);
    if (fp.ok()) err.Key = *fp;
  }
  return err;
}

base::Error ImportNoMatchingGPGKeys(const oxbeam1::Status& s) {
  const Fields fields(s);
  NoMatchingGPGKeysError err;
  // A repeated field replaces the list and does not extend it. An empty value gives a list holding
  // one empty string, because of how `SplitAtCommas` treats empty text.
  fields.ForEach("fingerprints",
                 [&](const std::string& value) { err.Fingerprints = SplitAtCommas(value); });
  // Presence alone counts, so even a value of "false" sets this.
  err.HasActiveDevice = fields.Has("has_active_device");
  return err;
}

base::Error ImportAccountReset(const oxbeam1::Status& s) {
  const Fields fields(s);
  // Missing or malformed values fall back silently: an unreadable uid becomes the default `UID`,
  // and an absent "e_version" reads as empty text, which `ParseDecimal` rejects, giving 0.
  oxbeam1::UserVersion expected{
      .Uid = oxbeam1::UIDFromString(fields.Last("e_uid")).value_or(oxbeam1::UID()),
      .EldestSeqno = ParseDecimal<oxbeam1::Seqno>(fields.Last("e_version")).value_or(0)};
  return AccountResetError(std::move(expected),
                           ParseDecimal<oxbeam1::Seqno>(fields.Last("r_version")).value_or(0));
}

base::Error ImportAppStatus(const oxbeam1::Status& s) {
  std::map<std::string, std::string> fields;
  // Going into a map, duplicate keys collapse to the last value and the order received is lost; a
  // later export lists the fields sorted by key.
  for (const oxbeam1::StringKVPair& field : s.Fields) fields[field.Key] = field.Value;
  return AppStatusError(s.Code, s.Name, s.Desc, std::move(fields));
}

}  // namespace

base::Error ImportStatusAsError(const std::optional<oxbeam1::Status>& status) {
  // An absent status means no error, just as an explicit `SCOk` does in the overload below.
  if (!status) return {};
  return ImportStatusAsError(*status);
}

base::Error ImportStatusAsError(const oxbeam1::Status& s) {
  const Fields fields(s);
  // The code comes from the peer and may match no enumerator; such values land in `default`. The
  // status name plays no part in the choice.
  switch (static_cast<StatusCode>(s.Code)) {
    case StatusCode::SCOk:
      return {};
    case StatusCode::SCLoginRequired:
      return LoginRequiredError(s.Desc);
    case StatusCode::SCBadSession:
      return BadSessionError(s.Desc);
    case StatusCode::SCBadLoginPassword:
      return PassphraseError(s.Desc);
    case StatusCode::SCNotFound:
      return NotFoundError(s.Desc);
    case StatusCode::SCDeleted:
      return DeletedError(s.Desc);
    case StatusCode::SCGeneric:
      // Counterpart of the exporter's fallback: the text comes back, but the kind of the error
      // that was exported does not.
      return base::NewError(s.Desc);
    case StatusCode::SCExists:
      return ExistsError(s.Desc);
    case StatusCode::SCAlreadyLoggedIn:
      // Kinds built without arguments, here and below, do not take over the received description.
      return LoggedInError();
    case StatusCode::SCCanceled:
      return CanceledError(s.Desc);
    case StatusCode::SCInputCanceled:
      return InputCanceledError();
    case StatusCode::SCReloginRequired:
      return ReloginRequiredError();
    case StatusCode::SCResolutionFailed:
      // "input" is honoured only as the very first field, so whoever builds this status must put
      // it there; `SCIdentifyFailed` reads "assertion" the same way.
      return ResolutionError(fields.FirstIf("input"), s.Desc, 0);
    case StatusCode::SCProfileNotPublic:
      return ProfileNotPublicError(s.Desc);
    case StatusCode::SCIdentifyFailed:
      return IdentifyFailedError(fields.FirstIf("assertion"), s.Desc);
    case StatusCode::SCTrackingBroke:
      return TrackingBrokeError();
    case StatusCode::SCWrongCryptoFormat:
      return WrongCryptoFormatError(fields.Last("wanted"), fields.Last("received"), s.Desc);
    case StatusCode::SCDecryptionError:
      return DecryptionError();
    case StatusCode::SCInvalidAddress:
      return InvalidAddressError(s.Desc);
    case StatusCode::SCNoSession:
      return NoSessionError();
    case StatusCode::SCAccountReset:
      return ImportAccountReset(s);
    case StatusCode::SCBadEmail:
      return BadEmailError(s.Desc);
    case StatusCode::SCBadInvitationCode:
      return BadInvitationCodeError();
    case StatusCode::SCMissingResult:
      return IdentifyDidNotCompleteError();
    case StatusCode::SCKeyNotFound:
      return NoKeyError(s.Desc);
    case StatusCode::SCKeyCorrupted:
      return KeyCorruptedError(s.Desc);
    case StatusCode::SCKeyInUse:
      return ImportKeyExists(s);
    case StatusCode::SCKeyBadGen:
      return KeyGenError(s.Desc);
    case StatusCode::SCKeyNoSecret:
      return NoSecretKeyError();
    case StatusCode::SCKeyNoEldest:
      return NoSigChainError();
    case StatusCode::SCSibkeyAlreadyExists:
      return SibkeyAlreadyExistsError();
    case StatusCode::SCDecryptionKeyNotFound:
      return NoDecryptionKeyError(s.Desc);
    case StatusCode::SCKeyNoPGPEncryption:
      // The flag is the presence of the field, whatever its value; the next case does the same
      // with "pgp".
      return NoPGPEncryptionKeyError(s.Desc, fields.Has("device"));
    case StatusCode::SCKeyNoNaClEncryption:
      return NoNaClEncryptionKeyError(s.Desc, fields.Has("pgp"));
    case StatusCode::SCKeySyncedPGPNotFound:
      return NoSyncedPGPKeyError();
    case StatusCode::SCKeyNoMatchingGPG:
      return ImportNoMatchingGPGKeys(s);
    case StatusCode::SCKeyRevoked:
      return KeyRevokedError(s.Desc);
    case StatusCode::SCDeviceBadName:
      return DeviceBadNameError();
    case StatusCode::SCDeviceNameInUse:
      return DeviceNameInUseError();
    case StatusCode::SCDeviceNotFound:
      return NoDeviceError(s.Desc);
    case StatusCode::SCDeviceMismatch:
      return ReceiverDeviceError(s.Desc);
    case StatusCode::SCDeviceRequired:
      return DeviceRequiredError();
    case StatusCode::SCDevicePrevProvisioned:
      return DeviceAlreadyProvisionedError();
    case StatusCode::SCDeviceNoProvision:
      return ProvisionUnavailableError();
    case StatusCode::SCDeviceProvisionViaDevice:
      return ProvisionViaDeviceRequiredError();
    case StatusCode::SCStreamExists:
      return StreamExistsError();
    case StatusCode::SCStreamNotFound:
      return StreamNotFoundError();
    case StatusCode::SCStreamWrongKind:
      return StreamWrongKindError();
    case StatusCode::SCStreamEOF:
      // Must be the shared value and not a new error with the same text, because
      // `ExportErrorAsStatus` and other comparisons recognise it by identity.
      return base::EndOfStream();
    case StatusCode::SCGenericAPIError:
      return ImportAPIError(s);
    case StatusCode::SCTimeout:
      return TimeoutError();
    case StatusCode::SCSelfNotFound:
      return SelfNotFoundError(s.Desc);
    case StatusCode::SCBadKexPhrase:
      return InvalidKexPhraseError();
    case StatusCode::SCNoUIDelegation:
      return UIDelegationUnavailableError();
    case StatusCode::SCNoUI:
      return NoUIError(s.Desc);
    case StatusCode::SCGPGUnavailable:
      return GPGUnavailableError();
    case StatusCode::SCLoginStateTimeout:
      return ImportLoginStateTimeout(s);
    case StatusCode::SCChatInternal:
      return ChatInternalError();
    case StatusCode::SCChatRateLimit:
      return ImportChatRateLimit(s);
    case StatusCode::SCChatConvExists:
      // An id that does not decode still yields this kind of error, with an empty id and a
      // warning. The other chat cases that use `LastHex` follow the same pattern and differ only
      // in what they log.
      return ChatConvExistsError(chat1::ConversationID(
          LastHex(fields, "ConvID", WarnWith("error parsing ChatConvExistsError"))));
    case StatusCode::SCChatUnknownTLFID:
      return ChatUnknownTLFIDError(chat1::TLFID(
          LastHex(fields, "TlfID", WarnWith("error parsing chat unknown TLF ID error"))));
    case StatusCode::SCChatNotInConv:
      return ChatNotInConvError(
          pellum1::UID(LastHex(fields, "UID", WarnWith("error parsing chat not in conv UID"))));
    case StatusCode::SCChatBadMsg:
      return ChatBadMsgError(s.Desc);
    case StatusCode::SCChatBroadcast:
      return ChatBroadcastError(s.Desc);
    case StatusCode::SCChatAlreadySuperseded:
      return ChatAlreadySupersededError(s.Desc);
    case StatusCode::SCChatAlreadyDeleted:
      return ChatAlreadyDeletedError(s.Desc);
    case StatusCode::SCChatTLFFinalized:
      return ChatTLFFinalizedError(
          chat1::TLFID(LastHex(fields, "TlfID", [](const base::Error& err) {
            Warn(base::Format("error parsing chat tlf finalized TLFID: %s", err));
          })));
    case StatusCode::SCChatCollision:
      return ChatCollisionError();
    case StatusCode::SCIdentifySummaryError:
      return ImportIdentifySummary(s);
    case StatusCode::SCNeedSelfRekey:
      return NeedSelfRekeyError(fields.Last("Tlf"), s.Desc);
    case StatusCode::SCNeedOtherRekey:
      return NeedOtherRekeyError(fields.Last("Tlf"), s.Desc);
    case StatusCode::SCChatMessageCollision:
      return ChatMessageCollisionError(fields.Last("HeaderHash"));
    case StatusCode::SCChatDuplicateMessage:
      // The empty handler means a malformed outbox id is dropped without a log line.
      return ChatDuplicateMessageError(
          chat1::OutboxID(LastHex(fields, "OutboxID", [](const base::Error&) {})));
    case StatusCode::SCChatClientError:
      return ChatClientError(s.Desc);
    case StatusCode::SCChatNotInTeam:
      return ChatNotInTeamError(
          pellum1::UID(LastHex(fields, "UID", WarnWith("error parsing chat not in conv UID"))));
    case StatusCode::SCChatStalePreviousState:
      return ChatStalePreviousStateError();
    default:
      // Keeps the code, name and description as received, so the error can be exported again under
      // the same code. `SCKeyNoActive`, which the exporter gives for the incorrect-key value, has
      // no case above and also arrives here.
      return ImportAppStatus(s);
  }
}

}  // namespace libob
