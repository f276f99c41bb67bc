// Importing statuses that a peer made up: the input is a 16-bit code (little
// endian, signed), then NUL-separated texts: the description, the name, and
// key/value pairs of fields. The imported error must state its message, and
// exporting and importing it again must give an error of the same kind, or a
// plain error with the same message for a kind without a status.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "libob/errors/exportable_error.h"
#include "libob/rpc_exim/export_status.h"
#include "libob/rpc_exim/import_status.h"
#include "libob/rpc_exim/status_log.h"

namespace {

class QuietLog : public libob::StatusLog {
 public:
  std::string RunMode() const override { return "devel"; }
  void Warning(const std::string&) override {}
};

std::vector<std::string> SplitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t nul; (nul = text.find('\0', start)) != std::string_view::npos; start = nul + 1) {
    parts.emplace_back(text.substr(start, nul - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

bool SameKind(const base::Error& a, const base::Error& b) {
  if (!a || !b) return !a && !b;
  return typeid(*a.get()) == typeid(*b.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (libob::SetStatusLog(std::make_shared<QuietLog>()), true);
  (void)quiet;
  if (size < 2) return 0;
  oxbeam1::Status status;
  status.Code = static_cast<int16_t>(data[0] | (data[1] << 8));
  const std::vector<std::string> texts =
      SplitAtNul(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  status.Desc = texts[0];
  if (texts.size() > 1) status.Name = texts[1];
  for (size_t i = 2; i + 1 < texts.size(); i += 2) {
    status.Fields.push_back(oxbeam1::StringKVPair{.Key = texts[i], .Value = texts[i + 1]});
  }

  const base::Error err = libob::ImportStatusAsError(status);
  if (!err) return 0;
  (void)err.Message();
  const base::Error again = libob::ImportStatusAsError(libob::ExportErrorAsStatus(err));
  // An imported kind without a status of its own goes out as a generic status
  // and comes back as a plain error with its message.
  const bool has_status = dynamic_cast<const libob::ExportableError*>(err.get()) != nullptr ||
                          err == base::EndOfStream();
  const bool ok = has_status ? SameKind(err, again)
                             : base::isType<base::TextError>(again) &&
                                   again.Message() == err.Message();
  if (!ok) {
    std::fprintf(stderr, "code %d came back as another kind: %s\n", status.Code,
                 again ? again.Message().c_str() : "no error");
    std::abort();
  }
  return 0;
}
