// The analytics.volume counts: messages received and sent per calendar bucket.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

namespace {

constexpr size_t kMaxBuckets = 2000;

// A window bound, which unlike a message date may lie before 1970.
std::string RFC3339Instant(const std::optional<Instant>& i, const date::time_zone* loc) {
  if (!i) return "";
  return FormatInZone(db::Time{seconds(i->Seconds)}, loc);
}

date::local_days LocalDay(db::Time t, const date::time_zone* loc) {
  auto lt = loc->to_local(t);
  return date::floor<date::days>(lt);
}

// The start of the bucket a local day lies in.
date::local_days bucketOfDay(date::local_days ld, std::string_view g) {
  if (g == "week") {
    date::weekday wd{ld};
    return ld - date::days((wd.c_encoding() + 6) % 7);
  }
  if (g == "month") {
    date::year_month_day ymd{ld};
    return date::local_days{ymd.year() / ymd.month() / 1};
  }
  return ld;
}

date::local_days bucketStart(db::Time t, std::string_view g, const date::time_zone* loc) {
  return bucketOfDay(LocalDay(t, loc), g);
}

date::local_days nextBucket(date::local_days start, std::string_view g) {
  if (g == "week") return start + date::days(7);
  if (g == "month") {
    date::year_month_day ymd{start};
    return date::local_days{(ymd.year() / ymd.month() + date::months(1)) / 1};
  }
  return start + date::days(1);
}

std::string DayText(date::local_days d) {
  date::year_month_day ymd{d};
  return fmt::format("{:04d}-{:02d}-{:02d}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

}  // namespace

Result<std::string> volume(Executor& e, const QueryEnv& env, const Query& q) {
  auto w = q.Window(env.NowInstant);
  Senders senders(e.Me);
  LP_ASSIGN(auto rows, analyticsRows(e, senders, w.Start, w.End));
  struct Bucket {
    std::string Start;
    int64_t Received = 0, Sent = 0;
  };
  std::vector<Bucket> buckets;
  int64_t received = 0, sent = 0;
  std::optional<db::Time> first;
  if (w.Start) {
    first = db::Time{seconds(w.Start->Seconds)};
  } else {
    for (const auto& r : rows) {
      if (!db::IsUnset(r.Date) && (!first || r.Date < *first)) first = r.Date;
    }
  }
  if (first) {
    Instant lastI = *w.End;
    // one nanosecond before the end
    if (lastI.Nanos > 0) lastI.Nanos -= 1;
    else {
      lastI.Seconds -= 1;
      lastI.Nanos = 999999999;
    }
    auto lastDay = LocalDay(db::Time{seconds(lastI.Seconds)}, env.Loc);
    std::map<date::local_days, size_t> index;
    for (auto cur = bucketStart(*first, q.GroupBy, env.Loc); cur <= lastDay; cur = nextBucket(cur, q.GroupBy)) {
      if (buckets.size() >= kMaxBuckets) {
        return Fail(QErr(kInvalidQuery, "the range has too many " + q.GroupBy + " buckets; group by week or month"));
      }
      index[cur] = buckets.size();
      buckets.push_back({DayText(cur)});
    }
    // The rows come in date order, so the zone's offset and the bucket of
    // the row before mostly hold for the next one: each is looked up again
    // only when a row's date leaves it.
    date::sys_info zone{};  // begin == end: none looked up yet
    std::optional<date::local_days> day;
    size_t bucket = 0;
    bool inRange = false;
    for (const auto& r : rows) {
      if (db::IsUnset(r.Date)) continue;
      if (!(zone.begin <= r.Date && r.Date < zone.end)) zone = env.Loc->get_info(r.Date);
      const auto d = date::floor<date::days>(date::local_seconds{r.Date.time_since_epoch() + zone.offset});
      if (d != day) {
        day = d;
        auto it = index.find(bucketOfDay(d, q.GroupBy));
        inRange = it != index.end();
        if (inRange) bucket = it->second;
      }
      if (!inRange) continue;
      if (r.Sent) {
        ++buckets[bucket].Sent;
        ++sent;
      } else {
        ++buckets[bucket].Received;
        ++received;
      }
    }
  }
  Out o;
  o.Open('{');
  o.Key("group_by").Str(q.GroupBy);
  if (w.Start) o.Key("from").Str(RFC3339Instant(w.Start, env.Loc));
  o.Key("to").Str(RFC3339Instant(w.End, env.Loc));
  o.Key("received").Int(received);
  o.Key("sent").Int(sent);
  o.Key("buckets").Open('[');
  for (const auto& b : buckets) {
    o.Sep();
    o.Open('{');
    o.Key("start").Str(b.Start);
    o.Key("received").Int(b.Received);
    o.Key("sent").Int(b.Sent);
    o.Close('}');
  }
  o.Close(']');
  o.Close('}');
  return o.S;
}

}  // namespace lp::pluginquery::internal
