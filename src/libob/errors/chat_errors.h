// Errors that the chat protocols report. They arrive from the service as
// statuses and are rebuilt here so that callers can test them by type.
#pragma once

#include <string>
#include <utility>

#include "libob/errors/exportable_error.h"
#include "protocol/chat1/common.h"
#include "protocol/chat1/ids.h"
#include "protocol/chat1/outbox_error_type.h"
#include "protocol/pellum1/uid.h"

namespace libob {

// Carries no data, so the implicit default constructor is enough and all instances give the same
// message and status.
class ChatInternalError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class ChatRateLimitError : public ExportableError {
 public:
  // Has to be declared because the constructor below suppresses the implicit one. It allows an
  // error to be created empty and its public fields to be filled in afterwards.
  ChatRateLimitError() = default;
  // Arguments are taken by value and moved, so a caller that passes a temporary avoids a copy.
  ChatRateLimitError(std::string msg, chat1::RateLimit rate_limit)
      : Msg(std::move(msg)), RateLimit(std::move(rate_limit)) {}
  // Returns the stored text unchanged, so a default-constructed error has an empty message.
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
  chat1::RateLimit RateLimit;
};

class ChatConvExistsError : public ExportableError {
 public:
  ChatConvExistsError() = default;
  // Explicit, so that a bare conversation ID is never converted into an error by accident.
  explicit ChatConvExistsError(chat1::ConversationID conv_id) : ConvID(std::move(conv_id)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  chat1::ConversationID ConvID;
};

class ChatUnknownTLFIDError : public ExportableError {
 public:
  ChatUnknownTLFIDError() = default;
  explicit ChatUnknownTLFIDError(chat1::TLFID tlf_id) : TlfID(std::move(tlf_id)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // Also sent as the status field "TlfID", next to its appearance in the message.
  chat1::TLFID TlfID;
};

class ChatNotInConvError : public ExportableError {
 public:
  ChatNotInConvError() = default;
  explicit ChatNotInConvError(pellum1::UID uid) : UID(std::move(uid)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
  // Not marked override, unlike Message and ToStatus, so call it on the concrete type rather than
  // count on reaching it through ExportableError.
  std::pair<chat1::OutboxErrorType, bool> IsImmediateFail() const;

  // This is the UID type of pellum1, not the oxbeam1::UID that the user configuration uses.
  pellum1::UID UID;
};

class ChatBadMsgError : public ExportableError {
 public:
  ChatBadMsgError() = default;
  explicit ChatBadMsgError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

class ChatBroadcastError : public ExportableError {
 public:
  ChatBroadcastError() = default;
  explicit ChatBroadcastError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

class ChatAlreadySupersededError : public ExportableError {
 public:
  ChatAlreadySupersededError() = default;
  explicit ChatAlreadySupersededError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

class ChatAlreadyDeletedError : public ExportableError {
 public:
  ChatAlreadyDeletedError() = default;
  explicit ChatAlreadyDeletedError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
};

// Holds the same data as ChatUnknownTLFIDError; the class, the message and the status code are
// what tell the two apart.
class ChatTLFFinalizedError : public ExportableError {
 public:
  ChatTLFFinalizedError() = default;
  explicit ChatTLFFinalizedError(chat1::TLFID tlf_id) : TlfID(std::move(tlf_id)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  chat1::TLFID TlfID;
};

class ChatCollisionError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

// Differs from ChatCollisionError, which is about conversation IDs and carries no data; this one
// names the hash of the message that already exists.
class ChatMessageCollisionError : public ExportableError {
 public:
  ChatMessageCollisionError() = default;
  explicit ChatMessageCollisionError(std::string header_hash)
      : HeaderHash(std::move(header_hash)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  std::string HeaderHash;
};

class ChatDuplicateMessageError : public ExportableError {
 public:
  ChatDuplicateMessageError() = default;
  explicit ChatDuplicateMessageError(chat1::OutboxID outbox_id) : OutboxID(std::move(outbox_id)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // Identifies the send that was repeated, so a handler can find its outbox entry without reading
  // the message text.
  chat1::OutboxID OutboxID;
};

class ChatClientError : public ExportableError {
 public:
  ChatClientError() = default;
  explicit ChatClientError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  // Holds only the detail. Message() puts a fixed prefix before it, so do not include that prefix
  // when constructing the error.
  std::string Msg;
};

// Mirrors ChatNotInConvError in its data and its IsImmediateFail answer, but has its own type and
// status code so that handlers can tell a team from a conversation.
class ChatNotInTeamError : public ExportableError {
 public:
  ChatNotInTeamError() = default;
  explicit ChatNotInTeamError(pellum1::UID uid) : UID(std::move(uid)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
  std::pair<chat1::OutboxErrorType, bool> IsImmediateFail() const;

  pellum1::UID UID;
};

// Has no fields to say which state was stale, so a handler has to know that from the call that
// failed.
class ChatStalePreviousStateError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

}  // namespace libob
