/*
 * Sends one message's facts to a plugin and sorts what comes back into a result. Both entry points
 * end in runMetadata, which looks up the plugin, checks its permission, holds a concurrency slot
 * for the call alone, then reads the card and the annotations from the same response data.
 * Failures up to and including the call become the returned error; later ones are recorded in the
 * result's fields. DBAnnotationStore turns annotations into database rows.
 */
#include "plugin/metadata.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "db/annotations.h"

namespace lp::plugin {

Status DBAnnotationStore::ReplaceAnnotations(const std::string& plugin_id, int64_t message_id,
                                             std::span<const Annotation> annotations) {
  std::vector<db::PluginAnnotation> rows;
  rows.reserve(annotations.size());
  for (const auto& a : annotations) {
    db::PluginAnnotation r;
    r.PluginID = plugin_id;
    r.MessageID = message_id;
    r.Key = a.Key;
    r.Value = a.Value;
    r.Confidence = a.Confidence;
    rows.push_back(std::move(r));
  }
  // Called for an empty list too, since that is how a plugin's earlier annotations get cleared.
  return db_.ReplacePluginAnnotations(plugin_id, message_id, rows);
}

Result<MessageMetadataResult> runMetadata(const Manager& m, const Context& ctx, std::string_view id,
                                          std::string_view method, AnnotationStore* store,
                                          const MessageMetadata& meta) {
  auto p = m.PluginByID(id);
  if (!p) return Fail(UnknownPlugin(id));
  const Permissions& perms = p->Manifest.Permissions;
  if (!perms.MessageMetadata) return Fail(NotDeclared(id, "message_metadata"));
  std::string data = meta.ToJSON();
  auto slot = m.acquire(ctx, id);
  if (!slot) return Fail(Error(fmt::format("plugin {}: {}", Quote(id), slot.error().text()), slot.error()));
  auto resp = m.callPlugin(ctx, method, data, *p);
  // Given back before the card is checked and the annotations are stored, so a slow write keeps no
  // other call waiting.
  slot->Release();
  if (!resp) return Fail(resp.error());

  MessageMetadataResult r;
  r.Response = std::move(*resp);
  if (auto card = ExtractPresentation(r.Response.Data)) {
    r.Presentation = std::move(*card);
  } else {
    r.PresentationErr = card.error();
  }
  // Parsed whatever the permission: without it a valid list is still returned, and an invalid one
  // is dropped with no AnnotationErr.
  auto parsed = ParseAnnotations(r.Response.Data);
  if (!perms.Annotations) {
    r.Outcome = AnnotationsIgnored;
    if (parsed) r.Annotations = std::move(*parsed);
  } else if (!parsed) {
    r.Outcome = AnnotationsRejected;
    r.AnnotationErr = parsed.error();
  } else {
    // Moved in before the store is tried, so the caller still has the list when saving fails.
    r.Annotations = std::move(*parsed);
    if (!store) {
      r.Outcome = AnnotationsNotSaved;
      r.AnnotationErr = Error("no annotation store");
    } else if (auto st = store->ReplaceAnnotations(p->Manifest.ID, meta.ID, r.Annotations); !st) {
      r.Outcome = AnnotationsNotSaved;
      r.AnnotationErr = st.error();
    } else {
      r.Outcome = AnnotationsStored;
    }
  }
  return r;
}

Result<MessageMetadataResult> RunMessageMetadata(const Manager& m, const Context& ctx, std::string_view id,
                                                 const MessageMetadata& meta, AnnotationStore* store) {
  return runMetadata(m, ctx, id, kMethodMessageMetadata, store, meta);
}

Result<MessageMetadataResult> messageEvent(const Manager& m, const Context& ctx, std::string_view id,
                                           const MessageMetadata& meta, AnnotationStore* store) {
  auto p = m.PluginByID(id);
  if (!p) return Fail(UnknownPlugin(id));
  // Checks the event only; runMetadata looks the plugin up again and still demands
  // message_metadata.
  if (!p->Manifest.WantsEvent(kEventMessageReceived)) return Fail(NotDeclared(id, kEventMessageReceived));
  return runMetadata(m, ctx, id, kEventMessageReceived, store, meta);
}

}  // namespace lp::plugin
