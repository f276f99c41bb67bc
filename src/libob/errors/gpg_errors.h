// Errors of the external GPG program and of running programs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "libob/errors/exportable_error.h"

namespace libob {

// Has a text but no ToStatus. Where a status is needed, GPGUnavailableError and
// NoMatchingGPGKeysError are the exportable types here.
class GpgError : public base::ErrorBase {
 public:
  GpgError() = default;
  explicit GpgError(std::string m) : M(std::move(m)) {}
  std::string Message() const override;

  std::string M;
};

// A bad line `lineno` in GPG's key listing.
class GpgIndexError : public base::ErrorBase {
 public:
  GpgIndexError() = default;
  // Parameters share the members' names; inside the initializers the parentheses refer to the
  // parameters, so the move takes from the argument.
  GpgIndexError(int lineno, std::string m) : lineno(lineno), m(std::move(m)) {}
  std::string Message() const override;

  int lineno = 0;
  std::string m;
};

// Holds no data; the fixed text doubles as the status description.
class GPGUnavailableError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class NoMatchingGPGKeysError : public ExportableError {
 public:
  NoMatchingGPGKeysError() = default;
  NoMatchingGPGKeysError(std::vector<std::string> fingerprints, bool has_active_device)
      : Fingerprints(std::move(fingerprints)), HasActiveDevice(has_active_device) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // May be empty, in which case Message ends without a fingerprint and the status field is an
  // empty string.
  std::vector<std::string> Fingerprints;
  // Shows up in the status alone; Message does not mention it.
  bool HasActiveDevice = false;
};

// Kept apart from FileExecError so the text can say that the path is a directory; IsExecError
// accepts both.
class DirExecError : public base::ErrorBase {
 public:
  DirExecError() = default;
  explicit DirExecError(std::string path) : Path(std::move(path)) {}
  std::string Message() const override;

  std::string Path;
};

class FileExecError : public base::ErrorBase {
 public:
  FileExecError() = default;
  explicit FileExecError(std::string path) : Path(std::move(path)) {}
  std::string Message() const override;

  std::string Path;
};

// Takes the text of err and drops its type.
GpgError ErrorToGpgError(const base::Error& err);
GpgIndexError ErrorToGpgIndexError(int lineno, const base::Error& err);

// True when `err` says that a program cannot be run.
bool IsExecError(const base::Error& err);

}  // namespace libob
