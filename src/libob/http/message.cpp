/*
 * Implements header fields as a plain list searched linearly, and a response body that is a string
 * with a read position and a closed flag. Reading moves the position, and closing only sets the
 * flag.
 */
#include "libob/http/message.h"

#include <algorithm>
#include <cctype>

#include "base/result.h"

namespace libob {
namespace {

// Names of different lengths are unequal, because both ranges are given with their ends.
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

void Headers::Set(std::string_view name, std::string_view value) {
  // The new field goes to the end of the list, not to the old one's place. The name and value must
  // not view this object's own fields, since Del erases them first.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return SameName(f.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (SameName(n, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return SameName(f.first, name); });
}

base::Result<std::string> ResponseBody::ReadAll() {
  if (closed_) return base::NewError("http: read on closed response body");
  // A second call before the close gives an empty string, not an error.
  std::string out(Unread());
  read_ = data_.size();
  return out;
}

base::Error ResponseBody::Close() {
  if (closed_) return base::NewError("http: response body closed already");
  closed_ = true;
  return {};
}

base::Error DiscardAndCloseBody(Response* resp) {
  if (resp == nullptr || resp->Body == nullptr) return base::NewError("nothing to discard: no response");
  (void)resp->Body->ReadAll();  // read errors do not matter; the close's does
  // For a body closed earlier this returns the "closed already" error.
  return resp->Body->Close();
}

}  // namespace libob
