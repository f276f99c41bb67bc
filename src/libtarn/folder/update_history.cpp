/*
 * Writes a folder's history as JSON by appending to one string. EncodeUpdateHistoryJSON opens the
 * outer object, and EncodeUpdate and EncodeOp append their nested objects to the end of the same
 * string. Text therefore has to be produced strictly in output order. An error on any level stops
 * the whole encoding, and the partial string is dropped.
 */
#include "libtarn/folder/update_history.h"

#include <string_view>

#include "jsonw/codec.h"
#include "jsonw/value.h"

namespace libtarn {
namespace {

// Writes one object whose members keep the order they are added in; the
// values are escaped by the JSON writer.
class orderedObject {
 public:
  // Construction already writes the brace, so a nested object may be created only once its key or
  // separating comma is in the string.
  explicit orderedObject(std::string& out) : out_(out) { out_ += '{'; }
  base::Error Text(std::string_view key, const std::string& value) { return Raw(key, jsonw::Value(value)); }
  base::Error Raw(std::string_view key, const jsonw::Value& value) {
    // The value is encoded before the key is written, so a failing value leaves no key without a
    // value.
    base::Result<std::string> text = jsonw::Encode(value);
    if (!text.ok()) return text.error();
    Key(key);
    out_ += *text;
    return {};
  }
  // The caller writes the value. Keys are our own plain names.
  void Key(std::string_view key) {
    // The comma goes before each member but the first: two members give {"Op":...,"Refs":... with
    // none trailing.
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  // Has to be called explicitly, as no destructor writes the brace; the early error returns skip
  // it.
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

jsonw::Value Texts(const std::vector<std::string>& texts) {
  jsonw::Array a;
  for (const std::string& t : texts) a.push_back(jsonw::Value(t));
  return jsonw::Value(std::make_shared<jsonw::Array>(std::move(a)));
}

// Keys in byte order, as the writer puts them.
jsonw::Value TextMap(const std::map<std::string, std::string>& m) {
  jsonw::Object o;
  for (const auto& [k, v] : m) o.emplace(k, jsonw::Value(v));
  return jsonw::Value(std::make_shared<jsonw::Object>(std::move(o)));
}

base::Error EncodeOp(const OpSummary& op, std::string& out) {
  orderedObject o(out);
  TARN_RETURN_IF_ERROR(o.Text("Op", op.Op));
  TARN_RETURN_IF_ERROR(o.Raw("Refs", Texts(op.Refs)));
  TARN_RETURN_IF_ERROR(o.Raw("Unrefs", Texts(op.Unrefs)));
  TARN_RETURN_IF_ERROR(o.Raw("Updates", TextMap(op.Updates)));
  o.Close();
  return {};
}

base::Error EncodeUpdate(const UpdateSummary& u, std::string& out) {
  orderedObject o(out);
  TARN_RETURN_IF_ERROR(o.Raw("Revision", jsonw::Value(u.Revision)));
  TARN_RETURN_IF_ERROR(o.Text("Date", u.Date.String()));
  TARN_RETURN_IF_ERROR(o.Text("Writer", u.Writer));
  TARN_RETURN_IF_ERROR(o.Raw("LiveBytes", jsonw::Value(u.LiveBytes)));
  o.Key("Ops");
  // Key ended the string with the colon, so the array is written straight into `out`; no ops gives
  // [].
  out += '[';
  for (size_t i = 0; i < u.Ops.size(); ++i) {
    if (i > 0) out += ',';
    TARN_RETURN_IF_ERROR(EncodeOp(u.Ops[i], out));
  }
  out += ']';
  o.Close();
  return {};
}

}  // namespace

base::Result<std::string> EncodeUpdateHistoryJSON(const TLFUpdateHistory& history) {
  std::string out;
  orderedObject o(out);
  TARN_RETURN_IF_ERROR(o.Text("ID", history.ID));
  TARN_RETURN_IF_ERROR(o.Text("Name", history.Name));
  o.Key("Updates");
  out += '[';
  for (size_t i = 0; i < history.Updates.size(); ++i) {
    if (i > 0) out += ',';
    TARN_RETURN_IF_ERROR(EncodeUpdate(history.Updates[i], out));
  }
  out += ']';
  o.Close();
  return out;
}

}  // namespace libtarn
