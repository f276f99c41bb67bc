#include "libob/gpg/gpg_index.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <set>
#include <utility>

#include "base/format.h"
#include "libob/errors/gpg_errors.h"
#include "libob/util/text.h"

namespace libob {
namespace {

// A listing line longer than this is refused rather than held.
constexpr size_t kMaxLine = 1 << 20;
// Dates from year 1 to year 9999, the range the time type and its texts take.
constexpr int64_t kFirstDate = -62135596800;
constexpr int64_t kLastDate = 253402300799;

base::Error IndexError(int lineno, std::string message) {
  return base::Error(std::make_shared<GpgIndexError>(lineno, std::move(message)));
}

template <typename T>
base::Result<T> Decimal(std::string_view s) {
  T n{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return base::Errorf("invalid number %q", s);
  return n;
}

// Empty: 0; a decimal integer: seconds since 1970; else year-month-day as
// midnight UTC.
base::Result<int64_t> Date(std::string_view s) {
  if (s.empty()) return int64_t{0};
  if (base::Result<int64_t> seconds = Decimal<int64_t>(s); seconds.ok()) {
    if (*seconds >= kFirstDate && *seconds <= kLastDate) return seconds;
    return base::Errorf("invalid date %q: out of range", s);
  }
  bool shaped = s.size() == 10;
  for (size_t i = 0; shaped && i < s.size(); ++i) {
    shaped = (i == 4 || i == 7) ? s[i] == '-' : std::isdigit(static_cast<unsigned char>(s[i])) != 0;
  }
  if (shaped) {
    using namespace std::chrono;
    const year_month_day ymd{year(*Decimal<int>(s.substr(0, 4))), month(*Decimal<unsigned>(s.substr(5, 2))),
                             day(*Decimal<unsigned>(s.substr(8, 2)))};
    if (ymd.ok()) return static_cast<int64_t>(sys_days(ymd).time_since_epoch().count()) * 86400;
  }
  return base::Errorf("invalid date %q: want seconds since 1970 or year-month-day", s);
}

std::string DateString(int64_t unix) {
  const base::CivilTime c = base::Time::FromUnix(unix).Local().Civil();
  return base::Format("%04d-%02d-%02d", c.year, c.month, c.day);
}

// Reads the listing line by line, with one line of look-ahead. A last line
// without a line end is not used.
class GpgIndexParser : public Contextified {
 public:
  GpgIndexParser(GlobalContext* g, ByteSource& src) : Contextified(g), src_(src) {}

  std::shared_ptr<GpgKeyIndex> Parse(base::Error& err) {
    auto index = std::make_shared<GpgKeyIndex>();
    while (!err && !eof_) {
      base::Result<GpgPrimaryKeyPtr> key = ParseElement();
      if (!key.ok()) {
        err = key.error();
      } else if (*key) {
        index->PushElement(*key);
      }
    }
    index->Sort();
    return index;
  }

  Warnings& warnings() { return warnings_; }

 private:
  // A key, or none for a line outside any key.
  base::Result<GpgPrimaryKeyPtr> ParseElement() {
    TARN_ASSIGN_OR_RETURN(std::optional<GpgIndexLine> line, GetLine());
    if (!line || !line->IsNewKey()) return GpgPrimaryKeyPtr();
    return ParseKey(*line);
  }

  base::Result<GpgPrimaryKeyPtr> ParseKey(const GpgIndexLine& first) {
    auto key = std::make_shared<GpgPrimaryKey>(GStrict());
    TARN_RETURN_IF_ERROR(key->Parse(first));
    for (;;) {
      TARN_ASSIGN_OR_RETURN(std::optional<GpgIndexLine> line, GetLine());
      if (!line) return key;
      if (line->IsNewKey()) {
        putback_ = std::move(line);
        return key;
      }
      if (base::Error err = key->AddLine(*line)) warnings_.Push(ErrorToWarning(err));
    }
  }

  base::Result<std::optional<GpgIndexLine>> GetLine() {
    if (putback_) return std::exchange(putback_, std::nullopt);
    for (;;) {
      if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return std::optional<GpgIndexLine>(ParseLine(text, ++lineno_));
      }
      if (eof_) return std::optional<GpgIndexLine>();
      if (buffer_.size() > kMaxLine) return IndexError(lineno_ + 1, "line too long");
      uint8_t chunk[4096];
      base::Result<size_t> n = src_.Read(chunk);
      if (!n.ok()) {
        if (n.error() != base::EndOfStream()) return n.error();
        eof_ = true;
        continue;
      }
      buffer_.append(reinterpret_cast<const char*>(chunk), *n);
    }
  }

  ByteSource& src_;
  Warnings warnings_;
  std::optional<GpgIndexLine> putback_;
  std::string buffer_;
  bool eof_ = false;
  int lineno_ = 0;
};

}  // namespace

bool GpgIndexLine::IsNewKey() const { return !v.empty() && (v[0] == "sec" || v[0] == "pub"); }

GpgIndexLine ParseLine(std::string_view text, int lineno) {
  GpgIndexLine line{.lineno = lineno};
  for (std::string_view field : SplitString(TrimSpace(text), ':')) line.v.emplace_back(field);
  return line;
}

base::Error GpgBaseKey::ParseBase(const GpgIndexLine& line) {
  if (line.Len() < 12) return IndexError(line.lineno, "Not enough fields (need 12)");
  Type = line.At(0);
  Trust = line.At(1);
  ID64 = line.At(4);
  TARN_ASSIGN_OR_RETURN(Bits, Decimal<int>(line.At(2)));
  TARN_ASSIGN_OR_RETURN(Algo, Decimal<int>(line.At(3)));
  TARN_ASSIGN_OR_RETURN(Created, Date(line.At(5)));
  TARN_ASSIGN_OR_RETURN(Expires, Date(line.At(6)));
  return {};
}

std::string GpgBaseKey::AlgoString() const {
  switch (static_cast<uint8_t>(Algo)) {
    case 1:
      return "R";
    case 17:
      return "D";
    case 19:
      return "E";
    default:
      return "?";
  }
}

std::string GpgBaseKey::CreatedString() const { return DateString(Created); }

std::string GpgBaseKey::ExpirationString() const { return Expires == 0 ? "never" : DateString(Expires); }

base::Error GpgPrimaryKey::Parse(const GpgIndexLine& line) {
  TARN_RETURN_IF_ERROR(ParseBase(line));
  return AddUID(line);
}

base::Error GpgPrimaryKey::AddLine(const GpgIndexLine& line) {
  if (line.Len() < 2) return IndexError(line.lineno, "too few fields");
  const std::string& type = line.At(0);
  if (type == "sub" || type == "ssb") return AddSubkey(line);
  if (type == "grp" || type == "rvk" || type == "uat") return {};
  if (type != "fpr" && type != "uid") return IndexError(line.lineno, base::Format("Unknown subfield: %s", type));
  if (line.Len() < 10) return IndexError(line.lineno, "too few fields");
  return type == "fpr" ? AddFingerprint(line) : AddUID(line);
}

base::Error GpgPrimaryKey::AddUID(const GpgIndexLine& line) {
  if (line.Len() < 10 || line.At(9).empty()) return {};
  base::Result<Identity> id = ParseIdentity(line.At(9));
  if (!id.ok()) return IndexError(line.lineno, id.error().Message());
  if (line.At(1) != "r") identities.push_back(std::make_shared<Identity>(std::move(*id)));
  return {};
}

base::Error GpgPrimaryKey::AddFingerprint(const GpgIndexLine& line) {
  if (line.At(9).empty()) return IndexError(line.lineno, "no fingerprint given");
  base::Result<PGPFingerprint> fp = PGPFingerprintFromHex(line.At(9));
  if (!fp.ok()) return IndexError(line.lineno, fp.error().Message());
  top_->SetFingerprint(*fp);
  return {};
}

base::Error GpgPrimaryKey::AddSubkey(const GpgIndexLine& line) {
  auto sub = std::make_shared<GpgSubKey>();
  TARN_RETURN_IF_ERROR(sub->ParseBase(line));
  subkeys.push_back(sub);
  top_ = sub.get();
  return {};
}

bool GpgPrimaryKey::IsValid() const {
  if (Trust == "r") return false;
  if (Expires != 0 && base::Time::FromUnix(Expires) < G().Clock().Now()) {
    G().GetLog()->Warning("Skipping expired primary key %s",
                          fingerprint ? ToQuads(*fingerprint) : std::string());
    return false;
  }
  return true;
}

std::vector<std::string> GpgPrimaryKey::GetEmails() const {
  std::vector<std::string> out;
  for (const auto& id : identities) out.push_back(id->Email);
  return out;
}

std::vector<std::string> GpgPrimaryKey::GetAllID64s() const {
  std::vector<std::string> out;
  if (fingerprint) out.push_back(ToKeyID(*fingerprint));
  for (const auto& sub : subkeys) {
    if (sub->fingerprint) out.push_back(ToKeyID(*sub->fingerprint));
  }
  return out;
}

std::vector<oxbeam1::PGPIdentity> GpgPrimaryKey::GetPGPIdentities() const {
  std::vector<oxbeam1::PGPIdentity> out;
  for (const auto& id : identities) out.push_back({id->Username, id->Comment, id->Email});
  return out;
}

std::vector<std::string> GpgPrimaryKey::ToRow(int number) const {
  std::vector<std::string> row = {base::Format("(%d)", number), base::Format("%d%s", Bits, AlgoString()),
                                  fingerprint ? ToKeyID(*fingerprint) : std::string(), ExpirationString()};
  for (const auto& id : identities) row.push_back(id->Email);
  return row;
}

void BucketDict::Add(std::string_view key, GpgPrimaryKeyPtr value) {
  d_[ToLowerASCII(key)].push_back(std::move(value));
}

std::vector<GpgPrimaryKeyPtr> BucketDict::Get(std::string_view key) const {
  auto found = d_.find(ToLowerASCII(key));
  return found == d_.end() ? std::vector<GpgPrimaryKeyPtr>() : found->second;
}

base::Result<GpgPrimaryKeyPtr> BucketDict::Get0Or1(std::string_view key) const {
  std::vector<GpgPrimaryKeyPtr> found = Get(key);
  if (found.size() > 1) {
    return base::Error(std::make_shared<GpgError>(
        base::Format("Wanted a unique lookup but got %d objects for key %s", found.size(), key)));
  }
  return found.empty() ? GpgPrimaryKeyPtr() : found[0];
}

bool GpgKeyIndex::Less(size_t i, size_t j) const {
  const GpgPrimaryKey& a = *Keys[i];
  const GpgPrimaryKey& b = *Keys[j];
  if (a.identities.size() != b.identities.size()) return a.identities.size() > b.identities.size();
  if ((a.Expires == 0) != (b.Expires == 0)) return a.Expires == 0;
  return a.Expires > b.Expires;
}

void GpgKeyIndex::Sort() {
  std::vector<size_t> order(Keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](size_t i, size_t j) { return Less(i, j); });
  std::vector<GpgPrimaryKeyPtr> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(Keys[i]);
  Keys = std::move(sorted);
}

