// HTTP requests and responses as the client library builds and reads them.
// A response's body is read in full before the response is handed out; the
// body object only tracks what its reader has taken and whether it is closed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "libob/http/url.h"

namespace libob {

// Header fields in the order they were added; names compare without regard
// to case.
class Headers {
 public:
  // Replaces every field of the name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // The first value of the name; empty when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string Method;
  URL Url;
  Headers Header;
  std::string Body;
};

class ResponseBody {
 public:
  explicit ResponseBody(std::string data) : data_(std::move(data)) {}
  // The rest of the body; an error once the body is closed.
  base::Result<std::string> ReadAll();
  // Everything not yet read, without taking it.
  std::string_view Unread() const { return std::string_view(data_).substr(read_); }
  void Skip(size_t n) { read_ += std::min(n, data_.size() - read_); }
  // The first close succeeds; later ones say the body is closed already.
  base::Error Close();
  bool closed() const { return closed_; }

 private:
  std::string data_;
  size_t read_ = 0;
  bool closed_ = false;
};

struct Response {
  int StatusCode = 0;
  std::string Status;  // "200 OK": the code, a blank and the reason phrase
  Headers Header;
  std::unique_ptr<ResponseBody> Body;
};

// Reads and drops what is left of the body and closes it; the close's error.
// Without a response, an error that says there is nothing to discard.
base::Error DiscardAndCloseBody(Response* resp);

}  // namespace libob
