// What the reader's render chain produces for one message body, and the
// cache it is kept in.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/panels/render_cache.h"
#include "ui/reader/images.h"

namespace lp::ui {

struct MessageRenderResult {
  std::string body;                               // styled body text
  std::vector<std::string> links;                 // the LINKS list, in order
  std::map<std::string, std::string> linkLabels;  // label per link
  std::vector<RenderImage> images;                // images drawn in the body
  bool ok = false;
};

// Cached results are shared, never changed: a cached render hands out a
// pointer.
using MessageBodyCache = BoundedCache<BodyCacheKey, std::shared_ptr<const MessageRenderResult>, BodyCacheKeyHash>;

}  // namespace lp::ui
