#include "protocol/oxbeam1/status_text.h"

#include "base/format.h"

namespace oxbeam1 {

std::string Error(const Status& s) {
  if (s.Code == 0) return std::string();
  return base::Format("%s (%s/%d)", s.Desc, s.Name, s.Code);
}

base::Error ToError(const Status& s) {
  if (s.Code == 0) return base::Error();
  return base::NewError(Error(s));
}

}  // namespace oxbeam1
