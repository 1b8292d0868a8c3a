// Metadata runs: one message's facts sent to one plugin, its annotations
// stored (or rejected, or ignored) and its result card checked.
//
// A run has three layers of failure, reported separately: the run error
// (nothing came back: unknown plugin, permission, slot, process or protocol
// failure, or the plugin's refusal), the annotation outcome (something came
// back; storing did or did not happen) and the presentation error (the card
// was refused; the run still succeeds).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/annotations.h"
#include "plugin/manager.h"
#include "plugin/presentation.h"

namespace lp::db {
class AnnotationStore;
}

namespace lp::plugin {

inline constexpr std::string_view kMethodMessageMetadata = "message.metadata";

// Where a run stores annotations. Called from event workers and commands.
class AnnotationStore {
 public:
  virtual ~AnnotationStore() = default;
  // Replaces everything this plugin stored for the message, atomically; an
  // empty list clears them.
  virtual Status ReplaceAnnotations(const std::string& plugin_id, int64_t message_id,
                                    std::span<const Annotation> annotations) = 0;
};

// The mail store as an AnnotationStore. The store must outlive it.
class DBAnnotationStore : public AnnotationStore {
 public:
  explicit DBAnnotationStore(db::AnnotationStore& db) : db_(db) {}
  Status ReplaceAnnotations(const std::string& plugin_id, int64_t message_id,
                            std::span<const Annotation> annotations) override;

 private:
  db::AnnotationStore& db_;
};

enum class AnnotationOutcome {
  AnnotationsIgnored = 0,   // the plugin lacks the annotations permission: nothing stored
  AnnotationsStored = 1,    // the list (possibly empty) replaced the stored ones
  AnnotationsRejected = 2,  // the list failed validation: nothing stored or cleared
  AnnotationsNotSaved = 3,  // valid, but storing failed or there was no store
};
using enum AnnotationOutcome;

struct MessageMetadataResult {
  plugin::Response Response;  // as received, with its Data
  std::vector<Annotation> Annotations;  // set for outcomes 0, 1 and 3
  AnnotationOutcome Outcome = AnnotationsIgnored;
  std::optional<Error> AnnotationErr;   // parse error (2), store error or "no annotation store" (3)
  std::optional<plugin::Presentation> Presentation;
  std::optional<Error> PresentationErr;  // why a card that was sent was refused
};

// The user's run on one message (method message.metadata). `store` may be
// null. The plugin needs the message_metadata permission; the call takes a
// concurrency slot, waiting as long as ctx allows.
Result<MessageMetadataResult> RunMessageMetadata(const Manager& m, const Context& ctx, std::string_view id,
                                                 const MessageMetadata& meta, AnnotationStore* store);

// The automatic run on new mail (method message.received): the plugin must
// also list the event in its manifest.
Result<MessageMetadataResult> messageEvent(const Manager& m, const Context& ctx, std::string_view id,
                                           const MessageMetadata& meta, AnnotationStore* store);

// The run both share.
Result<MessageMetadataResult> runMetadata(const Manager& m, const Context& ctx, std::string_view id,
                                          std::string_view method, AnnotationStore* store,
                                          const MessageMetadata& meta);

}  // namespace lp::plugin
