/*
 * Turns records asked of the file system, the reporter and the metrics registry into the text of
 * the generated files. Small converters build a JSON tree from a record, a layout function makes
 * text of it, and Rendered wraps that text or its error as a Content. The folder producers refuse
 * a zero folder branch before asking their source and pass its errors on with empty data, while
 * the file system status is rendered even after a failed call. The errors and metrics producers
 * return functions that share ownership of their source and read it at each call.
 */
#include "libfs/encoded_files.h"

#include <cmath>

#include "jsonw/codec.h"
#include "libfs/pretty_json.h"
#include "libfs/stack_frames.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/reporter/reporter.h"
#include "metricsutil/metrics_text.h"

namespace libfs {
namespace {

bool IsZero(const libtarn::FolderBranch& fb) { return fb == libtarn::FolderBranch{}; }

// Empty lists are written as null, as the folder status writes them.
template <typename T, typename F>
JSON List(const std::vector<T>& items, F to_json) {
  // Without this an empty vector would come out as []. Lists that must show [] when empty, such as
  // the remembered errors, are therefore built by hand and not through here.
  if (items.empty()) return nullptr;
  JSON out = JSON::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

JSON Strings(const std::vector<std::string>& items) {
  return List(items, [](const std::string& s) { return JSON(s); });
}

// Whole numbers are written without a fraction, as the layout writes them.
JSON Number(double v) {
  // NaN and the infinities are turned away first, as casting them to an integer is undefined. The
  // bound 9e15 lies just under 2^53, up to which a double holds each whole number exactly, and
  // well inside int64_t. So 7.0 is written as 7, while 0.5 stays a double.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
  return v;
}

JSON MeterJSON(const libtarn::MeterStatus& m) {
  return JSON{{"Minutes1", Number(m.Minutes1)}, {"Minutes5", Number(m.Minutes5)},
              {"Minutes15", Number(m.Minutes15)}, {"Count", m.Count}};
}

JSON DiskCacheJSON(const libtarn::DiskBlockCacheStatus& d) {
  JSON o = JSON::object();
  o["IsStarting"] = d.IsStarting;
  o["NumBlocks"] = d.NumBlocks;
  o["BlockBytes"] = d.BlockBytes;
  o["CurrByteLimit"] = d.CurrByteLimit;
  // The order of these rows is the order of the keys in the file. The pointers refer into d, so no
  // meter is copied.
  const std::pair<const char*, const libtarn::MeterStatus*> meters[] = {
      {"Hits", &d.Hits},           {"Misses", &d.Misses},         {"Puts", &d.Puts},
      {"MetadataUpdates", &d.MetadataUpdates}, {"NumEvicted", &d.NumEvicted}, {"SizeEvicted", &d.SizeEvicted},
      {"NumDeleted", &d.NumDeleted}, {"SizeDeleted", &d.SizeDeleted}};
  for (const auto& [key, m] : meters) o[key] = MeterJSON(*m);
  return o;
}

// The disk limiter's record keeps its own key order through the journal's
// JSON; what cannot be read back shows as null.
JSON LimiterJSON(const jsonw::Value& v) {
  base::Result<std::string> text = jsonw::Encode(v);
  if (!text.ok()) return nullptr;
  // The last argument turns exceptions off: text that does not parse gives a discarded value,
  // which the next line turns into null.
  JSON parsed = JSON::parse(*text, nullptr, false);
  return parsed.is_discarded() ? JSON(nullptr) : parsed;
}

JSON JournalJSON(const libtarn::JournalServerStatus& j) {
  return JSON{{"RootDir", j.RootDir},
              {"Version", j.Version},
              {"CurrentUID", j.CurrentUID},
              {"CurrentVerifyingKey", j.CurrentVerifyingKey},
              {"EnableAuto", j.EnableAuto},
              {"EnableAutoSetByUser", j.EnableAutoSetByUser},
              {"JournalCount", j.JournalCount},
              {"StoredBytes", j.StoredBytes},
              {"StoredFiles", j.StoredFiles},
              {"UnflushedBytes", j.UnflushedBytes},
              {"UnflushedPaths", Strings(j.UnflushedPaths)},
              {"DiskLimiterStatus", LimiterJSON(j.DiskLimiterStatus)},
              {"KeptAside", List(j.KeptAside, [](const libtarn::KeptAsideJournal& k) {
                 return JSON{{"Dir", k.Dir},
                             {"Reason", k.Reason},
                             {"StoredBytes", k.StoredBytes},
                             {"UnflushedBytes", k.UnflushedBytes}};
               })}};
}

JSON StatusJSON(const libtarn::TARNStatus& s) {
  JSON o = JSON::object();
  o["CurrentUser"] = s.CurrentUser;
  o["IsConnected"] = s.IsConnected;
  o["UsageBytes"] = s.UsageBytes;
  o["LimitBytes"] = s.LimitBytes;
  // An error shows the fields of its record; ours carry none beyond the text.
  o["FailingServices"] = JSONSortedMap(s.FailingServices, [](const base::Error&) { return JSON::object(); });
  // Without a journal server the key is left out altogether, not shown as null.
  if (s.JournalServer) o["JournalServer"] = JournalJSON(*s.JournalServer);
  // Left out when there are no caches, unlike FailingServices, which then shows as {}.
  SetOmitEmpty(o, "DiskCacheStatus", JSONSortedMap(s.DiskCacheStatus, DiskCacheJSON));
  return o;
}

JSON EditsJSON(const libtarn::TlfWriterEdits& edits) {
  JSON o = JSON::object();
  for (const auto& [writer, list] : edits) {
    // The edit type is written as its number, and a writer with an empty list shows null. Writers
    // follow the map's own order, as nothing sorts them here.
    o[writer.String()] = List(list, [](const libtarn::TlfEdit& e) {
      return JSON{{"Filepath", e.Filepath}, {"Type", static_cast<int>(e.Type)}, {"LocalTime", JSONTime(e.LocalTime)}};
    });
  }
  return o;
}

JSON UpdateHistoryJSON(const libtarn::TLFUpdateHistory& h) {
  auto op = [](const libtarn::OpSummary& o) {
    // An empty sorted map would be written as {}, so null is chosen by hand to match the empty
    // Refs and Unrefs beside it.
    JSON updates = o.Updates.empty() ? JSON(nullptr) : JSONSortedMap(o.Updates, [](const std::string& v) {
      return JSON(v);
    });
    return JSON{{"Op", o.Op}, {"Refs", Strings(o.Refs)}, {"Unrefs", Strings(o.Unrefs)}, {"Updates", updates}};
  };
  auto update = [&](const libtarn::UpdateSummary& u) {
    return JSON{{"Revision", u.Revision}, {"Date", JSONTime(u.Date)}, {"Writer", u.Writer},
                {"LiveBytes", u.LiveBytes}, {"Ops", List(u.Ops, op)}};
  };
  return JSON{{"ID", h.ID}, {"Name", h.Name}, {"Updates", List(h.Updates, update)}};
}

JSON FrameJSON(const StackFrame& f) {
  return JSON{{"File", f.File}, {"LineNumber", f.LineNumber}, {"Name", f.Name}, {"Package", f.Package},
              {"ProgramCounter", f.ProgramCounter}};
}

// A rendering error gives empty data and a zero time, whatever mtime was passed. Callers with no
// time to show leave mtime at its zero default.
Content Rendered(base::Result<std::string> text, base::Time mtime = {}) {
  if (!text.ok()) return {"", {}, text.error()};
  return {std::move(*text), mtime, {}};
}

}  // namespace

Content GetEncodedStatus(const base::Context& ctx, libtarn::TARNOps& ops, libtarn::Reporter* reporter) {
  base::Result<libtarn::TARNStatusAndSignal> status = ops.Status(ctx);
  if (!status.ok() && reporter) {
    reporter->ReportErr(ctx, "", tlf::Type::Private, libtarn::ErrorModeType::ReadMode, status.error());
  }
  // A failed result can still carry a record, so has_value() is asked here and not ok(). With no
  // record at all a default one is shown. The status error itself is not returned, so an error in
  // the Content can only come from the rendering.
  return Rendered(PrettyJSON(StatusJSON(status.has_value() ? status->status : libtarn::TARNStatus{})));
}

Content GetEncodedFolderStatus(const base::Context& ctx, libtarn::TARNOps& ops, const libtarn::FolderBranch& fb) {
  if (IsZero(fb)) return {"", {}, FolderNotLoadedError()};
  base::Result<libtarn::FolderStatusAndSignal> status = ops.FolderStatus(ctx, fb);
  if (!status.ok()) return {"", {}, status.error()};
  // The record's own JSON form fixes its keys; only the layout is ours.
  JSON parsed = JSON::parse(libtarn::ToJSON(status->status), nullptr, false);
  if (parsed.is_discarded()) return {"", {}, base::NewError("the folder status is not valid JSON")};
  return Rendered(PrettyJSON(parsed));
}

Content GetEncodedTlfEditHistory(const base::Context& ctx, libtarn::TARNOps& ops, const libtarn::FolderBranch& fb) {
  if (IsZero(fb)) return {"", {}, FolderNotLoadedError()};
  base::Result<libtarn::TlfWriterEdits> edits = ops.GetEditHistory(ctx, fb);
  if (!edits.ok()) return {"", {}, edits.error()};
  return Rendered(PrettyJSON(EditsJSON(*edits)));
}

Content GetEncodedUpdateHistory(const base::Context& ctx, libtarn::TARNOps& ops, const libtarn::FolderBranch& fb) {
  if (IsZero(fb)) return {"", {}, FolderNotLoadedError()};
  base::Result<libtarn::TLFUpdateHistory> history = ops.GetUpdateHistory(ctx, fb);
  if (!history.ok()) return {"", {}, history.error()};
  return Rendered(CompactJSON(UpdateHistoryJSON(*history)));
}

ReadFunc GetEncodedErrors(std::shared_ptr<libtarn::Reporter> reporter) {
  // The shared pointer is captured by value, so the reporter lives at least as long as the
  // returned function. A null reporter reads as an empty list.
  return [reporter](const base::Context&) -> Content {
    std::vector<libtarn::ReportedError> errors = reporter ? reporter->AllKnownErrors() : std::vector<libtarn::ReportedError>{};
    JSON list = JSON::array();
    for (const libtarn::ReportedError& e : errors) {
      JSON stack = JSON::array();
      for (const StackFrame& f : convertStack(e.Stack)) stack.push_back(FrameJSON(f));
      list.push_back(JSON{{"Time", JSONTime(e.Time)}, {"Error", e.Error.Message()}, {"Stack", std::move(stack)}});
    }
    // back() is undefined on an empty vector, hence the check. The time is that of the last entry,
    // not the largest one, so it relies on the reporter listing its newest error last.
    return Rendered(PrettyJSON(list), errors.empty() ? base::Time{} : errors.back().Time);
  };
}

ReadFunc GetEncodedMetrics(std::shared_ptr<metricsutil::Registry> registry) {
  return [registry](const base::Context&) -> Content {
    // A missing registry is not an error: the file stays readable and says why it has no figures.
    if (!registry) return {kMetricsOffText, {}, {}};
    std::string out;
    metricsutil::WriteMetrics(*registry, out);
    return {std::move(out), {}, {}};
  };
}

}  // namespace libfs
