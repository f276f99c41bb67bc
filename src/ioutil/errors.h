// Errors of local file operations. A failed system call gives a PathError (or a
// LinkError for two paths) around the SystemError of its errno, so the errno
// stays testable through any wrapping.
#pragma once

#include <string>

#include "base/error.h"

namespace ioutil {

// One errno value.
class SystemError : public base::ErrorBase {
 public:
  explicit SystemError(int code) : code_(code) {}
  std::string Message() const override;
  int code() const { return code_; }

 private:
  int code_;
};

// "op path: cause", the failure of an operation on one path.
class PathError : public base::ErrorBase {
 public:
  PathError(std::string op, std::string path, int code)
      : op_(std::move(op)), path_(std::move(path)), err_(SystemError(code)) {}
  std::string Message() const override { return op_ + " " + path_ + ": " + err_.Message(); }
  const base::Error* Cause() const override { return &err_; }
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }

 private:
  std::string op_;
  std::string path_;
  base::Error err_;
};

// "exec: "name": reason": a program that could not be found or is not one.
class ExecError : public base::ErrorBase {
 public:
  ExecError(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}
  std::string Message() const override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string reason_;
};

// "op old new: cause", the failure of an operation on two paths.
class LinkError : public base::ErrorBase {
 public:
  LinkError(std::string op, std::string old_path, std::string new_path, int code)
      : op_(std::move(op)), old_(std::move(old_path)), new_(std::move(new_path)), err_(SystemError(code)) {}
  std::string Message() const override { return op_ + " " + old_ + " " + new_ + ": " + err_.Message(); }
  const base::Error* Cause() const override { return &err_; }

 private:
  std::string op_;
  std::string old_;
  std::string new_;
  base::Error err_;
};

// A write wrote fewer bytes than it was given.
class ShortWriteError : public base::ErrorBase {
 public:
  std::string Message() const override { return "short write"; }
};

// Whether the error, looked at through its wrapping, says that the file already
// exists or that a directory is not empty. False for no error.
bool IsExist(const base::Error& err);

// Whether the error, looked at through its wrapping, says that the file does
// not exist. False for no error.
bool IsNotExist(const base::Error& err);

// Whether the error, looked at through its wrapping, is a shortage that a
// later try may not meet (memory, file descriptors, disk space, a busy or
// interrupted call), not something wrong with what is on disk.
bool IsTransient(const base::Error& err);

}  // namespace ioutil