void GpgKeyIndex::IndexKey(const GpgPrimaryKeyPtr& key) {
  Keys.push_back(key);
  if (key->fingerprint) Fingerprints.Add(key->fingerprint->String(), key);
  for (const std::string& email : Uniquify(key->GetEmails())) Emails.Add(email, key);
  for (const std::string& id : Uniquify(key->GetAllID64s())) ID64s.Add(id, key);
}

void GpgKeyIndex::PushElement(const GpgPrimaryKeyPtr& key) {
  if (key && key->IsValid()) IndexKey(key);
}

std::vector<PGPFingerprint> GpgKeyIndex::AllFingerprints() const {
  std::vector<PGPFingerprint> out;
  for (const auto& key : Keys) {
    if (key->fingerprint) out.push_back(*key->fingerprint);
  }
  return out;
}

std::function<std::vector<std::string>()> GpgKeyIndex::GetRowFunc() const {
  return [keys = Keys, next = size_t{0}]() mutable {
    if (next >= keys.size()) return std::vector<std::string>();
    ++next;
    return keys[next - 1]->ToRow(static_cast<int>(next));
  };
}

GpgIndexResult ParseGpgIndexStream(GlobalContext* g, ByteSource& stream) {
  GpgIndexParser parser(g, stream);
  GpgIndexResult out;
  out.index = parser.Parse(out.err);
  out.warnings = std::move(parser.warnings());
  return out;
}

std::vector<std::string> Uniquify(const std::vector<std::string>& texts) {
  std::set<std::string> seen;
  for (const std::string& t : texts) seen.insert(ToLowerASCII(t));
  return {seen.begin(), seen.end()};
}

}  // namespace libob
