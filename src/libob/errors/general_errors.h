// General errors of the client library: the server API and the network under
// it, records that are missing, deleted or already there, configuration and the
// local database, internal failures.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "libob/errors/exportable_error.h"

namespace libob {

// A call of the server API failed; Code is the HTTP or API status.
class APIError : public ExportableError {
 public:
  APIError() = default;
  APIError(std::string msg, int code) : Msg(std::move(msg)), Code(code) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
  int Code = 0;
};

// The network under an API call failed.
class APINetError : public ExportableError {
 public:
  APINetError() = default;
  explicit APINetError(base::Error err) : err(std::move(err)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  base::Error err;
};

class TorSessionRequiredError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class TimeoutError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class InternalError : public base::ErrorBase {
 public:
  InternalError() = default;
  explicit InternalError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

class NotFoundError : public ExportableError {
 public:
  NotFoundError() = default;
  explicit NotFoundError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

class DeletedError : public ExportableError {
 public:
  DeletedError() = default;
  explicit DeletedError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

class ExistsError : public ExportableError {
 public:
  ExistsError() = default;
  explicit ExistsError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

class InvalidAddressError : public ExportableError {
 public:
  InvalidAddressError() = default;
  explicit InvalidAddressError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

// A packet of kind T did not decode.
class UnmarshalError : public base::ErrorBase {
 public:
  UnmarshalError() = default;
  explicit UnmarshalError(std::string t) : T(std::move(t)) {}
  std::string Message() const override;

  std::string T;
};

// A bad configuration file `fn`.
class ConfigError : public base::ErrorBase {
 public:
  ConfigError() = default;
  ConfigError(std::string fn, std::string msg) : fn(std::move(fn)), msg(std::move(msg)) {}
  std::string Message() const override;

  std::string fn;
  std::string msg;
};

class NoUserConfigError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class NoConfigWriterError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class LevelDBOpenClosedError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

}  // namespace libob
