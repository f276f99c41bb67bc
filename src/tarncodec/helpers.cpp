/*
 * Compares, stores and loads records by way of their encoded bytes, passing the first error back
 * to the caller.
 */
#include "tarncodec/helpers.h"

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/path.h"
#include "ioutil/write_file.h"

namespace tarncodec {

base::Result<bool> Equal(const Codec& c, codec::ValueRef x, codec::ValueRef y) {
  base::Result<base::Bytes> xb = c.Encode(x);
  if (!xb.ok()) return {false, xb.error()};
  base::Result<base::Bytes> yb = c.Encode(y);
  if (!yb.ok()) return {false, yb.error()};
  return xb->view() == yb->view();
}

base::Error SerializeToFile(const Codec& c, codec::ValueRef value, std::string_view path) {
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(ioutil::Dir(path), 0700));
  // Encoded in full before the file is touched, so a failed encoding leaves an existing file as it
  // was, though the directory may already have been made.
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, c.Encode(value));
  return ioutil::WriteSerializedFile(path, bytes, 0600);
}

base::Error SerializeToFileIfNotExist(const Codec& c, codec::ValueRef value, std::string_view path) {
  base::Result<bool> exists = ioutil::Exists(path);
  // An error that itself says the file exists counts as a yes; any other ends the call.
  if (!exists.ok() && ioutil::IsExist(exists.error())) return {};
  TARN_RETURN_IF_ERROR(exists.error());
  if (*exists) return {};
  return SerializeToFile(c, value, path);
}

base::Error DeserializeFromFile(const Codec& c, std::string_view path, codec::TargetRef value) {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, ioutil::ReadFile(path));
  return c.Decode(bytes, value);
}

}  // namespace tarncodec
