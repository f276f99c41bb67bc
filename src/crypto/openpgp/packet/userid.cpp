/*
 * Reads and writes user ID and user attribute packets, and converts between a user ID's text and
 * its name, comment and email. The text in Id is what counts on the wire: parse fills Id and
 * derives the three parts from it, while Serialize writes Id alone, so a later change to a part is
 * not written. NewUserId goes the other way and builds Id from the parts. Both the check of the
 * parts and the split walk the text by code point through ForEachRune.
 */
#include "crypto/openpgp/packet/userid.h"

#include "base/utf8.h"
#include "crypto/openpgp/packet/framing.h"

namespace packet {
namespace {

constexpr uint8_t kUserAttrImageSubpacket = 1;

std::string_view Trim(std::string_view s) {
  const char* spaces = " \t\n\r\v\f";
  const size_t start = s.find_first_not_of(spaces);
  if (start == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(spaces);
  return s.substr(start, end - start + 1);
}

// Calls visit(offset, code point) for each code point; an invalid byte is a
// code point of its own (−1).
template <typename Visit>
void ForEachRune(std::string_view s, Visit visit) {
  size_t i = 0;
  while (i < s.size()) {
    size_t width = 1;
    const int32_t r = base::DecodeRune(s.substr(i), &width);
    visit(i, r);
    i += width;
  }
}

}  // namespace

bool hasInvalidCharacters(std::string_view s) {
  bool invalid = false;
  ForEachRune(s, [&invalid](size_t, int32_t r) {
    if (r == '(' || r == ')' || r == '<' || r == '>' || r == 0) invalid = true;
  });
  return invalid;
}

// A space goes in only between parts, so an empty name and comment with the email a@b give
// "<a@b>". Three empty parts give an empty Id, not null.
std::shared_ptr<UserId> NewUserId(std::string_view name, std::string_view comment,
                                  std::string_view email) {
  if (hasInvalidCharacters(name) || hasInvalidCharacters(comment) ||
      hasInvalidCharacters(email)) {
    return nullptr;
  }
  auto uid = std::make_shared<UserId>();
  uid->Name = name;
  uid->Comment = comment;
  uid->Email = email;
  uid->Id = name;
  if (!comment.empty()) {
    if (!uid->Id.empty()) uid->Id += " ";
    uid->Id += "(";
    uid->Id += comment;
    uid->Id += ")";
  }
  if (!email.empty()) {
    if (!uid->Id.empty()) uid->Id += " ";
    uid->Id += "<";
    uid->Id += email;
    uid->Id += ">";
  }
  return uid;
}

UserIdParts parseUserId(std::string_view id) {
  enum { kStart, kName, kCommentStart, kComment, kAfterComment, kEmailStart, kEmail, kDone };
  int state = kStart;
  size_t name_start = 0, name_end = 0, comment_start = 0, comment_end = 0, email_start = 0,
         email_end = 0;
  // A code point may pass through two states: a start state records the offset and continues with
  // the same code point, so that "()" closes at once as an empty comment. In "Ann (work) <a@b>"
  // the name spans 0 to 4, the comment 5 to 9 and the email 12 to 15, and Trim takes the space off
  // the name.
  ForEachRune(id, [&](size_t offset, int32_t r) {
    while (true) {
      switch (state) {
        case kStart:
          name_start = offset;
          state = kName;
          continue;  // the same code point in state 1
        case kName:
          if (r == '(') {
            name_end = offset;
            state = kCommentStart;
          } else if (r == '<') {
            name_end = offset;
            state = kEmailStart;
          }
          return;
        case kCommentStart:
          comment_start = offset;
          state = kComment;
          continue;
        case kComment:
          if (r == ')') {
            comment_end = offset;
            state = kAfterComment;
          }
          return;
        case kAfterComment:
          if (r == '<') state = kEmailStart;
          return;
        case kEmailStart:
          email_start = offset;
          state = kEmail;
          continue;
        case kEmail:
          if (r == '>') {
            email_end = offset;
            state = kDone;
          }
          return;
        default:
          return;
      }
    }
  });
  // A part still open when the text ends runs to the end: "Ann <a@b" still yields the email a@b.
  switch (state) {
    case kName: name_end = id.size(); break;
    case kComment: comment_end = id.size(); break;
    case kEmail: email_end = id.size(); break;
    default: break;
  }
  // Parts that were not reached keep 0 for both offsets and come out empty.
  auto span = [&id](size_t start, size_t end) {
    return end > start ? std::string(Trim(id.substr(start, end - start))) : std::string();
  };
  return UserIdParts{span(name_start, name_end), span(comment_start, comment_end),
                     span(email_start, email_end)};
}

base::Error UserId::parse(const streams::ReaderPtr& body) {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, streams::ReadAll(*body));
  Id = bytes.str();
  UserIdParts parts = parseUserId(Id);
  Name = std::move(parts.name);
  Comment = std::move(parts.comment);
  Email = std::move(parts.email);
  return {};
}

base::Error UserId::Serialize(streams::Writer& w) const {
  TARN_RETURN_IF_ERROR(serializeHeader(w, 13, static_cast<int64_t>(Id.size())));
  return w.Write(Id);
}

base::Error UserAttribute::parse(const streams::ReaderPtr& body) {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, streams::ReadAll(*body));
  base::Result<std::vector<OpaqueSubpacket>> subpackets = OpaqueSubpackets(bytes);
  // A body that does not split into subpackets leaves Contents as it was.
  if (subpackets.has_value()) Contents = std::move(subpackets).value();
  return subpackets.error();
}

base::Error UserAttribute::Serialize(streams::Writer& w) const {
  // The header carries the body length, so the subpackets are written to a buffer first.
  streams::BufferWriter buf;
  for (const OpaqueSubpacket& sp : Contents) TARN_RETURN_IF_ERROR(sp.Serialize(buf));
  TARN_RETURN_IF_ERROR(serializeHeader(w, 17, static_cast<int64_t>(buf.bytes().size())));
  return w.Write(buf.bytes());
}

std::vector<base::Bytes> UserAttribute::ImageData() const {
  std::vector<base::Bytes> out;
  for (const OpaqueSubpacket& sp : Contents) {
    // Contents of 20 bytes give 4 bytes of data; 16 bytes or fewer have nothing after the header
    // and give no entry.
    if (sp.SubType == kUserAttrImageSubpacket && sp.Contents.size() > 16) {
      out.emplace_back(sp.Contents.begin() + 16, sp.Contents.end());
    }
  }
  return out;
}

}  // namespace packet
