/*
 * Reads conversation records without changing them. Paired getters hide that the remote record
 * keeps its identity fields under Metadata and the local one under Info, and two lookups scan the
 * largest messages for a type. The rest builds folder names after an account reset: the
 * TLFNameExpanded overloads only pick out a name and finalize info, and ExpandTLFName holds the
 * rule for joining them.
 */
#include "base/format.h"
#include "protocol/chat1/ops.h"

namespace chat1 {
namespace {

base::Error NotFound(MessageType t) {
  return base::NewError("max message not found: " + String(t));
}

}  // namespace

// The remote record's ReaderInfo can be absent, so it is tested before it is read; the local
// record holds its own directly and needs no test.
Time GetMtime(const Conversation& c) { return c.ReaderInfo ? c.ReaderInfo->Mtime : 0; }
Time GetMtime(const ConversationLocal& c) { return c.ReaderInfo.Mtime; }
const ConversationID& GetConvID(const Conversation& c) { return c.Metadata.ConversationID; }
const ConversationID& GetConvID(const ConversationLocal& c) { return c.Info.Id; }
TopicType GetTopicType(const Conversation& c) { return c.Metadata.IdTriple.TopicType; }
TopicType GetTopicType(const ConversationLocal& c) { return c.Info.Triple.TopicType; }
ConversationMembersType GetMembersType(const Conversation& c) { return c.Metadata.MembersType; }
ConversationMembersType GetMembersType(const ConversationLocal& c) { return c.Info.MembersType; }

// The reference points into `c`, as GetConvID's does, so it must not be kept longer than the
// record.
const std::optional<ConversationFinalizeInfo>& GetFinalizeInfo(const Conversation& c) {
  return c.Metadata.FinalizeInfo;
}

const std::optional<ConversationFinalizeInfo>& GetFinalizeInfo(const ConversationLocal& c) {
  return c.Info.FinalizeInfo;
}

base::Result<MessageSummary> GetMaxMessage(const Conversation& c, MessageType t) {
  for (const MessageSummary& s : c.MaxMsgSummaries) {
    if (s.MessageType == t) return s;
  }
  return {MessageSummary{}, NotFound(t)};
}

base::Result<MessageUnboxed> GetMaxMessage(const ConversationLocal& c, MessageType t) {
  for (const MessageUnboxed& m : c.MaxMessages) {
    // The type is worked out from the message's state, and a message whose case is missing counts
    // as NONE, so a search for NONE can match one.
    if (GetMessageType(m) == t) return m;
  }
  return {MessageUnboxed{}, NotFound(t)};
}

bool Includes(const Conversation& c, const UID& uid) {
  for (const UID& member : c.Metadata.ActiveList) {
    if (member.Eq(uid)) return true;
  }
  return false;
}

std::string ExpandTLFName(std::string_view name, const std::optional<ConversationFinalizeInfo>& info) {
  if (!info || info->ResetFull.empty()) return std::string(name);
  // Already expanded: expanding twice adds nothing.
  if (name.find(" account reset ") != std::string_view::npos) return std::string(name);
  // The check above knows an expanded name only by the words " account reset ", so a second call
  // adds nothing only if ResetFull contains them.
  return std::string(name) + " " + info->ResetFull;
}

std::string TLFNameExpanded(const ConversationInfoLocal& info) {
  return ExpandTLFName(info.TlfName, info.FinalizeInfo);
}

std::string TLFNameExpanded(const MessageClientHeader& h, const std::optional<ConversationFinalizeInfo>& info) {
  return ExpandTLFName(h.TlfName, info);
}

std::string TLFNameExpanded(const MessageClientHeaderVerified& h,
                            const std::optional<ConversationFinalizeInfo>& info) {
  return ExpandTLFName(h.TlfName, info);
}

std::string TLFNameExpanded(const MessageSummary& s, const std::optional<ConversationFinalizeInfo>& info) {
  return ExpandTLFName(s.TlfName, info);
}

std::string TLFNameExpandedSummary(const ConversationInfoLocal& info) {
  // Only the presence of the info counts here, and the suffix comes from ResetUser and ResetDate,
  // not ResetFull: "a,b" with user "b" and date "d" gives "a,b (before b account reset d)".
  if (!info.FinalizeInfo) return info.TlfName;
  return info.TlfName + " " + BeforeSummary(*info.FinalizeInfo);
}

std::string BeforeSummary(const ConversationFinalizeInfo& info) {
  return base::Format("(before %s account reset %s)", info.ResetUser, info.ResetDate);
}

}  // namespace chat1
