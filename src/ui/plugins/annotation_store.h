// The client's store as the annotation store of plugin runs (single runs,
// bulk runs and automatic processing): a plugin's annotations of one
// message replace what that plugin stored for it before.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "db/db.h"
#include "plugin/metadata.h"

namespace lp::ui {

class SharedDBAnnotationStore : public plugin::AnnotationStore {
 public:
  // The store handle is shared: the adapter keeps it open while runs use it.
  explicit SharedDBAnnotationStore(std::shared_ptr<db::DB> store) : store_(std::move(store)), rows_(*store_) {}
  Status ReplaceAnnotations(const std::string& pluginID, int64_t messageID,
                            std::span<const plugin::Annotation> annotations) override {
    return rows_.ReplaceAnnotations(pluginID, messageID, annotations);
  }

 private:
  std::shared_ptr<db::DB> store_;
  plugin::DBAnnotationStore rows_;
};

}  // namespace lp::ui
