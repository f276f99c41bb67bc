// Handle extensions: the marks that make a folder a conflict copy or a folder
// finalized by an account reset, and their text form at the end of a folder's
// name, such as " (conflicted copy 2017-05-04 #2)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libob/username/normalized_username.h"

namespace tlf {

// The user name of an extension, written by the codec as its text.
class ExtensionUsername : public libob::NormalizedUsername {
 public:
  ExtensionUsername() = default;
  ExtensionUsername(const libob::NormalizedUsername& name) : NormalizedUsername(name) {}  // NOLINT: implicit

  base::Result<std::string> MarshalText() const { return String(); }
  // The text is normalized on the way in, as every user name is.
  base::Error UnmarshalText(std::string_view text);
};

enum class HandleExtensionType : int32_t {
  HandleExtensionConflict = 0,
  HandleExtensionFinalized = 1,
  // Only ever a parse result.
  HandleExtensionUnknown = 2,
};
using enum HandleExtensionType;

// "conflicted copy"; "files before %saccount reset" with the user name and a
// blank (or nothing for no name); "<unknown extension type>" for any other.
std::string String(HandleExtensionType t, const libob::NormalizedUsername& username);

struct HandleExtension {
  // UTC midnight of the extension's day, in seconds since 1970.
  int64_t Date = 0;
  // 1 prints no number; 2 and up print " #" and the number.
  uint16_t Number = 0;
  HandleExtensionType Type = HandleExtensionConflict;
  // For a finalized extension, the user named in its text; may be empty.
  ExtensionUsername Username;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(HandleExtension,
      TARN_CODEC_FIELD(Date, "date"),
      TARN_CODEC_FIELD(Number, "num"),
      TARN_CODEC_FIELD(Type, "type"),
      TARN_CODEC_FIELD(Username, "un", codec::kOmitEmpty | codec::kOmitEmptyCheckStruct),
      TARN_CODEC_EMBED(unknown));

  // "(%s %s%s)": the type's text, the date as YYYY-MM-DD, " #n" for n > 1.
  std::string String() const;

  friend bool operator==(const HandleExtension&, const HandleExtension&) = default;
};

// Conflict before finalized.
using HandleExtensionList = std::vector<HandleExtension>;
void Sort(HandleExtensionList& list);
// Copies of the last conflict and the last finalized extension of the list.
std::pair<std::optional<HandleExtension>, std::optional<HandleExtension>> Splat(const HandleExtensionList& list);
// A blank and the text of each extension, in list order.
std::string Suffix(const HandleExtensionList& list);

// An extension of the UTC day of `now`; number 0 gives
// errHandleExtensionInvalidNumber.
base::Result<HandleExtension> NewHandleExtension(HandleExtensionType type, uint16_t number,
                                                 const libob::NormalizedUsername& username, base::Time now);

// The extensions in a folder name's suffix: up to two, of different types.
base::Result<HandleExtensionList> ParseHandleExtensionSuffix(std::string_view text);

const base::Error& errHandleExtensionInvalidString();
const base::Error& errHandleExtensionInvalidNumber();

// A folder's extension is not the one that was expected.
class HandleExtensionMismatchError : public base::ErrorBase {
 public:
  HandleExtensionMismatchError(HandleExtension expected, std::optional<HandleExtension> actual)
      : Expected(std::move(expected)), Actual(std::move(actual)) {}
  std::string Message() const override;

  HandleExtension Expected;
  std::optional<HandleExtension> Actual;
};

}  // namespace tlf
